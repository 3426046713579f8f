// CadenceModel: construction, parameter accessors, training-window queries, the engine
// model factory, model identity and the persistence of engine models.
#include <cmath>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/truth_values.hpp"
#include "common.hpp"

namespace velmora::cadence_models {

// Implements in C++ the body of a Python forecasting estimator, whose settings live in the Python
// object's own __dict__. init and set_params store them, keep the user's engine keywords apart in
// engine_kwargs_, and rebuild all_args from both through reset_all_args. get_model turns a set of
// engine keywords into one engine model, scaling fractional sizes by _totalsamples, writing some
// derived sizes back into all_args and naming the model through record_identity. state_of and
// restore_state carry the models through pickling as separate byte strings. this_module gives
// access to the Python module's globals, so it must be bound before these functions run.
vb::ModuleRef this_module;

// Looks the name up in the module's dictionary at each call, so a global rebound from Python is
// seen by the next call. A missing name raises NameError with the wording Python itself uses.
py::object global(const char* name) {
    py::dict ns = py::reinterpret_borrow<py::dict>(this_module.handle().attr("__dict__"));
    if (!ns.contains(name)) vb::raise(py::handle(PyExc_NameError), std::string("name '") + name + "' is not defined");
    return ns[name];
}
py::object np() { return this_module.get("np"); }
py::object logger() { return this_module.get("logger"); }
py::object message(const char* id, py::tuple values) { return vb::get_message(this_module, id, values); }
bool is_exogenous_name(py::handle name) { return vb::contains(this_module.get("EXOGENOUS_MODELS"), name); }
py::object lower(py::handle text) { return text.attr("lower")(); }
// Gives the algorithm name in lower case, so "HW" and "hw" select the same branch in get_model and
// get_model_id. Anything but a str is refused here, with its class and repr in the message, before
// lower is tried on it.
py::object algorithm_text(py::handle algorithm) {
    if (!py::isinstance<py::str>(algorithm))
        vb::raise(vb::exc_TypeError(),
                  "algorithm must name an engine algorithm as text ('hw', 'arima', 'arma', 'bats', 'autoforecaster', "
                  "or one taking exogenous columns: 'arimax', 'arimax_palr', 'arimax_rsar', 'arimax_rar', "
                  "'arimax_dmlr'); got " +
                      vb::class_name(algorithm) + " " + py::repr(algorithm).cast<std::string>());
    return lower(algorithm);
}
// Unlike algorithm_text this answers false for a value that is not text instead of raising,
// because init and set_params accept any algorithm value and leave the refusal to get_model.
bool exogenous_algorithm(py::handle algorithm) {
    return py::isinstance<py::str>(algorithm) && is_exogenous_name(lower(algorithm));
}
bool is_minus_one(py::handle v) { return vb::eq(v, py::int_(-1)); }

// Normalises a column setting to either -1, meaning none, or something with a length that can be
// iterated: 2 becomes [2], and [0, 3] is returned as it is. Text and bytes are refused although
// they have a length and can be iterated, since their characters are no positions. Any other value
// raises TypeError naming the setting.
py::object column_setting(py::handle self, const char* name) {
    py::object v = self.attr(name);
    // This test has to come before the one for integers: -1 is an integer too and would otherwise
    // be wrapped as the position list [-1].
    if (is_minus_one(v)) return v;
    const bool text = py::isinstance<py::str>(v) || py::isinstance<py::bytes>(v);
    // Python's bool supports the index protocol, so without the is_bool test True would be taken
    // as column 1. With it, a bool falls through to the TypeError below.
    if (!text && !vb::is_bool(v) && PyIndex_Check(v.ptr())) {
        py::list one;  // one position given as a number: the list of that position
        one.append(v);
        return one;
    }
    if (!text && vb::hasattr(v, "__len__") && vb::hasattr(v, "__iter__")) return v;
    vb::raise(vb::exc_TypeError(), std::string(name) + " must be -1 or a list of column positions, such as [0]; got " +
                                       py::repr(v).cast<std::string>());
}
py::dict dict_of(py::handle self) { return py::reinterpret_borrow<py::dict>(self.attr("__dict__")); }
bool initialized(py::handle model) { return !model.is_none() && vb::truth(model.attr("is_initialized")()); }

// Fills in attributes that an older object may lack and leaves those it has untouched, so it can
// be run again on the same object without changing anything.
void backfill_old(py::handle self) {
    py::dict d = dict_of(self);
    const std::pair<const char*, py::object> defaults[] = {
        {"is_exogenous_pipeline_", py::bool_(false)}, {"feature_column_indices", py::list()},
        {"difference_all_data", py::bool_(false)},    {"diff_eta", py::bool_(true)},
        {"disable_difference", py::bool_(false)},
    };
    for (const auto& [key, value] : defaults)
        if (!d.contains(key)) d[key] = value;
}

// ------------------------------------------------------------------ construction

py::object init(py::object self, py::object algorithm, py::object algorithm_type, py::object ts_icol_loc,
                py::object prediction_horizon, py::object log_transformed, py::object lookback_win,
                py::object target_column_indices, py::object feature_column_indices, py::object debug,
                py::object difference_all_data, py::object disable_difference, py::object diff_eta, py::object kwargs) {
    // Writes go straight into the instance dictionary, so no Python attribute hook runs. The order
    // matters further down: the column settings must be stored before the exogenous columns are
    // derived, and algorithm, algorithm_type and engine_kwargs_ before reset_all_args reads them.
    py::dict d = dict_of(self);
    py::dict kw = py::reinterpret_borrow<py::dict>(kwargs);
    d["difference_all_data"] = difference_all_data;
    d["disable_difference"] = disable_difference;
    d["diff_eta"] = diff_eta;
    d["ts_icol_loc"] = ts_icol_loc;
    d["target_column_indices"] = target_column_indices;
    d["feature_column_indices"] = feature_column_indices;
    d["exog_column_indices"] = py::int_(-1);
    d["last_exogenous_values"] = py::none();
    d["_timestamps"] = py::none();
    d["prediction_horizon"] = prediction_horizon;
    d["_totalsamples"] = py::none();
    d["lookback_win"] = lookback_win;
    d["debug"] = debug;
    d["model"] = py::list();
    d["model_dumps"] = py::list();
    d["model_update_predict"] = py::none();
    // The engine keyword log_transform wins over the named parameter log_transformed: with
    // log_transform=False and log_transformed=True the attribute becomes False. set_params keeps
    // to the same precedence.
    d["log_transformed"] = kw.contains("log_transform") ? py::object(kw["log_transform"]) : log_transformed;
    d["compute_periodicity"] = py::bool_(true);
    d["model_description"] = py::none();
    d["model_family"] = py::str("statistical");
    d["model_name"] = py::str("hw");
    d["model_id"] = py::none();
    d["n_targets_"] = py::int_(-1);
    d["n_features_"] = py::int_(-1);
    d["is_exogenous_pipeline_"] = py::bool_(false);
    derive_exogenous_columns_when_valid(self);
    // None (or "None") keeps the default algorithm rather than leaving no algorithm.
    if (algorithm.is_none() || vb::eq(algorithm, py::str("None"))) algorithm = py::str("hw");
    d["algorithm"] = algorithm;
    d["model_name"] = algorithm;
    if (exogenous_algorithm(algorithm)) d["is_exogenous_pipeline_"] = py::bool_(true);
    d["algorithm_type"] = algorithm_type;
    // A copy, so that the estimator holds a keyword dictionary of its own. log_transform stays in
    // it, which is how set_params later knows that this keyword decides.
    d["engine_kwargs_"] = kw.attr("copy")();
    reset_all_args(self);
    return py::none();
}

// The engine keywords the user gave (to the constructor or to set_params).  Objects saved
// before they were kept apart take them from all_args.
py::dict engine_kwargs(py::handle self) {
    py::dict d = dict_of(self);
    if (!d.contains("engine_kwargs_")) {
        py::dict kept;
        py::object all_args = d.contains("all_args") ? py::object(d["all_args"]) : py::object(py::none());
        if (py::isinstance<py::dict>(all_args))
            for (auto item : py::reinterpret_borrow<py::dict>(all_args))
                if (!vb::is_text(item.first, "algorithm") && !vb::is_text(item.first, "algorithm_type"))
                    kept[item.first] = item.second;
        d["engine_kwargs_"] = kept;
    }
    return py::reinterpret_borrow<py::dict>(d["engine_kwargs_"]);
}

// Rebuilds all_args from the user's keywords plus the current algorithm and its type, which
// overwrite keywords of the same names. Sizes that get_model had written into the previous
// all_args are dropped, so after a change of parameters they are derived anew.
void reset_all_args(py::handle self) {
    py::dict all_args = engine_kwargs(self).attr("copy")();  // a copy: fitting adds its sizes to it
    all_args["algorithm"] = self.attr("algorithm");
    all_args["algorithm_type"] = self.attr("algorithm_type");
    self.attr("all_args") = all_args;
}

// The exogenous columns are the feature columns that are not targets: features [3, 0, 1] and
// targets [1] give [0, 3] and n_features_ 2. Both settings are checked before anything is written,
// so a refused setting leaves the earlier results in place. If either setting is -1 both results
// stay -1; if no column is left over, exog_column_indices is an empty list and n_features_ stays
// -1.
void derive_exogenous_columns(py::handle self) {
    py::object fci = column_setting(self, "feature_column_indices");
    py::object tci = column_setting(self, "target_column_indices");
    self.attr("exog_column_indices") = py::int_(-1);
    self.attr("n_features_") = py::int_(-1);
    if (is_minus_one(fci) || is_minus_one(tci)) return;
    // The exogenous columns in ascending order, so that fit, predict and callers that
    // supply future exogenous rows agree on the column order.
    py::object exog = vb::import_attr("builtins", "sorted")(py::set(fci).attr("difference")(py::set(tci)));
    self.attr("exog_column_indices") = exog;
    if (py::len(exog) > 0) self.attr("n_features_") = py::int_(py::len(exog));
}

// The constructor and set_params take any value (the estimator protocol checks parameters
// when fitting): column settings that are no column lists leave no exogenous columns, and
// fit, which derives them again, refuses them.
void derive_exogenous_columns_when_valid(py::handle self) {
    try {
        derive_exogenous_columns(self);
    } catch (py::error_already_set& e) {
        // Only a TypeError means that the setting is no column list; other errors go on to the
        // caller. Both results are reset because the failure can come before
        // derive_exogenous_columns has cleared the old ones.
        if (!e.matches(PyExc_TypeError)) throw;
        self.attr("exog_column_indices") = py::int_(-1);
        self.attr("n_features_") = py::int_(-1);
    }
}

// The constructor's parameters, and the further engine keywords given to it or to
// set_params (never the sizes fitting derives), so that clone() and repr() keep them.
py::object get_params(py::object self, py::object deep) {
    py::object base = vb::import_attr("sklearn.base", "BaseEstimator");
    // Calls the function on the BaseEstimator class with self passed in, which gets scikit-learn's
    // own result rather than going through the object's override. Engine keywords are added only
    // where no named parameter has that key, so the named parameter's value stands.
    py::dict params = base.attr("get_params")(self, py::arg("deep") = deep);
    for (auto item : engine_kwargs(self))
        if (!params.contains(item.first)) params[item.first] = item.second;
    return params;
}

namespace {

// Whether a parameter's new value differs from its old one (a comparison that cannot be
// made counts as a difference).
bool differs(py::handle before, py::handle after) {
    // The same object is unchanged without being compared. This matters for values that do not
    // equal themselves, such as NaN, and for those whose comparison may raise.
    if (before.ptr() == after.ptr()) return false;
    try {
        return vb::ne(before, after);
    } catch (py::error_already_set& e) {
        // Only ordinary exceptions count as a difference. KeyboardInterrupt and SystemExit do not
        // derive from Exception and are passed on.
        if (!e.matches(PyExc_Exception)) throw;
        return true;
    }
}

}  // namespace

// Updates the named parameters and keeps what the constructor derives from them (model
// name, exogenous columns, the engine configuration all_args) in step; any other key is
// an engine keyword, added to (or replacing one of) those already given.
py::object set_params(py::object self, py::object params) {
    py::dict given = py::reinterpret_borrow<py::dict>(params);
    if (given.empty()) return self;
    // Changes are gathered in a copy that replaces engine_kwargs_ only after the loop, so an error
    // raised partway leaves the stored keywords as they were. Named attributes already set by then
    // keep their new values.
    py::dict kept = engine_kwargs(self).attr("copy")();
    // These names must match the named parameters of init. One left out would be taken for an
    // engine keyword: it would go into engine_kwargs_ and its attribute would never be updated.
    static const char* const kNamed[] = {
        "algorithm",       "algorithm_type",      "ts_icol_loc",           "prediction_horizon",
        "log_transformed", "lookback_win",        "target_column_indices", "feature_column_indices",
        "debug",           "difference_all_data", "disable_difference",    "diff_eta"};
    bool columns_changed = false, models_changed = false;
    for (auto item : given) {
        py::object key = py::reinterpret_borrow<py::object>(item.first);
        py::object value = py::reinterpret_borrow<py::object>(item.second);
        bool parameter = false;
        for (const char* name : kNamed) parameter = parameter || vb::is_text(key, name);
        // A change to one of these three keeps the models already made. Any other key, whether
        // named parameter or engine keyword, marks them as outdated when its value differs.
        const bool forecast_only =
            vb::is_text(key, "prediction_horizon") || vb::is_text(key, "debug") || vb::is_text(key, "lookback_win");
        if (!forecast_only) {
            // An engine keyword not given before yields a null object here, which the next line
            // counts as a change. It is thereby told apart from a keyword that was given as None.
            py::object before = parameter ? vb::getattr(self, key, py::none())
                                          : (kept.contains(key) ? py::object(kept[key]) : py::object());
            models_changed = models_changed || !before || differs(before, value);
        }
        if (!parameter) {
            kept[key] = value;
            if (vb::is_text(key, "log_transform")) self.attr("log_transformed") = value;
            continue;
        }
        // Repeats the constructor's rule that None or "None" means hw, and keeps model_name and
        // the exogenous flag in step with the new algorithm. The attribute algorithm itself is set
        // at the end of the loop body from the normalised value.
        if (vb::is_text(key, "algorithm")) {
            if (value.is_none() || vb::is_text(value, "None")) value = py::str("hw");
            self.attr("model_name") = value;
            self.attr("is_exogenous_pipeline_") = py::bool_(exogenous_algorithm(value));
        }
        // The outcome does not depend on the order of the keys. With log_transformed=True first
        // and log_transform=False after it, the keyword's own branch overwrites the attribute with
        // False; the other way round, this test finds log_transform in kept and uses False.
        if (vb::is_text(key, "log_transformed") && kept.contains("log_transform")) {
            // the engine keyword log_transform decides, as at construction
            self.attr("log_transformed") = py::object(kept["log_transform"]);
            continue;
        }
        if (vb::is_text(key, "feature_column_indices") || vb::is_text(key, "target_column_indices"))
            columns_changed = true;
        py::setattr(self, key, value);
    }
    // From here on the order counts: reset_all_args reads engine_kwargs_, so the new keywords must
    // be stored first. The exogenous columns are derived once, after the loop, so that new feature
    // and target columns given together are not combined with each other's old values.
    self.attr("engine_kwargs_") = kept;
    if (columns_changed) derive_exogenous_columns_when_valid(self);
    reset_all_args(self);
    py::object models = vb::getattr(self, "model", py::none());
    if (models_changed && !models.is_none() && py::len(models) > 0) {
        // Models made with other settings are not the ones the next fit must make: it
        // starts afresh (a fit on a fitted forecaster would only update them).
        self.attr("model") = py::list();
        self.attr("model_update_predict") = py::none();
        if (vb::hasattr(self, "is_fitted_")) py::delattr(self, "is_fitted_");
        if (vb::hasattr(self, "not_started_")) py::delattr(self, "not_started_");
    }
    return self;
}

// ------------------------------------------------------------------ queries

py::object get_train_size(py::object self) {
    for (py::handle m : self.attr("model"))
        if (initialized(m)) self.attr("_totalsamples") = py::object(m.attr("last_time_updated")) + py::int_(1);
    return self.attr("_totalsamples");
}

// For an exogenous model the interval is the gap between the last two timestamps: [10, 20, 35]
// gives 15. _timestamps must be a sequence by then, since the constructor's None has no length.
// Other models report their average_interval, with the last started one deciding. The result is -1
// when fewer than two timestamps or no started model exist.
py::object get_train_interval(py::object self) {
    py::object interval = py::int_(-1);
    if (is_exogenous_name(self.attr("model_name"))) {
        py::object ts = self.attr("_timestamps");
        if (py::len(ts) > 1) interval = py::object(ts[py::int_(-1)]) - py::object(ts[py::int_(-2)]);
        return interval;
    }
    for (py::handle m : self.attr("model"))
        if (initialized(m)) interval = m.attr("average_interval");
    return interval;
}

// Exogenous models are dated by the last stored timestamp and ignore the models argument. For the
// others the argument, when not None, is searched instead of self.model. The answer is -1 if
// nothing has been started.
py::object get_last_updated(py::object self, py::object models) {
    py::object last = py::int_(-1);
    if (is_exogenous_name(self.attr("model_name"))) {
        py::object ts = self.attr("_timestamps");
        if (py::len(ts) > 0) last = ts[py::int_(-1)];
        return last;
    }
    // The latest of the started models: a target whose last rows have no value yet stops
    // earlier, and the forecasts are dated after the forecaster's last row.
    py::object list = models.is_none() ? self.attr("model") : models;
    for (py::handle m : list) {
        if (!initialized(m)) continue;
        py::object t = m.attr("last_time_updated");
        // -1 stands for no time found yet, so the first started model's time is taken whatever it
        // is. After that only a later one replaces it: times 40, 38 and 41 give 41.
        if (vb::eq(last, py::int_(-1)) || vb::gt(t, last)) last = t;
    }
    return last;
}

// A prediction counts as valid when its adjusted_smape against the true value is strictly below
// 90; exactly 90 is not valid.
py::object is_prediction_valid(py::object, py::object true_value, py::object predicted_value) {
    py::object error = global("CadenceKit").attr("adjusted_smape")(true_value, predicted_value);
    return py::bool_(vb::lt(error, py::int_(90)));
}

// Returns the exogenous values as a list of rows, or an empty list when no column qualifies. For
// training data the columns come from fci, without the timestamp column. For future data X is
// expected to hold the exogenous columns alone, so its columns are taken by position, from 0 up to
// n_features_.
py::object get_exogenous_matrix(py::object self, py::object X, py::object fci, py::object ts_col, py::object future) {
    if (py::len(fci) == 0) return py::list();
    py::list cols;
    if (vb::truth(future)) {
        py::object n_features = self.attr("n_features_");
        long long ncols = vb::to_index(np().attr("shape")(X)[py::int_(1)]);
        // Columns beyond n_features_ are left out: with n_features_ 2 and 4 columns, 0 and 1 are
        // taken. An n_features_ of -1 takes none, and the result is then the empty list.
        for (long long i = 0; i < ncols; ++i)
            if (vb::lt(py::int_(i), n_features)) cols.append(py::int_(i));
    } else {
        for (py::handle i : fci)
            if (vb::ne(i, ts_col)) cols.append(i);
    }
    if (py::len(cols) == 0) return py::list();
    py::object arr = np().attr("asarray")(X);
    py::list stacked;
    // Each selected column becomes one row of the stack, and the transposition below turns it
    // back: 2 columns of 3 rows stack to 2 x 3 and come out as 3 rows of 2 values. The conversion
    // to float64 raises if a value is no number.
    for (py::handle c : cols) stacked.append(arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), c)]);
    py::object matrix = np().attr("array")(stacked, py::arg("dtype") = np().attr("float64"));
    return matrix.attr("T").attr("tolist")();
}

