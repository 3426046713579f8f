// velmora.utils.accuracy_ledger: holdout accuracy of a forecasting pipeline and the
// display names of ranked pipelines.
//
// compute_prediction_accuracy scores stacked horizon forecasts (forecast s holds the h
// values of timestamps s .. s + h - 1, forecasts stored one after another) against the
// holdout, series by series: either the forecasts of each timestamp are averaged and the
// averaged series is scored ("average"), or the holdout is rebuilt in the stacked layout
// and every forecast value is scored against its own true value ("original").  The four
// figures come from CadenceKit.compute_metrics; the averaging is the native kernel of
// core/stats/stacked_forecasts.hpp.
#include <limits>
#include <string>

#include "bind/toolkit.hpp"
#include "bind/truth_values.hpp"
#include "core/stats/stacked_forecasts.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::accuracy_ledger {
namespace {

// Scores stacked forecasts against a holdout and, separately, turns fitted pipeline objects into
// display names. Scoring enters at compute_prediction_accuracy, which brings each series to a pair
// of float columns and passes them to score_one_series, after prepare_ground_truth has rebuilt the
// truth when ppy is "original". The naming functions share no data with scoring; they read
// attributes of the estimator and match them against small tables. this_module must be set at
// import before anything is scored, because CadenceKit and prepare_ground_truth are looked up
// through it on each call.
vb::ModuleRef this_module;

py::object np() { return vb::import("numpy"); }

py::object print_fn() { return vb::import_attr("builtins", "print"); }

// A one-column float64 array (n, 1) of the values of `v`.
py::object as_column(py::handle v) { return vb::as_doubles(np().attr("ravel")(v)).attr("reshape")(-1, 1); }

// The per-series step: cuts the stacked forecasts into rows of `ph` values, averages the
// values of each timestamp and scores the averaged column against y1D.
py::tuple score_one_series(py::object y1D, py::object y_pred1D, long long ph, bool verbose) {
    py::object print = print_fn();
    if (verbose) print(py::str("\n== y1D.shape, y_pred1D.shape: "), y1D.attr("shape"), y_pred1D.attr("shape"));
    // Taken as one flat buffer: value j of forecast s sits at s * h + j, which both the verbose
    // print and the averaging rely on.
    vb::DoubleArray pred = vb::as_doubles(y_pred1D);
    const auto total = static_cast<std::size_t>(pred.size());
    const auto h = static_cast<std::size_t>(ph);
    // Both call sites pass ph of at least 1, so the remainder never divides by zero. With h = 4,
    // 12 values make 3 forecasts, while 10 values leave 2 over and are refused.
    if (total % h != 0)
        vb::raise(vb::exc_ValueError(), "cannot cut " + std::to_string(total) + " forecast values into forecasts of " +
                                            std::to_string(h) + " values");
    const std::size_t forecasts = total / h;
    // Row s is padded with s NaNs so that equal positions in the printed rows mean the same
    // timestamp. With h = 3, row 2 prints two NaNs and then values 6, 7 and 8.
    if (verbose) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t s = 0; s < forecasts; ++s) {
            py::list shifted;
            for (std::size_t k = 0; k < s; ++k) shifted.append(vb::host_float(nan));
            for (std::size_t j = 0; j < h; ++j) shifted.append(vb::host_float(pred.data()[s * h + j]));
            print(vb::host_int(static_cast<long long>(s)), shifted);
        }
    }
    // One slot per timestamp touched: 3 forecasts of 4 values reach timestamps 0 to 5, hence six
    // averages, with timestamp 2 covered by all three forecasts and timestamp 0 by the first
    // alone.
    const std::size_t span = core::stats::stacked_span(forecasts, h);
    vb::DoubleArray avg = vb::new_doubles(span);
    const double* p = pred.data();
    double* out = avg.mutable_data();
    // The data pointers are fetched beforehand so that the work inside touches plain memory and no
    // Python object; pred and avg own the buffers and outlive the call.
    vb::without_gil(total, [&] { core::stats::average_stacked(p, forecasts, h, out); });
    py::object avg_column = avg.attr("reshape")(-1, 1);
    // Truth goes first, forecast second. The two columns have equal length when there are n - h +
    // 1 forecasts for n holdout rows: n = 10 and h = 3 needs 8 forecasts, that is 24 stacked
    // values.
    py::object metrics = this_module.get("CadenceKit").attr("compute_metrics")(y1D, avg_column);
    std::vector<py::object> figures = vb::unpack(metrics, 4);
    return py::make_tuple(figures[0], figures[1], figures[2], figures[3], avg_column);
}

