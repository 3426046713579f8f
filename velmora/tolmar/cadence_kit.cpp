// velmora.tolmar.cadence_kit: CadenceKit, the helpers of the statistical-engine
// forecaster: initial training sizes of the engine models, the regular season period
// (through the engine's season selector), time-ordered train/test splits and error
// metrics with a printed evaluation report.
//
// Every operation is a class method; sizes are computed with the host's own arithmetic
// (int() truncation, true division) so that the values match what callers compare.
#include <cmath>
#include <string>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::cadence_kit {
namespace {

// Handle on this extension's own Python module. The functions below fetch numpy, the logger, the
// sklearn functions and CadenceKit from it by name, so it must be set before any of them runs, and
// every name they ask for must be bound in the module start-up below.
vb::ModuleRef this_module;

py::object logger() { return this_module.get("logger"); }
py::object np() { return this_module.get("np"); }

// Flattens any array-like to one dimension: [[1], [2], [3]] becomes [1, 2, 3]. The metrics rely on
// it so that a column and a flat list pair up value by value.
py::object ravel(py::handle v) { return np().attr("ravel")(np().attr("array")(v)); }

// ------------------------------------------------------------------ training sizes

py::object get_bats_init_samples(py::object, py::object n, py::object seasons) {
    // The window starts from a base of 1000 samples. Without season information the result is
    // simply the smaller of n and 1000, so 400 rows give 400 and 5000 rows give 1000.
    py::int_ base(1000);
    if (seasons.is_none()) return vb::le(n, base) ? n : py::object(base);
    // Sorts the caller's own list in place, so that the last element read further down is the
    // largest season.
    seasons.attr("sort")();
    // With fewer than two seasons the base rises to 2200. Data no longer than the base is used
    // whole, which also means that n is above 1000 by the time its logarithm is taken.
    if (py::len(seasons) < 2) base = py::int_(2200);
    if (vb::le(n, base)) return n;
    // An empty list (the engine found no season) beyond that has no largest season to
    // size the window by: it gets what None gets.
    if (py::len(seasons) == 0) return py::int_(1000);
    py::object s = seasons[py::int_(-1)];
    // Two full cycles of the largest season are wanted, but only if they are shorter than the
    // data; otherwise one cycle has to do.
    py::object two_s = vb::int_of(py::int_(2) * s);
    py::object seas = vb::lt(two_s, n) ? two_s : s;
    py::object log_n = np().attr("log")(n);
    // The window may grow past the base only by n / ln(n), cut to a whole number. For n = 10000
    // that is 10000 / 9.21, so 1085 more samples.
    py::object log_inc = base + vb::int_of(n / log_n);
    py::object init = vb::lt(log_inc, n) ? log_inc : n;
    // The smaller of the log-based size and the season size wins, but never less than the base.
    // With n = 10000 and seasons [1500], the base is 2200, the log size 3285 and the season size
    // 3000, so the result is 3000. With seasons [7, 365] they are 1000, 2085 and 730, and the base
    // of 1000 stands.
    py::object m = vb::lt(init, seas) ? init : seas;
    init = vb::gt(base, m) ? py::object(base) : m;
    // Several seasons limit the window to 2200. With n = 20000 and seasons [7, 1500], the log size
    // is 3019 and the season size 3000, which is cut to 2200 here.
    if (py::len(seasons) > 1 && vb::gt(n, 2200) && vb::gt(init, 2200)) init = py::int_(2200);
    // Only a single very long season can get this far, since the line above has already cut the
    // window for two or more.
    if (vb::gt(init, 300000)) return py::int_(300000);
    return init;
}

py::object get_init_samples(py::object cls, py::object X, py::object tl_context, py::object init_perc,
                            py::object upper_limit, py::object lower_limit) {
    py::int_ l(py::len(X));
    // Called through cls, so a subclass that overrides the season search or the BATS sizing is
    // respected. The season list found here goes straight into the BATS sizing; it is None when
    // the engine could not be loaded and may be empty when no season was found.
    py::object found = cls.attr("get_regular_season_periodicity")(py::arg("X") = X, py::arg("tl_context") = tl_context);
    std::vector<py::object> pair = vb::unpack(found, 2);
    py::object per = pair[0], seasons = pair[1];
    py::object bats = cls.attr("get_bats_init_samples")(l, seasons);
    // The BATS size has a floor of 8: five rows without a season give 5 above and 8 here.
    if (vb::lt(bats, 8)) bats = py::int_(8);
    py::object samples;
    // A known period asks for two cycles, raised to lower_limit if that is larger; upper_limit is
    // not applied on this path. Period 12 gives 24 samples, while period 3 gives 6 and is raised
    // to the default 10.
    if (vb::ne(per, py::int_(-1))) {
        samples = py::int_(2) * vb::int_of(per);
        if (vb::gt(lower_limit, samples)) samples = lower_limit;
    } else {
        // Without a period the size is a share of the rows, held between the limits. With the
        // defaults, 1000 rows give 250 and 2000 rows give 500, cut to 300. The upper limit is
        // applied last, so it wins if the two limits conflict.
        samples = vb::int_of(py::int_(py::len(X)) * init_perc);
        if (vb::gt(lower_limit, samples)) samples = lower_limit;
        if (vb::gt(samples, upper_limit)) samples = upper_limit;
    }
    // Half of the final sample count, taken after the limits: 24 samples give 12, which is the
    // period itself, but a count raised from 6 to 10 gives 5 rather than the period of 3.
    py::object n_samples = vb::int_of(samples / py::int_(2));
    return py::make_tuple(samples, n_samples, bats, per);
}

py::object get_arima_init_size(py::object, py::object trial_ind, py::object data_len) {
    py::object cap = vb::gt(data_len, 300000) ? py::object(py::int_(300000)) : data_len;
    // Each further attempt trains on a quarter of the data less. For 1000 rows, attempts 0 to 3
    // give 1000, 750, 500 and 250, and attempt 4 gives the marker -1 instead of a size.
    if (vb::eq(trial_ind, py::int_(4))) return py::int_(-1);
    return cap - vb::int_of(trial_ind * data_len / py::int_(4));
}

// ------------------------------------------------------------------ season period

void print_line(const char* text) { py::print(text); }

// Imports the engine package after switching its lazy start-up on; false after an
// ordinary failure (interrupts and exit requests propagate).
bool load_engine(py::object& out) {
    try {
        // Has to precede the import, because the engine can only take the switch into account if
        // it is already in the environment when its package starts up. The setting is process-wide
        // and is not undone afterwards.
        vb::import("os").attr("environ")["SESKO_LAZY_JVM"] = "true";
        // out is assigned only when the import succeeds, so after a failure the caller's context
        // is still None and a second attempt can be made with it.
        out = py::module_::import("velmora.deps.sesko");
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// A table of one column is that column's series; anything else is passed on as it is.
py::object one_column_as_series(py::object X) {
    // Plain nested lists have no shape attribute, so numpy works it out for them. The length test
    // comes first because an empty list has no first element to inspect.
    py::object shape = vb::getattr(X, "shape", py::none());
    if (shape.is_none() && PyList_Check(X.ptr()) && py::len(X) > 0 && PyList_Check(py::object(X[py::int_(0)]).ptr()))
        shape = np().attr("shape")(X);
    if (shape.is_none() || py::len(shape) != 2 || vb::ne(shape[py::int_(1)], py::int_(1))) return X;
    // A (3, 1) table such as [[1], [2], [3]] becomes the flat array [1, 2, 3]; going through
    // asarray lets a pandas frame take the same route.
    return np().attr("asarray")(X).attr("reshape")(-1);
}

py::object get_regular_season_periodicity(py::object, py::object X, py::object tl_context,
                                          py::object sub_season_percent_delta, py::object max_num_seasons) {
    // These are the answers for "no season". They are set before the try so that whatever was
    // reached when a step fails can still be returned: the period falls back to -1, while the
    // season list keeps the value it had.
    py::object per = py::int_(-1);
    py::object seasons = py::none();
    try {
        py::object context = tl_context;
        // A context given by the caller is used as it is and the engine is not imported. Otherwise
        // the import gets one retry, and a second failure returns (-1, None) instead of raising.
        if (context.is_none() && !load_engine(context)) {
            print_line("Exception importing sesko");
            if (!load_engine(context)) {
                print_line("Exception importing sesko twice");
                logger().attr("warning")("Cannot find seasons");
                return py::make_tuple(per, seasons);
            }
        }
        py::object selector = context.attr("forecasters").attr("season_selector")(sub_season_percent_delta);
        seasons = selector.attr("get_multi_season_length")(max_num_seasons, one_column_as_series(X));
        // Sorting puts the longest season last. If the engine returns an empty list, reading
        // element -1 raises IndexError, and the handler below turns that into the result (-1, []).
        seasons.attr("sort")();
        per = seasons[py::int_(-1)];
    } catch (py::error_already_set& e) {
        // Interrupts and exit requests are the caller's, not a failed season search.
        if (e.type() && !e.matches(PyExc_Exception)) throw;
        per = py::int_(-1);
        logger().attr("warning")("Cannot find seasons");
    }
    return py::make_tuple(per, seasons);
}

// ------------------------------------------------------------------ splits

py::list singletons(py::handle values) {
    // Wraps each value in a list of its own, [5, 6] becoming [[5], [6]], so that the time
    // positions have the one-column, two-dimensional form of an input table.
    py::list out;
    for (py::handle v : values) {
        py::list one;
        one.append(v);
        out.append(one);
    }
    return out;
}

py::object ts_train_test_split(py::object, py::object X, py::object, py::object ts_icol_loc, py::object test_size,
                               py::object random_state) {
    py::object split = this_module.get("train_test_split");
    // X serves as both inputs and targets, and the y argument is ignored. Turning shuffling off
    // keeps the rows in time order, so the test part is the end of the data; random_state then has
    // no influence on the split.
    std::vector<py::object> parts = vb::unpack(split(X, X, py::arg("test_size") = test_size, py::arg("shuffle") = false,
                                                     py::arg("random_state") = random_state),
                                               4);
    py::object X_train = parts[0], X_test = parts[1], y_train = parts[2], y_test = parts[3];
    if (vb::eq(ts_icol_loc, py::int_(-1))) {
        // Without a time column, the row positions stand in for time and carry on from the
        // training part. Ten rows with test_size 0.2 leave 8 for training, so the test inputs are
        // [[8], [9]].
        py::ssize_t start = py::len(X_train), stop = start + py::len(X_test);
        py::list out;
        for (py::ssize_t i = start; i < stop; ++i) {
            py::list one;
            one.append(py::int_(i));
            out.append(one);
        }
        X_test = out;
    } else {
        // ts_icol_loc is a list here, and only its first element is used. The test inputs become
        // that column alone, and the same column is removed from the test targets, which must
        // therefore be two-dimensional. The training parts keep the time column.
        py::object ts_loc = ts_icol_loc[py::int_(0)];
        py::object arr = np().attr("array")(X_test);
        X_test = singletons(arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), ts_loc)]);
        y_test = np().attr("delete")(y_test, ts_loc, py::arg("axis") = 1);
    }
    return py::make_tuple(X_train, X_test, y_train, y_test);
}