// ------------------------------------------------------------------ factory

py::object scaled(py::object v, py::object N) {
    py::object product = v * N;
    return vb::int_of(py::module_::import("builtins").attr("round")(product, 14));
}

namespace {

bool present(py::dict kw, const char* key) { return kw.contains(key); }
// Gives None both for a missing key and for one set to None. Code that has to tell the two apart
// asks present as well.
py::object get(py::dict kw, const char* key) { return kw.contains(key) ? py::object(kw[key]) : py::object(py::none()); }

// Values below 1 are taken as a share of the N rows, and 1 or more as a count. Zero and negative
// values pass this test too; the callers replace the product when it is not positive, except for
// bats, which keeps it. Without N nothing is scaled.
bool scalable(py::object v, py::object N) { return !N.is_none() && vb::lt(v, py::int_(1)); }

// Holt-Winters trains on 4 rows at least.  A min_training_data the user gave that leaves
// fewer of the N rows is refused in the forecaster's own settings: the engine's refusal
// names number_of_samples, which the forecaster sets itself.
void refuse_too_few_training_rows(py::handle self, py::object m, py::object count, py::object N) {
    constexpr long long kLeast = 4;
    if (N.is_none() || !vb::lt(count, py::int_(kLeast))) return;
    py::dict given = engine_kwargs(self);
    // Refuses only when the value is the one the user gave; a value that came from elsewhere is
    // left to the engine.
    if (!given.contains("min_training_data") || !vb::eq(given["min_training_data"], m)) return;
    std::string text = "min_training_data=" + vb::str_of(m).cast<std::string>() + " trains Holt-Winters on " +
                       vb::str_of(count).cast<std::string>() + " of the " + vb::str_of(N).cast<std::string>() +
                       " rows with a value, and it needs at least " + std::to_string(kLeast) + ": give ";
    double share = 0.0;
    if (vb::try_real(m, share) && share > 0.0 && share < 1.0) {
        // The rows whose share reaches kLeast, as the count above is taken.
        auto rows_of = [share](long long n) { return share >= 0.99 ? n : static_cast<long long>(n * share); };
        // Searches upwards for the smallest number of rows whose share reaches 4. With a share of
        // 0.3, 13 rows give 3.9, cut to 3, and 14 give 4.2, cut to 4, so the message asks for 14.
        // The search ends because the share is known to be above 0.
        long long n = kLeast;
        while (rows_of(n) < kLeast) ++n;
        text +=
            std::to_string(n) + " rows or more, or a count (min_training_data=" + std::to_string(kLeast) + " or more)";
    } else {
        text += "min_training_data=" + std::to_string(kLeast) + " or more";
    }
    vb::raise(vb::exc_ValueError(), text);
}

// A season length the user gave, without initial_training_seasons: the seasons the model
// starts on are those that fit in the N rows with a value.  A season held (compute_seasonality
// False) is estimated on two of them, a searched one starts on one; fewer rows are refused
// here, with the rows needed and given, instead of in the words of initial_training_seasons,
// which the caller never set.
void refuse_too_few_rows_for_a_season(py::dict kw, py::handle sps, py::handle N) {
    // Returns quietly when the user gave no season length, when the number of rows is unknown, or
    // when either is no integer, as nothing can be compared then. The season is passed in already
    // scaled, so a share given by the user is judged as a count of rows.
    long long season = 0, rows = 0;
    if (!present(kw, "samples_per_season") || N.is_none() || !vb::try_index(sps, season) || season < 1 ||
        !vb::try_index(N, rows))
        return;
    py::object search = get(kw, "compute_seasonality");
    // A compute_seasonality that is missing or None counts as searching; only a given false value
    // holds the season. With a season of 12, held needs 24 rows and searching needs 12.
    const bool held = !search.is_none() && !vb::truth(search);
    const long long need = season * (held ? 2 : 1);
    if (rows >= need) return;
    const std::string s = std::to_string(season), n = std::to_string(need);
    vb::raise(vb::exc_ValueError(),
              held ? "hw held to a season of samples_per_season=" + s +
                         " (compute_seasonality=False) estimates it on two seasons: it needs " + n + " rows with a value (" +
                         s + " x 2 seasons), and " + std::to_string(rows) + " were given: give " + n +
                         " rows or more, or a shorter season"
                   : "hw searching seasons up to samples_per_season=" + s + " starts on one such season: it needs " + n +
                         " rows with a value, and " + std::to_string(rows) + " were given: give " + n +
                         " rows or more, or a smaller samples_per_season (left out, seasons up to a quarter of the "
                         "rows are searched, from 4 rows on)");
}

// Must be called once alg_args is complete, since both the id and the description are made from
// it. The keywords of log_scale_of are merged in later and so appear in neither.
void record_identity(py::object self, py::object algorithm, py::dict alg_args, bool holt_winters) {
    if (holt_winters) {
        py::str alg = py::str(self.attr("algorithm"));
        py::str name = py::str(self.attr("model_name"));
        // For Holt-Winters the type is added to the name, so algorithm hw with type additive
        // becomes hw_additive. The new name is built from algorithm and not from the old
        // model_name, so making several models one after another does not add the suffix twice.
        if (!(vb::contains(alg, py::str("_")) && vb::contains(name, py::str("_"))))
            self.attr("model_name") =
                py::object(self.attr("algorithm")) + py::str("_") + py::object(alg_args["algorithm_type"]);
    }
    self.attr("model_id") = global("CadenceModel").attr("get_model_id")(algorithm, **alg_args);
    self.attr("model_description") = py::object(self.attr("algorithm")) + py::str("_") + py::str(alg_args);
}

// The engine keywords of a model that is trained on ln(v + 2) of each value v: the
// offset, so that the model weighs its errors (and chooses its structure) on the values
// the user gave.
py::dict log_scale_of(py::handle self) {
    py::dict extra;
    if (vb::truth(self.attr("log_transformed"))) extra["log_offset"] = py::float_(2.0);
    return extra;
}

}  // namespace