// prepare_ground_truth: row j is rows j*s .. j*s + p - 1 of `a`, flattened row by row.
py::object prepare_ground_truth(py::object a, py::object stepsize, py::object prediction_horizon) {
    // Windows are taken by index arithmetic instead of a loop; the checks on s and p come first
    // because the window count divides by s and the index would otherwise run past the last row.
    py::object arr = np().attr("asarray")(a);
    if (vb::to_index(arr.attr("ndim")) != 2)
        vb::raise(vb::exc_ValueError(), "prepare_ground_truth needs a two-dimensional array, got " +
                                            std::to_string(vb::to_index(arr.attr("ndim"))) + " dimension(s)");
    const long long n = vb::to_index(arr.attr("shape")[py::int_(0)]);
    const long long d = vb::to_index(arr.attr("shape")[py::int_(1)]);
    const long long s = vb::to_index(stepsize);
    const long long p = vb::to_index(prediction_horizon);
    if (s < 1) vb::raise(vb::exc_ValueError(), "stepsize must be at least 1, got " + std::to_string(s));
    // p = n + 1 is let through on purpose of the count below, which then becomes 0 and yields an
    // empty result with p * d columns; anything larger raises.
    if (p < 1 || p > n + 1)
        vb::raise(vb::exc_ValueError(), "prediction_horizon must be between 1 and the number of rows plus one (" +
                                            std::to_string(n + 1) + "), got " + std::to_string(p));
    // Window starts 0, s, 2s, ... up to n - p.
    const long long m = p > n ? 0 : (n - p) / s + 1;
    // A column of starts plus a row of offsets broadcasts to an (m, p) table of row numbers. For n
    // = 5, s = 2, p = 3 there are m = 2 windows, with starts 0 and 2 and rows 0 1 2 and 2 3 4.
    py::object starts = np().attr("arange")(m).attr("__mul__")(s).attr("reshape")(-1, 1);
    py::object idx = starts.attr("__add__")(np().attr("arange")(p).attr("reshape")(1, -1));
    // Indexing rows with the table gives shape (m, p, d), and the reshape joins the last two axes.
    // Both sizes are spelled out because numpy cannot infer a -1 when m is 0.
    return arr.attr("__getitem__")(idx).attr("reshape")(m, p * d);
}