py::object ts_train_test_splits(py::object cls, py::object X, py::object y, py::object ts_icol_loc,
                                py::object n_splits) {
    // Without a separate y, the table is its own target, as in the single split.
    if (y.is_none()) y = X;
    py::list X_train_ary, y_train_ary, X_test_ary, y_test_ary;
    py::object tscv = this_module.get("TimeSeriesSplit")(py::arg("n_splits") = n_splits);
    // Each fold trains on all rows before its test block. Six rows with n_splits 2 give train 0-1
    // with test 2-3, then train 0-3 with test 4-5.
    for (py::handle fold : tscv.attr("split")(X)) {
        std::vector<py::object> idx = vb::unpack(fold, 2);
        py::object train_index = idx[0], test_index = idx[1];
        // debug is a class attribute, read through cls on every fold. The print shows up as soon
        // as it is on, while the log call also needs the logger's level lowered from WARNING.
        if (vb::truth(cls.attr("debug"))) {
            py::object flat = test_index.attr("ravel")();
            py::print("TRAIN:", train_index, "TEST:", flat);
            logger().attr("debug")("%s %s %s %s", "TRAIN:", train_index, "TEST:", flat);
        }
        // The indices of a fold are consecutive, so a slice from the first to the last plus one
        // selects the same rows. Unlike indexing with an array, a slice also works on plain Python
        // lists.
        auto rows = [](py::object table, py::object index) {
            py::object first = index[py::int_(0)];
            py::object last = index[py::int_(-1)];
            return table[py::slice(first, last + py::int_(1), py::none())];
        };
        py::object X_train = rows(X, train_index);
        py::object X_test = rows(X, test_index);
        py::object y_train = rows(y, train_index);
        py::object y_test = rows(y, test_index);
        if (vb::eq(ts_icol_loc, py::int_(-1))) {
            X_test = singletons(test_index);
            y_test_ary.append(y_test);
        } else {
            // The position is deleted from the rows of y as well, so a separate y must have the
            // same column layout as X. On this path the targets are collected as nested lists,
            // whereas the branch above keeps them in the type of y.
            py::object ts_loc = ts_icol_loc[py::int_(0)];
            py::object arr = np().attr("array")(X_test);
            X_test = singletons(arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), ts_loc)]);
            y_test = np().attr("delete")(y_test, ts_loc, py::arg("axis") = 1);
            y_test_ary.append(y_test.attr("tolist")());
        }
        X_train_ary.append(X_train);
        y_train_ary.append(y_train);
        X_test_ary.append(X_test);
    }
    return py::make_tuple(X_train_ary, X_test_ary, y_train_ary, y_test_ary);
}