// Makes one engine model from the given keywords, which must include algorithm. Fractions become
// row counts through _totalsamples; while that is None they are not multiplied. Each algorithm
// passes on only the keywords it takes, and those set to None are left out or replaced by a
// default.
py::object get_model(py::object self, py::object kw_args) {
    py::dict kw(kw_args);  // private to this call
    py::object algorithm = kw["algorithm"];
    py::object N = self.attr("_totalsamples");
    py::object dad = self.attr("difference_all_data"), dd = self.attr("disable_difference"),
               eta = self.attr("diff_eta");
    // A differencing switch among the keywords overrides the attribute of the same name. The three
    // values are used only by the arimax kinds.
    if (present(kw, "difference_all_data")) dad = kw["difference_all_data"];
    if (present(kw, "disable_difference")) dd = kw["disable_difference"];
    if (present(kw, "diff_eta")) eta = kw["diff_eta"];
    std::string name = algorithm_text(algorithm).cast<std::string>();
    // A name listed here needs a branch of its own below: the last part of the function has no
    // test and makes an autoforecaster of whatever reaches it. Names beginning with arimax are
    // also used directly as the attribute of the engine's factory.
    static const char* kKnown[] = {"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr",
                                   "hw",     "arima",       "arma",        "bats",       "autoforecaster"};
    bool known = false;
    for (const char* k : kKnown) known = known || name == k;
    if (!known) vb::raise_with(vb::exc_ValueError(), message("VELMORA0004E"));

    // This is the object's own dictionary, not a copy, unlike kw. Sizes written to it below
    // therefore stay visible on the estimator until reset_all_args rebuilds it.
    py::object all_args = self.attr("all_args");
    py::dict alg_args;
    // Copies the listed keywords that have a value, passing each through rule, which may scale it.
    // The keys go in by the order of the list, and that order shows in model_description.
    auto copy_present = [&](std::initializer_list<const char*> keys, auto&& rule) {
        for (const char* key : keys) {
            py::object v = get(kw, key);
            if (v.is_none()) continue;
            alg_args[key] = rule(key, v);
        }
    };

    // The exogenous kinds return here without record_identity, so model_id and model_description
    // keep the values they had.
    if (name.rfind("arimax", 0) == 0) {
        return global("sesko")
            .attr("forecasters")
            .attr(name.c_str())(py::arg("disable_difference") = dd, py::arg("difference_all_data") = dad,
                                py::arg("diff_eta") = eta);
    }
    if (name == "hw" && present(kw, "min_training_data")) {
        py::object m = kw["min_training_data"];
        py::object count = m;
        // Turns min_training_data into a count of rows. With N = 100, a share of 0.99 or more
        // below 1 gives all 100 rows, 0.25 gives 25, and a count such as 12 stays 12. The result
        // is capped at 1000000.
        if (vb::lt(count, py::int_(1)) && vb::ge(m, py::float_(0.99))) count = N;
        if (vb::lt(count, py::int_(1)) && vb::lt(m, py::float_(0.99))) count = vb::int_of(N * count);
        if (vb::gt(count, py::int_(1000000))) count = py::int_(1000000);
        py::object type = get(kw, "algorithm_type");
        alg_args["algorithm_type"] = (!type.is_none() && vb::truth(type)) ? type : py::str("additive");
        alg_args["number_of_samples"] = count;
        alg_args["min_training_data"] = m;
        alg_args["is_season_length"] = py::bool_(false);
        record_identity(self, algorithm, alg_args, true);
        refuse_too_few_training_rows(self, m, count, N);
        // The keywords are written out instead of unpacked from alg_args, because that also holds
        // min_training_data, which is there for the id and the description and is not handed to
        // the engine.
        return global("sesko")
            .attr("forecasters")
            .attr("hws")(py::arg("is_season_length") = py::bool_(false),
                         py::arg("number_of_samples") = vb::int_of(alg_args["number_of_samples"]),
                         py::arg("algorithm_type") = alg_args["algorithm_type"], **log_scale_of(self));
    }
    if (name == "hw") {
        copy_present({"samples_per_season", "initial_training_seasons", "algorithm_type", "compute_seasonality",
                      "error_history_length", "use_full_error_history"},
                     [&](const char* key, py::object v) -> py::object {
                         std::string k = key;
                         if ((k == "samples_per_season" || k == "error_history_length") && scalable(v, N)) {
                             // A share above one half is cut to one half: with N = 100, 0.8 gives
                             // 50 and 0.1 gives 10. A product that comes to 0 or less becomes 2,
                             // as for 0.005 of 100 rows.
                             if (vb::gt(v, py::float_(0.5))) {
                                 v = py::float_(0.5);
                                 kw[key] = v;
                             }
                             py::object c = scaled(v, N);
                             return vb::gt(c, py::int_(0)) ? c : py::object(py::int_(2));
                         }
                         return v;
                     });
        if (!alg_args.contains("samples_per_season")) {
            // Without a season length a quarter of the rows is used, cut to an integer: 10 rows
            // give 2 and 3 rows give 0, which is refused below when the seasons have to be
            // derived. If the number of rows is unknown it is 2.
            py::object sps = N.is_none() ? py::object(py::int_(2)) : vb::int_of(N * py::float_(0.25));
            alg_args["samples_per_season"] = sps;
            all_args["samples_per_season"] = sps;
        }
        const bool seasons_derived = !alg_args.contains("initial_training_seasons");
        if (seasons_derived) {
            py::object sps = alg_args["samples_per_season"];
            // The seasons that fit in the rows are the rows over the season length: a
            // season of no samples (a quarter of fewer than 4 rows) has no count.
            if (!sps.is_none() && vb::lt(sps, py::int_(1)))
                vb::raise(vb::exc_ValueError(),
                          "samples_per_season must be at least 1, got " + vb::str_of(sps).cast<std::string>() +
                              (present(kw, "samples_per_season")
                                   ? std::string()
                                   : " (a quarter of the " + vb::str_of(N).cast<std::string>() +
                                         " rows with a value): Holt-Winters needs at least 4 rows, or "
                                         "samples_per_season given"));
            // The number of whole seasons that fit in the rows: 100 rows with a season of 24 give
            // 4. The check above has ruled out a division by zero. Without N it is 2.
            py::object its =
                (!N.is_none() && !sps.is_none()) ? vb::int_of(N / vb::int_of(sps)) : py::object(py::int_(2));
            alg_args["initial_training_seasons"] = its;
            all_args["initial_training_seasons"] = its;
        }
        if (!alg_args.contains("algorithm_type")) alg_args["algorithm_type"] = py::str("additive");
        record_identity(self, algorithm, alg_args, true);
        if (seasons_derived) refuse_too_few_rows_for_a_season(kw, alg_args["samples_per_season"], N);
        return global("sesko").attr("forecasters").attr("hws")(**alg_args, **log_scale_of(self));
    }
    // Builds a rule that scales a share and falls back to floor_value when the product is not
    // positive. With a fallback of -1 a given -1 survives: for N = 100 it scales to -100 and is
    // turned back into -1. With a fallback of 2 the same input would give 2.
    auto scaled_or = [&](long long floor_value) {
        return [&N, floor_value](py::object v) -> py::object {
            if (!scalable(v, N)) return v;
            py::object c = scaled(v, N);
            return vb::gt(c, py::int_(0)) ? c : py::object(py::int_(floor_value));
        };
    };
    if (name == "arima" || name == "arma") {
        // The default is filled in only when the key is missing. An explicit None stays None, is
        // skipped by copy_present and so never reaches the engine call.
        if (!present(kw, "min_training_data")) kw["min_training_data"] = py::float_(kAllButOne);
        auto horizon = scaled_or(2);
        auto training = scaled_or(-1);
        if (name == "arima")
            copy_present({"error_horizon_length", "use_full_error_history", "force_model", "min_training_data", "p_min",
                          "p_max", "d", "q_min", "q_max"},
                         [&](const char* key, py::object v) -> py::object {
                             std::string k = key;
                             if (k == "error_horizon_length") return horizon(v);
                             if (k == "min_training_data") return training(v);
                             return v;
                         });
        else
            copy_present({"min_training_data", "p_min", "p_max", "q_min", "q_max"},
                         [&](const char* key, py::object v) -> py::object {
                             return std::string(key) == "min_training_data" ? training(v) : v;
                         });
        record_identity(self, algorithm, alg_args, false);
        if (name == "arima") return global("sesko").attr("forecasters").attr("arima")(**alg_args, **log_scale_of(self));
        return global("sesko").attr("forecasters").attr("arma")(**alg_args);
    }
    if (name == "bats") {
        if (!present(kw, "training_sample_size")) kw["training_sample_size"] = py::float_(kAllButOne);
        copy_present({"training_sample_size", "box_cox_transform"}, [&](const char* key, py::object v) -> py::object {
            if (std::string(key) == "training_sample_size" && scalable(v, N)) return scaled(v, N);
            return v;
        });
        // Reached only when training_sample_size was given as None, since a missing one was filled
        // in above. All N rows are then used, or 8 if their number is unknown.
        if (!alg_args.contains("training_sample_size"))
            alg_args["training_sample_size"] = N.is_none() ? py::object(py::int_(8)) : N;
        record_identity(self, algorithm, alg_args, false);
        return global("sesko").attr("forecasters").attr("bats")(**alg_args, **log_scale_of(self));
    }
    // autoforecaster
    if (!present(kw, "min_training_data")) kw["min_training_data"] = py::float_(kAllButOne);
    auto two = scaled_or(2);
    copy_present({"min_training_data", "error_history_length"}, [&](const char*, py::object v) { return two(v); });
    // An explicit None gives 8 and is recorded in all_args as well. A smaller result is raised to
    // 8 for this model only: half of 10 rows gives 5 and becomes 8, while all_args keeps what it
    // had.
    if (!alg_args.contains("min_training_data")) {
        alg_args["min_training_data"] = py::int_(8);
        all_args["min_training_data"] = py::int_(8);
    } else if (vb::lt(alg_args["min_training_data"], py::int_(8))) {
        alg_args["min_training_data"] = py::int_(8);
    }
    record_identity(self, algorithm, alg_args, false);
    return global("sesko").attr("forecasters").attr("auto")(**alg_args, **log_scale_of(self));
}