// Checks the input, then handles the series one at a time, collecting four figures and one
// forecast column from each. The result is always a tuple of six, but its first four items are
// single figures for one series and lists for several.
py::object compute_prediction_accuracy(py::object y, py::object y_pred, py::object ph, py::object ppy,
                                       py::object verbose_arg) {
    py::object print = print_fn();
    const bool verbose = vb::truth(verbose_arg);
    // Only a Python list selects the per-series form, and y_pred is then indexed by the same
    // series number. A tuple goes through asarray and is read as a two-dimensional array.
    const bool list_form = PyList_Check(y.ptr());
    py::object y_arr, pred_arr;
    long long n_series = 0;
    if (list_form) {
        n_series = static_cast<long long>(py::len(y));
        if (verbose) print(py::str("\n== len(y), len(y_pred): "), py::len(y), py::len(y_pred));
    } else {
        y_arr = np().attr("asarray")(y);
        pred_arr = np().attr("asarray")(y_pred);
        n_series = vb::to_index(y_arr.attr("shape")[py::int_(1)]);  // IndexError for a one-dimensional y
        // Flat forecasts are accepted for a single series only, since with several columns nothing
        // would tell which value belongs to which series.
        if (vb::to_index(pred_arr.attr("ndim")) == 1 && n_series == 1) pred_arr = pred_arr.attr("reshape")(-1, 1);
        if (verbose) print(py::str("\n== y.shape, y_pred.shape: "), y_arr.attr("shape"), pred_arr.attr("shape"));
    }
    if (verbose) print(py::str("\n== ppy: "), ppy);
    // No series leaves nothing to score and no summary to return.
    if (n_series == 0)
        vb::raise(vb::exc_ValueError(), "compute_prediction_accuracy needs at least one series, got none");
    long long horizon = 0;
    // try_index runs first because it fills horizon, which the last test reads. A bool is refused
    // explicitly so that True does not pass as a horizon of 1.
    if (!vb::try_index(ph, horizon) || vb::is_bool(ph) || horizon < 1)
        vb::raise(vb::exc_ValueError(),
                  "ph must be a whole number of at least 1, got " + vb::str_of(ph).cast<std::string>());

    py::list mae, mse, r2, smape;
    py::object y_pred_avg = py::none();
    // Stays an empty dictionary for a single series; several series return the filled summary in
    // its place.
    py::object mts = py::dict();
    // The equivalent of a bare colon, so that indexing with (all, i) picks column i.
    py::object all = vb::steal_result(PySlice_New(nullptr, nullptr, nullptr));
    for (long long i = 0; i < n_series; ++i) {
        py::object y1D, y_pred1D;
        if (list_form) {
            y1D = as_column(y[py::int_(i)]);
            y_pred1D = as_column(y_pred[py::int_(i)]);
        } else {
            y1D = as_column(y_arr[py::make_tuple(all, py::int_(i))]);
            y_pred1D = as_column(pred_arr[py::make_tuple(all, py::int_(i))]);
        }
        const long long n = vb::to_index(y1D.attr("shape")[py::int_(0)]);
        // The horizon is cut to the series length, for this series only. With ph = 5 and 3 holdout
        // rows the forecasts are read as rows of 3, so y_pred must already be stacked that way.
        const long long update_ph = horizon > n ? n : horizon;
        if (update_ph < 1)
            vb::raise(vb::exc_ValueError(), "series " + std::to_string(i) + " has no holdout values to score");

        py::tuple figures;
        py::object result_column;
        // ppy is tested inside the loop, so an unknown value is reported only after the series
        // count, the horizon and the first series' length have passed their checks.
        if (vb::is_text(ppy, "average")) {
            figures = score_one_series(y1D, y_pred1D, update_ph, verbose);
            result_column = figures[4];
        } else if (vb::is_text(ppy, "original")) {
            // Windows one row apart, flattened, repeat the truth in the order of the stacked
            // forecasts: 4 rows with a horizon of 2 become rows 0 1 1 2 2 3.
            py::object truth = this_module.get("prepare_ground_truth")(y1D, py::arg("stepsize") = 1,
                                                                       py::arg("prediction_horizon") = update_ph);
            // A horizon of 1 makes every value a forecast of its own, so the averaging has one
            // value per slot and the scores are those of the individual forecast values.
            figures = score_one_series(truth.attr("reshape")(-1, 1), y_pred1D, 1, verbose);
            result_column = y_pred1D;
        } else {
            vb::raise_with(vb::exc_Exception(), vb::get_message(this_module, "TRESKO0072E"));
        }
        mae.append(figures[0]);
        mse.append(figures[1]);
        r2.append(figures[2]);
        smape.append(figures[3]);
        // The first series fixes the container. List form collects separate columns, which may
        // differ in length; array form stacks them side by side, so every series must give the
        // same number of rows.
        if (i == 0) {
            if (list_form) {
                py::list cols;
                cols.append(result_column);
                y_pred_avg = cols;
            } else {
                y_pred_avg = result_column;
            }
        } else if (list_form) {
            y_pred_avg.attr("append")(result_column);
        } else {
            y_pred_avg = np().attr("hstack")(py::make_tuple(y_pred_avg, result_column));
        }
    }
    if (n_series > 1) {
        // The summary holds the same list objects as the returned tuple, so changing one changes
        // the other. prediction_horizon is the caller's ph, not the value cut to a short series.
        py::dict summary;
        summary["maes"] = mae;
        summary["mses"] = mse;
        summary["r2s"] = r2;
        summary["smapes"] = smape;
        summary["y_truth"] = y;
        summary["y_pred"] = y_pred_avg;
        summary["prediction_horizon"] = ph;
        summary["stepsize"] = py::int_(1);
        return py::make_tuple(mae, mse, r2, smape, y_pred_avg, summary);
    }
    return py::make_tuple(mae[0], mse[0], r2[0], smape[0], y_pred_avg, mts);
}