// ------------------------------------------------------------------ metrics

py::object mean_absolute_percentage_error(py::object, py::object y_true, py::object y_pred) {
    try {
        // Flat, as the other metrics read them: a column of n values against n flat ones is
        // n pairs (numpy would broadcast them to n x n); one value still pairs with each.
        py::object t = ravel(y_true);
        py::object p = ravel(y_pred);
        // Each error is relative to the true value: truths [100, 200] against [110, 180] give 0.1
        // and 0.1, hence 10 percent. Numpy float division by zero does not raise, so a zero truth
        // gives an infinite or NaN result and not None.
        py::object ratio = np().attr("abs")((t - p) / t);
        return np().attr("mean")(ratio) * py::int_(100);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        logger().attr("debug")("== Error in computing mean_absolute_percentage_error");
        return py::none();
    }
}

py::object smape(py::object, py::object y_true, py::object y_pred) {
    try {
        py::object t = ravel(y_true);
        py::object p = ravel(y_pred);
        py::object num = np().attr("abs")(t - p);
        py::object den = np().attr("abs")(t) + np().attr("abs")(p);
        // The factor 2 puts the result on a scale of 0 to 200: 100 against 50 is 50 / 150, about
        // 66.7. A pair of two zeros is 0 / 0 and makes the whole mean NaN, which adjusted_smape
        // avoids.
        return np().attr("mean")(num / den) * py::int_(2) * py::int_(100);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        logger().attr("debug")("== Error in computing smape");
        return py::none();
    }
}