// ------------------------------------------------------------------ engine keywords

namespace {

// The engine keywords each algorithm's model is made with (the factory above reads these
// and no other); the arimax kinds take the three differencing switches, which the
// constructor names.
struct AlgorithmKeywords {
    const char* algorithm;
    std::vector<const char*> keywords;
};
// The table is built at the first call and kept for the life of the process. Its order is the
// order in which algorithms are named in the warnings.
const std::vector<AlgorithmKeywords>& algorithm_keywords() {
    static const std::vector<AlgorithmKeywords> table = {
        {"hw",
         {"samples_per_season", "initial_training_seasons", "compute_seasonality", "error_history_length",
          "use_full_error_history", "min_training_data"}},
        {"arima",
         {"error_horizon_length", "use_full_error_history", "force_model", "min_training_data", "p_min", "p_max", "d",
          "q_min", "q_max"}},
        {"arma", {"min_training_data", "p_min", "p_max", "q_min", "q_max"}},
        {"bats", {"training_sample_size", "box_cox_transform"}},
        {"autoforecaster", {"min_training_data", "error_history_length"}},
        {"arimax", {"difference_all_data", "disable_difference", "diff_eta"}},
        {"arimax_palr", {"difference_all_data", "disable_difference", "diff_eta"}},
        {"arimax_rsar", {"difference_all_data", "disable_difference", "diff_eta"}},
        {"arimax_rar", {"difference_all_data", "disable_difference", "diff_eta"}},
        {"arimax_dmlr", {"difference_all_data", "disable_difference", "diff_eta"}},
    };
    return table;
}

// Keywords that are no engine model's and still belong: the forecaster's own log_transform,
// the differencing switches (read for every algorithm), and those a ForecastingPipeline
// hands both of its steps, meant for its gap-filling step (GapBridger's).
bool kept_for_others(const std::string& key) {
    static const char* const kOthers[] = {
        "log_transform",          "difference_all_data", "disable_difference", "diff_eta",
        "interpolator_type",      "append_tranform",     "ts_ocol_loc",        "missing_val_identifier",
        "default_value",          "imputer_fill_type",   "imputer_fill_value", "fill_missing_vals",
        "optimize_interpolator"};
    for (const char* k : kOthers)
        if (key == k) return true;
    return false;
}

}  // namespace