// ---------------------------------------------------------------- display names

py::object class_name(py::handle est) { return py::type::of(est).attr("__name__"); }

bool contains(py::handle text, const char* part) { return vb::contains(text, py::str(part)); }

// The first argument is the class passed by the classmethod call and is not used.
// is_exogenous_pipeline_ is read before any matching, so an estimator without it raises even when
// its class name matches no row.
py::object names_from_zarn(py::object, py::object est) {
    py::object name = class_name(est);
    const bool exogenous = vb::truth(est.attr("is_exogenous_pipeline_"));
    struct Row {
        const char* part;
        const char* plain;
        const char* exo;
    };
    // The first row whose part occurs in the class name wins, so the plain "Flatten" row must stay
    // below the two longer names that contain it; moved up, it would claim them as well.
    static const Row rows[] = {
        {"LocalizedFlatten", "LocalizedFlattenEnsembler", "ExogenousLocalizedFlattenEnsembler"},
        {"DifferenceFlatten", "DifferenceFlattenEnsembler", "ExogenousDifferenceFlattenEnsembler"},
        {"Flatten", "FlattenEnsembler", "ExogenousFlattenEnsembler"},
        {"DriftFanPredictor", "DriftFanPredictor", "ExogenousDriftFanPredictor"},
    };
    for (const Row& r : rows)
        if (contains(name, r.part)) return py::str(exogenous ? r.exo : r.plain);
    return py::str("");
}

// Handles two shapes of estimator: a pipeline whose regressor is nested inside its steps, and a
// bare object that carries short_name and the exogenous flag itself. Both end in the same table
// lookup and return a pair.
py::object names_from_ozmo(py::object, py::object est) {
    py::object est_name, flag;
    // Only an AttributeError makes named_steps (or regressor) absent; any other failure of
    // the read (a property that raises) reaches the caller.
    if (vb::hasattr(est, "named_steps")) {
        py::object windowed = est.attr("named_steps")[py::str("windowedttr")];
        py::object inner = windowed.attr("regressor").attr("named_steps")[py::str("est")];
        // The name sits one level deeper when the inner step wraps another regressor; otherwise
        // the step carries _name itself.
        est_name = vb::hasattr(inner, "regressor") ? inner.attr("regressor").attr("_name") : inner.attr("_name");
        flag = est.attr("named_steps")[py::str("windowedttr")].attr("is_exogenous_pipeline_");
    } else {
        est_name = est.attr("short_name");
        flag = est.attr("is_exogenous_pipeline_");
    }
    struct Row {
        const char* part;
        const char* estimator;
        const char* plain;
        const char* exo;
    };
    // SVR and SVM both report as SVM. The second column is the estimator name, which stays the
    // same whether or not the pipeline is exogenous.
    static const Row rows[] = {
        {"RandomForest", "RandomForest", "RandomForestRegressor", "ExogenousRandomForestRegressor"},
        {"SVR", "SVM", "SVM", "ExogenousSVM"},
        {"SVM", "SVM", "SVM", "ExogenousSVM"},
    };
    for (const Row& r : rows)
        if (contains(est_name, r.part)) return py::make_tuple(vb::truth(flag) ? r.exo : r.plain, r.estimator);
    // An estimator of no known family has no display name.
    return py::make_tuple("", "");
}