py::object adjusted_smape(py::object, py::object y_true, py::object y_pred) {
    py::object t = ravel(y_true);
    py::object p = ravel(y_pred);
    // Sizes are compared up front because numpy would silently broadcast a single value against
    // many. Other failures are not caught in this method, unlike in the two above; compute_metrics
    // calls it inside its own try.
    if (py::len(t) != py::len(p)) {
        logger().attr("error")("adjusted_smape computation error");
        logger().attr("error")("Size of Ground Truth and Predicted Values do not match!, returning None.");
        return py::none();
    }
    py::object pred_diff = py::float_(2.0) * np().attr("abs")(t - p);
    py::object divide = np().attr("abs")(t) + np().attr("abs")(p);
    divide = np().attr("array")(divide, py::arg("dtype") = np().attr("float64"));
    // A pair that is practically zero on both sides gets the denominator 1, so 0 against 0 scores
    // 0 instead of NaN. nanmean then leaves out pairs in which a value is NaN.
    divide[vb::compare(divide, py::float_(1e-12), Py_LT)] = py::float_(1.0);
    py::object scores = np().attr("asarray")(pred_diff / divide, py::arg("dtype") = np().attr("float64"));
    return np().attr("nanmean")(scores) * py::float_(100.0);
}

py::object compute_metrics(py::object, py::object y_true, py::object y_pred, py::object verbose) {
    py::tuple none4 = py::make_tuple(py::none(), py::none(), py::none(), py::none());
    if (y_true.is_none() || y_pred.is_none()) {
        logger().attr("warning")("== Error in computing metrics, y_pred or y_true is None");
        return none4;
    }
    py::object t = ravel(y_true);
    py::object p = ravel(y_pred);
    if (vb::ne(t.attr("shape"), p.attr("shape"))) {
        logger().attr("warning")("== Error in computing metrics, y_pred and y_true are not in the same dimension");
        return none4;
    }
    // Pairs are dropped in two passes, first where the truth is NaN, then where the prediction is.
    // The second mask has to be built from the already shortened arrays: [1, NaN, 3] against [1,
    // 2, NaN] becomes [1, 3] against [1, NaN], then [1] against [1]. This runs before the try, so
    // values that isnan cannot handle raise to the caller.
    py::object keep = np().attr("logical_not")(np().attr("isnan")(t));
    t = t[keep];
    p = p[keep];
    keep = np().attr("logical_not")(np().attr("isnan")(p));
    t = t[keep];
    p = p[keep];
    py::object mae, mse, r2, sm;
    try {
        // If no pair survived the NaN filter, sklearn raises on the empty arrays, and the handler
        // below returns four Nones.
        mae = this_module.get("mean_absolute_error")(t, p);
        mse = this_module.get("mean_squared_error")(t, p);
        r2 = this_module.get("r2_score")(t, p);
        // A match within 1e-12 counts as a perfect fit. r2_score alone would give NaN for a single
        // pair, and 0 for a constant truth missed by a rounding error.
        if (vb::lt(np().attr("max")(np().attr("abs")(p - t)), py::float_(1e-12))) r2 = py::float_(1.0);
        sm = this_module.get("CadenceKit").attr("adjusted_smape")(t, p);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::print("== Error in computing metrics: ", vb::str_of(e.value()));
        return none4;
    }
    if (vb::truth(verbose)) {
        py::print("\n=== Evaluation metrics:");
        const char* labels[] = {"MAE", "MSE", "R2", "SMAPE"};
        py::object values[] = {mae, mse, r2, sm};
        for (int i = 0; i < 4; ++i) {
            // Pads the label to 20 characters and the value to 10 with two decimals, so that the
            // four lines align.
            py::str line = py::str(" {} : {:10.2f}").format(py::str(labels[i]).attr("ljust")(20), values[i]);
            py::print(line);
        }
    }
    return py::make_tuple(mae, mse, r2, sm);
}

}  // namespace
}  // namespace velmora::cadence_kit