// Checks the user's keywords against the table in two grades. One that no algorithm takes raises
// TypeError, which catches misspellings; one that only other algorithms take is logged as a
// warning and kept. For hw, p_max brings a warning naming arima and arma, while p_maxx is refused.
void check_engine_keywords(py::handle self) {
    py::object algorithm = self.attr("algorithm");
    if (!py::isinstance<py::str>(algorithm)) return;  // the factory refuses it, naming the algorithms
    const std::string name = lower(algorithm).cast<std::string>();
    const AlgorithmKeywords* chosen = nullptr;
    for (const AlgorithmKeywords& a : algorithm_keywords())
        if (name == a.algorithm) chosen = &a;
    if (!chosen) return;  // likewise
    auto takes = [](const AlgorithmKeywords& a, const std::string& key) {
        for (const char* k : a.keywords)
            if (key == k) return true;
        return false;
    };
    std::string taken;
    for (const char* k : chosen->keywords) taken += (taken.empty() ? "" : ", ") + std::string(k);
    const std::string head = "CadenceModel(algorithm=" + py::repr(algorithm).cast<std::string>() + ")";
    for (auto item : engine_kwargs(self)) {
        if (!py::isinstance<py::str>(item.first))
            vb::raise(vb::exc_TypeError(), head + ": engine keywords are names, got " +
                                               py::repr(item.first).cast<std::string>());
        const std::string key = item.first.cast<std::string>();
        if (takes(*chosen, key) || kept_for_others(key)) continue;
        std::string others;  // the algorithms whose models take it
        for (const AlgorithmKeywords& a : algorithm_keywords())
            if (takes(a, key)) others += (others.empty() ? "" : ", ") + std::string(a.algorithm);
        if (others.empty())
            vb::raise(vb::exc_TypeError(),
                      head + " got the keyword '" + key + "', which no engine model takes; the " + name +
                          " model takes " + taken +
                          " (and CadenceModel log_transform): correct or remove it, at construction or with "
                          "set_params");
        // A keyword of another algorithm (a search over algorithms shares its settings)
        // changes nothing here: said, not refused.
        logger().attr("warning")(
            "%s: the engine keyword %s is one of the models of %s; the %s model takes %s and leaves it unread",
            py::str(head), py::str("'" + key + "'"), py::str(others), py::str(name), py::str(taken));
    }
}

