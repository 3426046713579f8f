// velmora.deps.zarn.utils.period_probe: time-series statistics (frequency inference,
// seasonality, stationarity and differencing tests, SMAPE, autocorrelation) and the
// recommendation and ranking of lookback windows.  Stateless module-level functions;
// the library callables they use are module globals, read on each call.
#include "period_probe_parts/common.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace pp = velmora::period_probe;

// Publishes the time-series helpers to Python: it stores the module in pp::this_module, puts the
// library callables on it as attributes, then registers functions implemented in the period_probe
// namespace. The attributes come before any function can be called, because the functions find
// their libraries there. The lookback functions build on one another: get_frequency names the
// sampling frequency, recommend_seasonal_period turns it into periods, recommend_lookback adds
// those to its candidates and may rank them, and recommend_lookback_MTS takes its first answer for
// each column. Apart from the module reference, the only state set here is adfuller_name.
PYBIND11_MODULE(period_probe, m) {
    pp::this_module.set(m);

    m.attr("math") = vb::import("math");
    // This is the datetime module, not the class, so the class is reached as datetime.datetime.
    m.attr("datetime") = vb::import("datetime");
    // Counts the processors of the machine, not those the process is allowed to use, so in a
    // restricted container the default worker count can exceed what is available.
    m.attr("cpu_count") = vb::import_attr("multiprocessing", "cpu_count");
    m.attr("np") = vb::import("numpy");
    m.attr("pd") = vb::import("pandas");
    m.attr("Parallel") = vb::import_attr("joblib", "Parallel");
    m.attr("delayed") = vb::import_attr("joblib", "delayed");
    // Importing the dotted name yields the scipy.signal submodule itself, not the scipy package,
    // so its functions hang directly off this attribute.
    m.attr("signal") = py::module_::import("scipy.signal");
    m.attr("RandomForestRegressor") = vb::import_attr("sklearn.ensemble", "RandomForestRegressor");
    m.attr("f_regression") = vb::import_attr("sklearn.feature_selection", "f_regression");
    m.attr("mutual_info_regression") = vb::import_attr("sklearn.feature_selection", "mutual_info_regression");
    m.attr("cross_val_score") = vb::import_attr("sklearn.model_selection", "cross_val_score");
    m.attr("column_or_1d") = vb::import_attr("sklearn.utils.validation", "column_or_1d");
    m.attr("adfuller") = vb::import_attr("statsmodels.tsa.stattools", "adfuller");
    // Built from the module and the attribute name, so it follows the line that sets adfuller.
    pp::adfuller_name = vb::NativeName(m, "adfuller");
    m.attr("kpss") = vb::import_attr("statsmodels.tsa.stattools", "kpss");

    // With 8 processors, -1 gives 7, and no_outputs of 3 cuts that to 3. On a single processor,
    // one less would be 0, which is raised to 1. Since no_outputs defaults to 1, a caller who
    // leaves it out gets one worker whatever n_jobs says.
    vb::def(m, "get_optimized_n_jobs", {vb::arg("n_jobs", -1), vb::arg("no_outputs", 1)}, &pp::get_optimized_n_jobs,
            "The worker count to use: -1 is the processor count less one, counts below 1 are 1, and the "
            "result is capped by no_outputs.");
    // The null hypothesis of KPSS is that the series is stationary, so a rejection, and hence
    // True, speaks for differencing.
    vb::def(m, "kpss_stationarity_test", {vb::arg("series"), vb::arg("alpha")}, &pp::kpss_stationarity_test,
            "True when the KPSS level-stationarity test rejects at alpha (the series should be differenced).");
    // The null hypothesis here is the opposite one, a unit root, so the p-value is turned round to
    // keep True meaning the same as for KPSS. At alpha 0.05 a p-value of 0.97 gives 0.03 and True,
    // while 0.5 gives 0.5 and False.
    vb::def(m, "adf_stationarity_test", {vb::arg("series"), vb::arg("alpha")}, &pp::adf_stationarity_test,
            "True when one minus the augmented Dickey-Fuller p-value is below alpha.");
    // A misspelt test_name raises nothing and reads as a plain no, so callers should check the
    // name themselves.
    vb::def(m, "stationarity_test", {vb::arg("series"), vb::arg("alpha"), vb::arg("test_name", "kpss")},
            &pp::stationarity_test, "The 'kpss' or 'adf' test's answer; False for any other name.");
    vb::def(m, "is_constant", {vb::arg("x")}, &pp::is_constant, "Whether every value equals the first.");
    // The result is one shorter than the input: 3, 5, 4 gives 2, -1.
    vb::def(m, "diff", {vb::arg("x")}, &pp::diff, "First differences x[i+1] - x[i].");
    vb::def(m, "seasonality_test", {vb::arg("original_ts"), vb::arg("ppy")}, &pp::seasonality_test,
            "Autocorrelation test for seasonality at lag ppy.");
    // For 1, 2, 3, 4 at lag 1 the mean is 2.5, the lagged products sum to 1.25 and the squares to
    // 5, giving 0.25. The denominator keeps all the squares while the products get fewer, which
    // pulls long lags towards 0.
    vb::def(m, "acf", {vb::arg("x"), vb::arg("k")}, &pp::acf,
            "Sample autocorrelation at lag k (full-series mean and denominator).");
    pp::bind_native_acf(m);
    // max_d bounds the search, so a series that the test keeps rejecting still gets an answer.
    vb::def(m, "recommend_ndiffs",
            {vb::arg("x"), vb::arg("alpha", 0.05), vb::arg("test_name", "kpss"), vb::arg("max_d", 5)},
            &pp::recommend_ndiffs, "Number of differences after which the stationarity test stops asking for more.");
    vb::def(m, "smape", {vb::arg("A"), vb::arg("F")}, &pp::smape,
            "Symmetric mean absolute percentage error of F against A, in percent.");
    vb::def(m, "update_best_score", {vb::arg("best_score"), vb::arg("score")}, &pp::update_best_score,
            "The better of a running best score and a new score (unset scores are falsy).");
    vb::def(m, "check_duplicate", {vb::arg("rSet"), vb::arg("p"), vb::arg("d"), vb::arg("q")}, &pp::check_duplicate,
            "Whether an order (p, d, q) is already in rSet.");
    // Keywords are case-sensitive: p, d, q and P, D, Q are separate arguments.
    vb::def(m, "check_duplicate_all",
            {vb::arg("rSet"), vb::arg("p"), vb::arg("d"), vb::arg("q"), vb::arg("P"), vb::arg("D"), vb::arg("Q"),
             vb::arg("s")},
            &pp::check_duplicate_all, "Whether a seasonal order (p, d, q, P, D, Q, s) is already in rSet.");
    // Positions count through the flattened values, so a 2-D condition gives single numbers, not
    // row and column pairs.
    vb::def(m, "find", {vb::arg("condition")}, &pp::find, "Positions of the true values of the flattened condition.");
    // pandas needs at least three dates to infer a frequency, and two values have no third number
    // to measure a step to, so an input of exactly two ends at the last fallback, "A".
    vb::def(m, "get_frequency", {vb::arg("ts")}, &pp::get_frequency,
            "The sampling frequency name of time values.\n\n"
            "Parameters:\n"
            "    ts (sequence, required): at least 2 time values in order: dates, timestamps, date texts,\n"
            "        or increasing numbers counted in years (2001.0, 2001.25, ...).\n\n"
            "Return:\n"
            "    string: the pandas frequency alias of the first ten values (\"D\", \"h\", \"MS\", ...)\n"
            "    when pandas infers one, else \"A\", \"Q\", \"M\", \"W\" or \"D\" from the step between\n"
            "    the second and third number, else \"A\".  ValueError for fewer than 2 values and\n"
            "    for numbers that do not increase (a series' values rather than its time axis).");
    // Returns a period despite its name: upward crossings at samples 3, 15 and 27 give 12.
    vb::def(m, "freq_zero_crossing", {vb::arg("sig")}, &pp::freq_zero_crossing,
            "Mean spacing, in samples, of upward crossings of the series' mean.");
    // Also a period, in the time unit of fs: with fs of 1, a bin at 0.04 cycles per sample means
    // 25 samples.
    vb::def(m, "frequency_spectrum", {vb::arg("sig"), vb::arg("fs")}, &pp::frequency_spectrum,
            "Period of the second-strongest bin of the Hann-windowed power spectrum at sampling rate fs.");
    // The last two items repeat the arguments, so a row of scores still says which window it
    // belongs to once results are collected or sorted.
    vb::def(m, "lookback_feature_importance", {vb::arg("ts"), vb::arg("lookback", 1), vb::arg("step_ahead", 1)},
            &pp::lookback_feature_importance,
            "[F score, mutual information, forest score, step_ahead, lookback] of one window length.");
    vb::def(m, "order_lookback", {vb::arg("X"), vb::arg("data_column"), vb::arg("rec_lookback"), vb::arg("n_jobs", -1)},
            &pp::order_lookback, "Lookback candidates ranked best first.");
    // A period must fit twice into the series. Daily data of 100 rows gives 30, 7, 1, because 365
    // would need 730 rows; with 59 rows 30 goes as well, since it needs 60.
    vb::def(m, "recommend_seasonal_period", {vb::arg("ts")}, &pp::recommend_seasonal_period,
            "Seasonal periods, in samples, that the sampling frequency and length of ts support.\n\n"
            "Parameters:\n"
            "    ts (sequence, required): the time values of a series, not its values: at least 2\n"
            "        dates, timestamps or date texts, or increasing numbers counted in years (as\n"
            "        get_frequency takes them).\n\n"
            "Return:\n"
            "    list of integers, largest first: the calendar periods of the inferred frequency\n"
            "    that the series holds at least twice (daily data: 365, 30, 7, 1; hourly: 8766, 730,\n"
            "    168, 24, 1; ...), possibly empty; [1] for yearly data or a frequency it does not know.\n"
            "    ValueError for fewer than 2 time values and for numbers that do not increase.");
    // The default cap of 200 removes a yearly period of 365 from daily data even when the series
    // is long enough, so a caller who wants it must raise max_lookback. The fallback is cut to the
    // series: with 6 rows and no candidate left, the default 8 becomes 5.
    vb::def(
        m, "recommend_lookback",
        {vb::arg("X"), vb::arg("value_column"), vb::arg("time_column", py::none()), vb::arg("user_lookback", -1),
         vb::arg("default_val", 8), vb::arg("opt_order", true), vb::arg("max_lookback", 200), vb::arg("n_jobs", -1)},
        &pp::recommend_lookback,
        "Recommended lookback window lengths for one series.\n\n"
        "Candidates are the mean spacing of the series' upward crossings of its mean, the periods\n"
        "of its periodogram at the seasonal periods of its time column (365, 30, 7 and 1 without\n"
        "one) and those seasonal periods themselves; candidates not below the number of rows,\n"
        "0 and 1 (when others remain) and those above max_lookback are dropped.\n\n"
        "Parameters:\n"
        "    X (2-D array or data frame, required): rows are time steps; at least 2 rows.\n"
        "    value_column (integer or name, required): the column of the series: a position\n"
        "        (negative from the end) or, when X is a data frame, a column name.\n"
        "    time_column (integer, name or None, optional): the column of time values (as\n"
        "        recommend_seasonal_period takes them), or None (default).\n"
        "    user_lookback (integer, optional): above 0, returned alone as [user_lookback] without\n"
        "        any computation (default -1).\n"
        "    default_val (integer, optional): the answer, [default_val], when no candidate is left\n"
        "        ([1] when it is not above 0; default 8), cut to the rows less one: no window is\n"
        "        longer than the series holds.\n"
        "    opt_order (boolean, optional): rank the candidates by how well each predicts the next\n"
        "        value (default True), or only sort them ascending (False).\n"
        "    max_lookback (integer, optional): the largest candidate kept; 0 or below for no cap\n"
        "        (default 200).\n"
        "    n_jobs (integer, optional): processes for the ranking; -1 for all processors but one.\n\n"
        "Return:\n"
        "    list of integers: the candidates, best first (ranked) or ascending; or the one-element\n"
        "    list of user_lookback or the default.\n\n"
        "Cost: the ranking step fits, for every candidate, a lagged table of up to 3,000 rows and\n"
        "scores it with an F test, mutual information and a cross-validated random forest: seconds\n"
        "where the unranked answer takes a millisecond, growing with the longest candidate\n"
        "(bench/period_probe.py, one job, an hourly series: 3.1 s against 0.9 ms at 1,392 rows,\n"
        "17 s against 1.7 ms at 5,568 rows, where a candidate of 168 alone takes about 11 s).\n"
        "Give opt_order=False when the order of the candidates does not matter.\n\n"
        "ValueError for an X that is not 2-D, fewer than 2 rows, a column position out of range\n"
        "or a name that X does not have (or a name when X is an array), and for NaN or an infinite\n"
        "value in the series (naming its row and column).");
    // max_lookback is a budget for all the columns together here: windows of 168 and 24 use 192 of
    // 200, and another 24 would exceed it, which is where option decides. With opt_order off, each
    // column's candidates are ascending, so its first answer is the smallest one. The keywords are
    // value_columns and time_col, unlike those of recommend_lookback.
    vb::def(m, "recommend_lookback_MTS",
            {vb::arg("X"), vb::arg("value_columns"), vb::arg("time_col", py::none()), vb::arg("user_lookback", -1),
             vb::arg("default_val", 8), vb::arg("opt_order", true), vb::arg("max_lookback", 200), vb::arg("option", 1),
             vb::arg("n_jobs", -1)},
            &pp::recommend_lookback_MTS,
            "Lookback windows of several series fitted into one budget: recommend_lookback's first\n"
            "answer per column of value_columns (positions, or names when X is a data frame),\n"
            "largest first, kept, shrunk or dropped (option 1 or other) so that they fit max_lookback.\n"
            "ValueError for NaN or an infinite value in any of the series, naming its row and column.");
    // Takes only the specification and no series, so a caller can work out how much history to
    // keep before loading any data.
    vb::def(m, "get_max_lookback", {vb::arg("lookback_win")}, &pp::get_max_lookback,
            "Number of past rows a lookback specification needs.");
}