PYBIND11_MODULE(cadence_kit, m) {
    using namespace velmora::cadence_kit;
    // Must come first, since the functions bound below reach their libraries through this
    // reference. The attribute names that follow are the strings they look up, so a rename has to
    // be made in both places.
    this_module.set(m);
    m.attr("logging") = vb::import("logging");
    m.attr("math") = vb::import("math");
    m.attr("os") = vb::import("os");
    m.attr("np") = vb::import("numpy");
    m.attr("TimeSeriesSplit") = vb::import_attr("sklearn.model_selection", "TimeSeriesSplit");
    m.attr("train_test_split") = vb::import_attr("sklearn.model_selection", "train_test_split");
    m.attr("mean_squared_error") = vb::import_attr("sklearn.metrics", "mean_squared_error");
    m.attr("mean_absolute_error") = vb::import_attr("sklearn.metrics", "mean_absolute_error");
    m.attr("r2_score") = vb::import_attr("sklearn.metrics", "r2_score");
    py::object log = m.attr("logging").attr("getLogger")(m.attr("__name__"));
    // At this level the debug messages for failed MAPE and SMAPE computations stay hidden; a
    // caller then sees only the None result.
    log.attr("setLevel")("WARNING");
    m.attr("logger") = log;

    // Binds the functions above as class methods, so each receives the class as its first
    // argument. The defaults declared here are the only ones, as the C++ functions have none, and
    // the debug attribute is the switch that ts_train_test_splits reads.
    vb::ClassBuilder(m, "CadenceKit")
        .doc(
            "Helpers of the statistical-engine forecaster: initial training sizes, the regular season\n"
            "period, time-ordered train/test splits, SMAPE variants and accuracy metrics.")
        .attr("debug", py::bool_(false))
        .classmethod("ts_train_test_split",
                     {vb::arg("X"), vb::arg("y"), vb::arg("ts_icol_loc", -1), vb::arg("test_size", 0.2),
                      vb::arg("random_state", py::none())},
                     &ts_train_test_split, "One time-ordered train/test split; the test inputs are time positions.")
        .classmethod("mean_absolute_percentage_error", {vb::arg("y_true"), vb::arg("y_pred")},
                     &mean_absolute_percentage_error, "Mean absolute percentage error; None on failure.")
        .classmethod("adjusted_smape", {vb::arg("y_true"), vb::arg("y_pred")}, &adjusted_smape,
                     "SMAPE (0..200) with near-zero denominators replaced by 1; None for a size mismatch.")
        .classmethod("smape", {vb::arg("y_true"), vb::arg("y_pred")}, &smape,
                     "Symmetric mean absolute percentage error (0..200); None on failure.")
        .classmethod("ts_train_test_splits",
                     {vb::arg("X"), vb::arg("y", py::none()), vb::arg("ts_icol_loc", -1), vb::arg("n_splits", 2)},
                     &ts_train_test_splits, "Time-ordered folds (TimeSeriesSplit), collected in four lists.")
        .classmethod("compute_metrics", {vb::arg("y_true"), vb::arg("y_pred"), vb::arg("verbose", false)},
                     &compute_metrics,
                     "(MAE, MSE, R2, adjusted SMAPE) of the pairs without NaN; four Nones on failure.")
        .classmethod("get_bats_init_samples", {vb::arg("num_data_samples"), vb::arg("all_seasson_lens")},
                     &get_bats_init_samples, "Training size of BATS-type models.")
        .classmethod("get_init_samples",
                     {vb::arg("X"), vb::arg("tl_context", py::none()), vb::arg("init_perc", 0.25),
                      vb::arg("upper_limit", 300), vb::arg("lower_limit", 10)},
                     &get_init_samples, "(samples, samples per season, BATS training size, season period).")
        .classmethod("get_regular_season_periodicity",
                     {vb::arg("X"), vb::arg("tl_context", py::none()), vb::arg("sub_season_percent_delta", 0.0),
                      vb::arg("max_num_seasons", 2)},
                     &get_regular_season_periodicity,
                     "(largest season length, sorted season lengths) from the engine; (-1, ...) when none is found.")
        .classmethod("get_arima_init_size", {vb::arg("trial_ind"), vb::arg("data_len")}, &get_arima_init_size,
                     "Minimum training size of ARIMA-type models for one initialisation attempt (-1 at the fifth).")
        .finish();
}