// ------------------------------------------------------------------ identity

py::object get_model_id(py::object, py::object algorithm_name, py::object params) {
    py::dict p = py::reinterpret_borrow<py::dict>(params);
    std::string id = "st_";
    auto look = [&](const char* key) { return get(p, key); };
    py::object type = look("algorithm_type"), cs = look("compute_seasonality"), box = look("box_cox_transform"),
               full = look("use_full_error_history"), force = look("force_model"), mtd = look("min_training_data"),
               nos = look("number_of_samples"), isl = look("is_season_length");
    // Compares with the Python objects False and True themselves, so a missing setting, which look
    // returns as None, counts as neither. Equal values such as 0 and 1 do not match either.
    auto is_false = [](py::handle v) { return v.ptr() == Py_False; };
    auto is_true = [](py::handle v) { return v.ptr() == Py_True; };
    std::string name = algorithm_text(algorithm_name).cast<std::string>();
    if (name == "hw") {
        auto type_is = [&](const char* t) { return lower(type).cast<std::string>() == t; };
        if (type_is("additive") && is_false(cs) && is_false(full)) id += "1";
        if (type_is("multiplicative") && is_false(cs) && full.is_none()) id += "2";
        if (type_is("additive") && is_false(isl) && !nos.is_none()) id += "6";
        if (type_is("multiplicative") && is_false(isl) && !nos.is_none()) id += "7";
    }
    if (name == "bats" && is_false(box)) id += "3";
    if (name == "arima" && is_true(full) && is_true(force) && vb::eq(mtd, py::int_(-1))) id += "4";
    if (name == "autoforecaster") id += "5";
    return py::str(id);
}