py::object names_from_tolmar(py::object, py::object est) {
    py::object algorithm = est.attr("algorithm");
    py::object algorithm_type = est.attr("algorithm_type");
    // An "hw" algorithm of any other type falls through to the table, which has no row for it, and
    // so ends as an empty string.
    if (vb::eq(algorithm, py::str("hw"))) {
        if (vb::eq(algorithm_type, py::str("additive"))) return py::str("HoltWinterAdditive");
        if (vb::eq(algorithm_type, py::str("multiplicative"))) return py::str("HoltWinterMultiplicative");
    }
    // Matched by equality, not by substring, so "arimax" cannot capture "arimax_rar" and the order
    // of the rows does not matter.
    static const std::pair<const char*, const char*> rows[] = {
        {"arima", "ARIMA"},
        {"bats", "Bats"},
        {"arimax_dmlr", "ARIMAX_DMLR"},
        {"arimax", "ARIMAX"},
        {"arimax_palr", "ARIMAX_PALR"},
        {"arimax_rsar", "ARIMAX_RSAR"},
        {"arimax_rar", "ARIMAX_RAR"},
    };
    for (const auto& r : rows)
        if (vb::eq(algorithm, py::str(r.first))) return py::str(r.second);
    return py::str("");
}

py::object ts_model_type(py::object, py::object pipeline_name) {
    // Works on the display names produced above: every ARIMAX variant counts as exogenous without
    // the prefix, while "ARIMA" lacks the final X and does not.
    const bool exogenous = contains(pipeline_name, "Exogenous") || contains(pipeline_name, "ARIMAX");
    return py::str(exogenous ? "exogenous" : "non-exogenous");
}

}  // namespace
}  // namespace velmora::accuracy_ledger

PYBIND11_MODULE(accuracy_ledger, m) {
    using namespace velmora::accuracy_ledger;
    this_module.set(m);
    m.attr("Messages") = vb::import_from("velmora.utils.messages.messages", "Messages");
    // score_one_series fetches CadenceKit from the module by this name, so the attribute must keep
    // it.
    m.attr("CadenceKit") = vb::import_from("velmora.tolmar.cadence_kit", "CadenceKit");

    vb::def(m, "compute_prediction_accuracy",
            {vb::arg("y"), vb::arg("y_pred"), vb::arg("ph"), vb::arg("ppy", "average"), vb::arg("verbose", false)},
            &compute_prediction_accuracy,
            "Holdout accuracy of stacked horizon forecasts, series by series.\n\n"
            "y: the holdout [n, series] (or a list of per-series arrays); y_pred: the stacked forecasts of\n"
            "horizon ph, forecast s covering holdout rows s .. s + ph - 1, in the same form; ppy: \"average\"\n"
            "(the forecasts of each timestamp averaged, then scored) or \"original\" (every forecast value\n"
            "scored against its own true value).  Returns (mae, mse, r2, smape, y_pred_avg, mts): numbers for\n"
            "one series, lists and the summary dictionary mts for several.");
    // compute_prediction_accuracy calls this by its module name with the keywords stepsize and
    // prediction_horizon; renaming any of them breaks the "original" scoring.
    vb::def(m, "prepare_ground_truth", {vb::arg("a"), vb::arg("stepsize", 1), vb::arg("prediction_horizon", 1)},
            &prepare_ground_truth,
            "The overlapping windows of prediction_horizon rows of the two-dimensional array a, starting\n"
            "stepsize rows apart, each window flattened row by row into one row of the result.");

    // Registered as class methods, so each function receives the class first and no instance is
    // needed.
    vb::ClassBuilder(m, "Accuracy_ledger")
        .doc("Display names of ranked forecasting pipelines, and whether a name is exogenous.")
        .classmethod("get_names_from_ozmo_estimator", {vb::arg("ozmo_est")}, &names_from_ozmo,
                     "(pipeline name, estimator name) of a windowed regression pipeline.")
        .classmethod("get_names_from_zarn_estimator", {vb::arg("zarn_est")}, &names_from_zarn,
                     "Pipeline name of a windowed ensembler or a per-target drift forecaster, or \"\".")
        .classmethod("get_names_from_tolmar_estimator", {vb::arg("tolmar_est")}, &names_from_tolmar,
                     "Pipeline name of a statistical-engine forecaster, or \"\".")
        .classmethod("get_ts_model_type", {vb::arg("pipeline_name")}, &ts_model_type,
                     "\"exogenous\" or \"non-exogenous\".")
        .finish();
}