// ------------------------------------------------------------------ persistence

py::object state_of(py::object self) {
    py::object pickle = this_module.get("pickle");
    py::list dumps;
    self.attr("model_dumps") = dumps;
    py::dict state = dict_of(self).attr("copy")();  // a shallow copy: the live __dict__ stays as it is
    for (py::handle m : self.attr("model")) dumps.append(pickle.attr("dumps")(m));
    state["tlts_context"] = py::none();
    return state;
}

py::object restore_state(py::object self, py::object state) {
    py::dict d = dict_of(self);
    // The saved attributes go in first, so that the defaults fill only what the state did not
    // have. A missing difference_all_data becomes true here, and backfill_old, whose default is
    // false, then finds the key set and leaves it.
    d.attr("update")(state);
    // Pickles of older versions lack these attributes.
    const std::pair<const char*, py::object> defaults[] = {
        {"is_exogenous_pipeline_", py::bool_(false)}, {"feature_column_indices", py::list()},
        {"difference_all_data", py::bool_(true)},     {"diff_eta", py::bool_(true)},
        {"disable_difference", py::bool_(false)},
    };
    for (const auto& [key, value] : defaults)
        if (!d.contains(key)) d[key] = value;
    // The models are rebuilt from model_dumps, which the state must contain, and replace whatever
    // the state held under model. Their order is that of the dumps.
    py::list models;
    d["model"] = models;
    py::object pickle = this_module.get("pickle");
    for (py::handle b : self.attr("model_dumps")) models.append(pickle.attr("loads")(b));
    return py::none();
}

// Copies the models by pickling and loading them, so the copies can be updated without touching
// the originals. With no models, or when an ordinary exception stops the copying, it prints a line
// and returns None, so a caller has to test for that; it never returns part of the list.
py::object get_models_copy(py::object self, py::object) {
    py::object models = self.attr("model");
    if (models.is_none() || vb::eq(models, py::list())) {
        py::print("No model defined");
        return py::none();
    }
    py::object pickle = this_module.get("pickle");
    try {
        py::list bytes, copies;
        for (py::handle m : models) bytes.append(pickle.attr("dumps")(m));
        for (py::handle b : bytes) copies.append(pickle.attr("loads")(b));
        return copies;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::print("Model Copy failed");
        return py::none();
    }
}

// ------------------------------------------------------------------ presets

py::object get_estimators(py::object cls, py::object, py::object target_column_indices, py::object time_column_index,
                          py::object prediction_horizon, py::object lookback_win) {
    py::object fc = global("tl").attr("Forecasters");
    // Passes log_transform=False as an engine keyword, which overrides the default of
    // log_transformed at construction and keeps overriding it in later set_params calls. The
    // dictionary handed in is changed, and each preset has its own.
    auto make = [&](py::object algorithm, const char* type, py::dict extra) {
        extra["log_transform"] = py::bool_(false);
        return cls(py::arg("algorithm") = algorithm, py::arg("algorithm_type") = type,
                   py::arg("ts_icol_loc") = time_column_index, py::arg("prediction_horizon") = prediction_horizon,
                   py::arg("lookback_win") = lookback_win, py::arg("target_column_indices") = target_column_indices,
                   **extra);
    };
    py::list out;
    py::dict a, b, c, d;
    // In the hw branch of get_model a share of 0.99 stands for all the rows, not for 99 of 100, so
    // both Holt-Winters presets train on the full N.
    a["min_training_data"] = py::float_(0.99);
    b["min_training_data"] = py::float_(0.99);
    c["use_full_error_history"] = py::bool_(true);
    c["force_model"] = py::bool_(false);
    // -1 passes through the arima scaling unchanged, as the fallback there is also -1.
    c["min_training_data"] = py::int_(-1);
    d["training_sample_size"] = py::float_(0.25);
    d["box_cox_transform"] = py::bool_(false);
    out.append(make(fc.attr("hw"), "additive", a));
    out.append(make(fc.attr("hw"), "multiplicative", b));
    out.append(make(fc.attr("arima"), "additive", c));
    out.append(make(fc.attr("bats"), "additive", d));
    return out;
}

// The values a parameter search may try, keyed by constructor parameter. The arimax kinds are not
// among them, as they take exogenous columns. Trying log_transformed changes nothing on an
// estimator that was given log_transform, because set_params lets that keyword decide.
py::object get_param_dist(py::object) {
    py::dict d;
    d["algorithm"] = py::list(py::make_tuple("hw", "arima", "arma", "bats", "autoforecaster"));
    d["algorithm_type"] = py::list(py::make_tuple("additive", "multiplicative"));
    d["log_transformed"] = py::list(py::make_tuple(true, false));
    return d;
}

}  // namespace velmora::cadence_models
