// The four family runners and the pipeline summary string.  Each runner builds one
// pipeline (the deep runner one model over the best pipelines of a forecasting search),
// fits it on the training rows, labels and scores the scored rows and returns the family
// result that the wrapper reads row by row.
//
// "timestamps" are the time texts of the scored rows themselves: the training rows for a
// batch prediction, the test rows otherwise, the training rows followed by the test rows
// for recent and sliding predictions with contextual scoring.  The caller's frames are
// only read: the deep runner converts the time column of its own copies.
#include <algorithm>
#include <cmath>
#include <string>

#include "bind/datetimes.hpp"
#include "common.hpp"

using namespace pybind11::literals;

namespace velmora::surge_console {
namespace {

// Turns a training frame and a test frame into a dict of anomaly scores, predictions and the time
// texts that go with them. The window, relationship and reconstruction runners share one path:
// choices are settled to enum members, column names become positions, the pipeline is built and
// fitted on feature arrays, and score_and_report does the rest. The deep runner goes its own way,
// because it works on the values of the whole frame, time column included, and may wrap several
// searched pipelines in one model. In each runner the fit comes before scoring, and the array that
// was fitted is kept so that it can be passed again as the same object. Registration at the end
// binds the runners to their Python names and defaults.
py::object np() { return mod("np"); }

// The member is looked up by name at each call. The runners settle their choices first, so that
// value is a member by the time it is compared here.
bool is(py::handle value, const char* enum_name, const char* member) {
    return vb::eq(value, mod(enum_name).attr(member));
}

// True for two pairs only: SLIDING or RECENT together with CONTEXTUAL_ANOMALY. Both arguments are
// read through their name attribute, so they must already be enum members, not value texts.
bool contextual(py::handle prediction_type, py::handle scoring_method) {
    const std::string kind = py::str(prediction_type.attr("name")).cast<std::string>();
    return (kind == "SLIDING" || kind == "RECENT") && vb::is_text(scoring_method.attr("name"), "CONTEXTUAL_ANOMALY");
}

// The time texts of the scored rows.
py::object scored_strings(py::handle train_strings, py::handle test_data, py::handle time_column, bool batch,
                          bool context) {
    // Decided first, so that a batch run does not read the test frame's time column here.
    if (batch) return py::reinterpret_borrow<py::object>(train_strings);
    py::object test_strings = time_strings(test_data, time_column);
    // Training texts come first, so that a cut from the end keeps the test rows and drops the
    // oldest training rows.
    if (context) return np().attr("concatenate")(py::make_tuple(train_strings, test_strings));
    return test_strings;
}

// The data scored: None for a batch prediction, else the test array, except that a test
// frame holding the training frame's rows (the same time stamps, in the same order: the
// wrapper's Batch mode) is scored as the training array itself, the object the pipeline was
// fitted on.  A pipeline tells its training data by identity, never by values (rows equal in
// value to the training rows are new rows), and takes a copy as new rows after the training
// rows, whose first windows would join the training rows' end to their start.
py::object scoring_data(bool batch, py::handle train, py::handle test, py::handle train_data, py::handle test_data,
                        py::handle time_column) {
    if (batch) return py::none();
    // The array lengths are compared first, then the time columns with pandas equals, which counts
    // missing values in the same places as equal but wants the same dtype. The feature columns are
    // not compared.
    if (py::len(train) == py::len(test) &&
        vb::truth(train_data[time_column].attr("equals")(test_data[time_column])))
        return py::reinterpret_borrow<py::object>(train);
    return py::reinterpret_borrow<py::object>(test);
}

// Scoring method and prediction type as members (a member's value text stands for it).
void settle_choices(py::object& scoring_method, py::object& prediction_type) {
    // Both arguments are references, so the runner's own variables hold members afterwards. The
    // runners do this before anything else, because the later code reads name and value from them.
    scoring_method = require_member(scoring_method, "AnomalyScoringAlgorithmType", "scoring method");
    prediction_type = require_member(prediction_type, "AnomalyScoringPredictionType", "prediction type");
}

// Column lists given as one text are refused, not read letter by letter.
void require_column_lists(py::handle feature_columns, py::handle target_columns) {
    // Both checks run before the loop starts, and the feature message is raised first if both
    // lists are wrong. A null object means that there is nothing to report, so the test is on the
    // handle and not on the text.
    for (py::object text : {text_for_list(feature_columns, "feature columns", "feature_columns"),
                            text_for_list(target_columns, "target columns", "target_columns")})
        if (text) vb::raise(vb::exc_ValueError(), text.cast<std::string>());
}

// What a runner needs to know about the columns. The strings are the time texts of the training
// rows. The time position counts in the full training frame, while targets and features count in
// the feature sub-frame: with columns t, a, b, c, features b, c and target c, the time position is
// 0, the features are 0, 1 and the targets are 1.
struct Columns {
    py::object strings;
    py::object time_position;
    py::list targets, features;
};

// Checks the lists before using them: a text in place of a list is refused first, then targets
// reported by stray_targets, whose message becomes the ValueError. Only then are positions looked
// up.
Columns columns_of(py::handle train, py::handle feature_columns, py::handle target_columns, py::handle time_column) {
    require_column_lists(feature_columns, target_columns);
    py::object stray = stray_targets(feature_columns, target_columns);
    if (stray) vb::raise(vb::exc_ValueError(), stray.cast<std::string>());
    Columns c;
    c.strings = time_strings(train, time_column);
    // Python's list index gives the first match and raises ValueError when the name is not among
    // the columns.
    c.time_position = train.attr("columns").attr("tolist")().attr("index")(time_column);
    // Positions are taken in the sub-frame because the arrays made by array_of hold the feature
    // columns alone; positions from the full frame would point at the wrong array columns.
    py::object sub = train[feature_columns].attr("columns").attr("tolist")();
    c.targets = positions(sub, target_columns);
    c.features = positions(sub, feature_columns);
    return c;
}

// The feature sub-frames as arrays: one reshaped column for a single feature and at most
// one target (`single`), else the sub-frame's array.
py::object array_of(py::handle frame, py::handle feature_columns, bool single) {
    py::object sub = frame[feature_columns];
    // The reshape gives two dimensions with one column, so 5 rows become shape (5, 1).
    if (single) return sub.attr("values").attr("reshape")(-1, 1);
    return np().attr("array")(sub);
}

// Scoring, result keys from "run_time" to "lookback_win", then the timestamps, the
// summary and the two counts: the common tail of the window, relationship and
// reconstruction runners.
py::dict score_and_report(py::object pipeline, py::dict result, py::handle start, py::object train, py::object test,
                          py::handle train_data, py::handle test_data, py::handle time_column, py::handle strings,
                          py::handle lookback_win, py::handle scoring_method, py::handle scoring_threshold,
                          py::handle prediction_type, py::handle return_threshold, bool allow_context,
                          py::object* after_scoring = nullptr) {
    // The batch flag steers three things below: what is scored, how many rows count and which time
    // texts are used.
    const bool batch = is(prediction_type, "AnomalyScoringPredictionType", "BATCH");
    py::object scoring = scoring_data(batch, train, test, train_data, test_data, time_column);
    py::object kind = prediction_type.attr("value");
    // In a batch run the data passed is None, and the pipeline answers for the rows it was fitted
    // on. The same scoring object goes to predict and to anomaly_score, so both speak of the same
    // rows.
    py::object predictions = pipeline.attr("predict")(scoring, "prediction_type"_a = kind);
    // Set before anomaly_score so that the scores and the threshold follow the caller's choice.
    pipeline.attr("set_anomaly_scoring_params")("scoring_method"_a = scoring_method.attr("value"),
                                                "scoring_threshold"_a = scoring_threshold);
    py::object scored =
        pipeline.attr("anomaly_score")(scoring, "return_threshold"_a = return_threshold, "prediction_type"_a = kind);
    // The time runs from the runner's start through building, fitting and scoring; cutting the
    // time texts and writing the summary are not counted.
    result["run_time"] = mod("time").attr("time")() - start;
    // With return_threshold the call gives a pair, scores first and thresholds second; without it
    // the scores come alone and the dict has no anomaly_threshold key.
    if (vb::truth(return_threshold)) {
        result["anomaly_score"] = scored[py::int_(0)];
        result["anomaly_threshold"] = scored[py::int_(1)];
    } else {
        result["anomaly_score"] = scored;
    }
    result["predictions"] = predictions;
    result["lookback_win"] = lookback_win;
    // The number of scores decides how many time texts are returned, since the two are read side
    // by side.
    const long long n = static_cast<long long>(py::len(result["anomaly_score"]));
    // The relationship runner passes false for allow_context, so its time texts never include
    // training rows outside a batch run.
    const bool context = allow_context && !batch && contextual(prediction_type, scoring_method);
    const long long train_rows = static_cast<long long>(py::len(train)),
                    test_rows = static_cast<long long>(py::len(test));
    // An upper bound for the cut below. With 100 training rows, 20 test rows and contextual
    // scoring there are 120 rows; 110 scores then take the last 110 texts, leaving out the first
    // 10 training rows. Without context, 15 scores take the last 15 of the 20 test texts.
    const long long rows = batch ? train_rows : context ? train_rows + test_rows : test_rows;
    py::object texts = scored_strings(strings, test_data, time_column, batch, context);
    result["timestamps"] = last_entries(texts, std::min(n, rows));
    // The hook runs after all scoring and before the summary. It may change the pipeline's steps,
    // so nothing after this point may predict or score with it.
    if (after_scoring != nullptr) (*after_scoring)(pipeline);
    result["model_summary"] = mod("get_sklearn_str_repr")(pipeline);
    result["num_pipelines_explored"] = py::int_(1);
    result["num_pipelines_finished"] = py::int_(1);
    return result;
}

// Window runner. It is the only one that can make the data stationary before fitting, and does so
// for batch predictions alone; otherwise the arrays go to the pipeline as they were read.
py::object run_windowad(py::object train_data, py::object test_data, py::object time_column, py::object feature_columns,
                        py::object target_columns, py::object lookback_win, py::object observation_window,
                        py::object scoring_method, py::object scoring_threshold, py::object prediction_type,
                        py::object return_threshold, py::object anomaly_estimator, py::object data_stationarizer) {
    settle_choices(scoring_method, prediction_type);
    anomaly_estimator = require_member(anomaly_estimator, "WindowADAlgorithmType", "anomaly estimator");
    py::dict result;
    py::object start = mod("time").attr("time")();
    Columns c = columns_of(train_data, feature_columns, target_columns, time_column);
    // The builder is given column positions, not names, because the pipeline is fitted on plain
    // arrays.
    py::object pipeline = mod("get_windowad_anomaly_estimator")(
        "anomaly_estimator"_a = anomaly_estimator.attr("value"), "lookback_win"_a = lookback_win,
        "target_columns"_a = c.targets, "time_column"_a = c.time_position,
        "scoring_method"_a = scoring_method.attr("value"), "observation_window"_a = observation_window,
        "scoring_threshold"_a = scoring_threshold);
    pipeline.attr("lookback_win") = lookback_win;
    // One column is reshaped only when there is at most one target and at most one feature; two
    // features with one target already take the sub-frame path.
    const bool single = py::len(c.targets) < 2 && py::len(feature_columns) < 2;
    py::object train = array_of(train_data, feature_columns, single);
    py::object test = array_of(test_data, feature_columns, single);
    if (vb::truth(data_stationarizer) && is(prediction_type, "AnomalyScoringPredictionType", "BATCH")) {
        py::object ds = mod("DataStationarizer")("feature_columns"_a = c.features, "target_columns"_a = c.targets);
        // Brings a shortened array back to its row count by repeating its first row at the front:
        // 100 rows that became 99 are 100 again, so rows and time stamps stay matched. An empty
        // result has no row 0 to copy, which is why a lone test row is handled apart below.
        auto repair = [&](py::object original, py::object changed) {
            if (py::len(original) == py::len(changed)) return original;
            return np().attr("insert")(changed, 0, mod("copy").attr("copy")(changed[py::int_(0)]), "axis"_a = 0);
        };
        // Taken before train is replaced, because the difference needs the untransformed values.
        // The slice, unlike a plain index, keeps two dimensions, so the row can be joined to the
        // test array along axis 0; an empty training array gives zero rows and fails the length
        // check below.
        py::object last_train = train[vb::import_attr("builtins", "slice")(-1, py::none())];
        train = repair(train, ds.attr("fit_transform")(train, "y"_a = py::none()));
        // The test rows go through the transformer as fitted on the training rows; it is not
        // fitted again.
        py::object changed = ds.attr("transform")(test);
        // A single test row (the Stream split's default) has no difference of its own: it is
        // taken from the last training row, which the test row follows.
        if (py::len(changed) == 0 && py::len(test) == 1 && py::len(last_train) == 1)
            test = ds.attr("transform")(np().attr("concatenate")(py::make_tuple(last_train, test), "axis"_a = 0));
        else
            test = repair(test, changed);
    }
    // The fit uses the array as it stands after any transformation, and the same object is handed
    // on, so scoring_data can return the very array that was fitted.
    pipeline.attr("fit")(train);
    return score_and_report(pipeline, result, start, train, test, train_data, test_data, time_column, c.strings,
                            lookback_win, scoring_method, scoring_threshold, prediction_type, return_threshold, true);
}

// Relationship runner. It accepts IID scoring only and never counts training rows as context when
// it cuts the time texts.
py::object run_relationship(py::object train_data, py::object test_data, py::object feature_columns,
                            py::object target_columns, py::object time_column, py::object lookback_win,
                            py::object observation_window, py::object scoring_method, py::object scoring_threshold,
                            py::object prediction_type, py::object return_threshold, py::object anomaly_estimator) {
    settle_choices(scoring_method, prediction_type);
    // A wrong scoring method is answered with an error dict instead of an exception, before any
    // column is read or pipeline built. Callers must therefore look at the returned dict before
    // they use its scores.
    if (!is(scoring_method, "AnomalyScoringAlgorithmType", "IID"))
        return error_dict(py::str("RelationshipAD requires Anomaly Scoring Method to be IID"));
    anomaly_estimator = require_member(anomaly_estimator, "RelationshipADAlgorithmType", "anomaly estimator");
    py::dict result;
    py::object start = mod("time").attr("time")();
    Columns c = columns_of(train_data, feature_columns, target_columns, time_column);
    // The feature names go in as the caller gave them, while targets and time are already
    // positions; the names are replaced by positions before the fit.
    py::object pipeline = mod("get_relationshipad_anomaly_estimator")(
        "feature_columns"_a = feature_columns, "anomaly_estimator"_a = anomaly_estimator.attr("value"),
        "lookback_win"_a = lookback_win, "target_columns"_a = c.targets, "time_column"_a = c.time_position,
        "scoring_method"_a = scoring_method.attr("value"), "observation_window"_a = observation_window,
        "scoring_threshold"_a = scoring_threshold);
    pipeline.attr("lookback_win") = lookback_win;
    // The same condition as in the window runner, written the other way round.
    const bool single = !(py::len(c.targets) > 1 || py::len(feature_columns) > 1);
    py::object train = array_of(train_data, feature_columns, single);
    py::object test = array_of(test_data, feature_columns, single);
    // The arrays carry no column names, so the first step and the pipeline itself must hold
    // positions. Each step is a pair of name and object, hence index 1. This has to happen before
    // fit.
    py::tuple(pipeline.attr("steps")[py::int_(0)])[1].attr("feature_columns") = c.features;
    pipeline.attr("feature_columns") = c.features;
    pipeline.attr("fit")(train);
    return score_and_report(pipeline, result, start, train, test, train_data, test_data, time_column, c.strings,
                            lookback_win, scoring_method, scoring_threshold, prediction_type, return_threshold, false);
}

// Reconstruction runner. Unlike the relationship runner it passes feature positions to the builder
// from the start, and it gives score_and_report a hook that rewrites one step for the summary.
py::object run_reconstruct(py::object train_data, py::object test_data, py::object feature_columns,
                           py::object target_columns, py::object time_column, py::object lookback_win,
                           py::object observation_window, py::object scoring_method, py::object scoring_threshold,
                           py::object prediction_type, py::object return_threshold, py::object anomaly_estimator) {
    settle_choices(scoring_method, prediction_type);
    anomaly_estimator = require_member(anomaly_estimator, "ReconstructADAlgorithmType", "anomaly estimator");
    py::dict result;
    py::object start = mod("time").attr("time")();
    Columns c = columns_of(train_data, feature_columns, target_columns, time_column);
    py::object pipeline = mod("get_reconstructad_anomaly_estimator")(
        "feature_columns"_a = c.features, "anomaly_estimator"_a = anomaly_estimator.attr("value"),
        "lookback_win"_a = lookback_win, "target_columns"_a = c.targets, "time_column"_a = c.time_position,
        "scoring_method"_a = scoring_method.attr("value"), "observation_window"_a = observation_window,
        "scoring_threshold"_a = scoring_threshold, "store_lookback_history"_a = true);
    pipeline.attr("lookback_win") = lookback_win;
    const bool single = !(py::len(c.targets) > 1 || py::len(feature_columns) > 1);
    py::object train = array_of(train_data, feature_columns, single);
    py::object test = array_of(test_data, feature_columns, single);
    py::object steps = pipeline.attr("steps");
    py::object last = py::tuple(steps[py::int_(-1)])[1];
    // Only pipelines that end in a covariate_rebuild step get the feature positions set on their
    // first step and on the pipeline. It must be done before fit.
    if (py::isinstance(last, mod("covariate_rebuild"))) {
        py::tuple(steps[py::int_(0)])[1].attr("feature_columns") = c.features;
        pipeline.attr("feature_columns") = c.features;
    }
    // Only the CNN estimator has its fitting errors reworded; errors from the others reach the
    // caller unchanged.
    if (is(anomaly_estimator, "ReconstructADAlgorithmType", "CNN")) {
        try {
            pipeline.attr("fit")(train);
        } catch (py::error_already_set& e) {
            // Python's KeyboardInterrupt and SystemExit do not derive from Exception, so they pass
            // through and an interrupted fit still stops. Any other error is raised again with the
            // lookback message, whatever its cause was.
            if (!e.matches(PyExc_Exception)) throw;
            vb::raise_during(e, vb::exc_Exception(), py::str("Lookback window not compatible with input dim of CNN"));
        }
    } else {
        pipeline.attr("fit")(train);
    }
    // Puts the text of the second step's object in its place, so the summary shows that text. The
    // list of steps is changed in place and the object can no longer be run from it, so this is
    // handed over as the hook that runs after scoring. The pipeline needs at least two steps.
    py::object replace_second = py::cpp_function([](py::object p) {
        py::object s = p.attr("steps");
        py::tuple second = s[py::int_(1)];
        s[py::int_(1)] = py::make_tuple(second[0], py::str(second[1]));
    });
    return score_and_report(pipeline, result, start, train, test, train_data, test_data, time_column, c.strings,
                            lookback_win, scoring_method, scoring_threshold, prediction_type, return_threshold, true,
                            &replace_second);
}

// Deep runner. A forecasting search proposes pipelines, the best are wrapped as prediction-error
// detectors, and one of them or a group is fitted and scored. It does not use columns_of or
// score_and_report, because its positions count in the full frame and its thresholds are always
// returned.
py::object run_deepad(py::object train_data, py::object test_data, py::object feature_columns,
                      py::object target_columns, py::object time_column, py::object lookback_win,
                      py::object num_estimators, py::object total_execution_time, py::object, py::object execution_type,
                      py::object dag_type, py::object observation_window, py::object scoring_method,
                      py::object scoring_threshold, py::object anomaly_prediction_type, py::object n_jobs) {
    settle_choices(scoring_method, anomaly_prediction_type);
    // Checked here because this runner does not go through columns_of, which does it for the
    // others.
    require_column_lists(feature_columns, target_columns);
    // The search would read a text letter by letter: a DAG given by name is its member.
    if (names_a_member(dag_type)) dag_type = require_member(dag_type, "TSPDAGType", "DAG type");
    py::dict result;
    py::object start = mod("time").attr("time")();
    // The texts are read from the caller's frames, before the time columns of the copies turn into
    // numbers.
    py::object strings = time_strings(train_data, time_column);
    py::object test_strings = time_strings(test_data, time_column);
    // The caller's frames stay as they were: the time column is made numeric on copies,
    // date-times as nanoseconds since 1970 whatever their unit (pandas 3 reads text as
    // microseconds; a user's column may be in seconds) or backing (pyarrow time stamps).
    auto numeric_time = [&](py::handle frame) {
        py::object copy = frame.attr("copy")();
        py::object column = copy[time_column];
        if (vb::is_datetime_column(column)) {
            py::object held = copy;  // a second reference: pandas takes a frame held once for a temporary
            held[time_column] = vb::numpy_datetimes(column).attr("dt").attr("as_unit")("ns");
        }
        // The column goes to int64 first and then to float64. Date-times become nanosecond counts,
        // so 1970-01-02 gives 86400000000000; a fractional number loses its fraction, so 12.7
        // becomes 12.0. Present-day nanosecond counts are beyond the exact range of float64 and
        // are kept in steps of 256 nanoseconds.
        py::dict to_int, to_float;
        to_int[time_column] = "int64";
        to_float[time_column] = "float64";
        return copy.attr("astype")(to_int).attr("astype")(to_float);
    };
    py::object train_frame = numeric_time(train_data), test_frame = numeric_time(test_data);
    py::object columns = train_frame.attr("columns").attr("tolist")();
    py::object time_position = columns.attr("index")(time_column);
    // Positions count in the full frame, time column included, because the arrays below hold all
    // columns. With columns t, a, b and feature b the position is 2, not 0.
    py::list features = positions(columns, feature_columns), targets = positions(columns, target_columns);
    py::object train = train_frame.attr("values"), test = test_frame.attr("values");
    // The search sees the training rows only. It looks one step ahead, as do the detectors built
    // from its pipelines, so the two pred_win values must stay equal.
    py::tuple found = mod("generate_tsp_models")(
        "X"_a = train, "feature_columns"_a = features, "target_columns"_a = targets, "lookback_win"_a = lookback_win,
        "pred_win"_a = 1, "dag_type"_a = dag_type, "total_execution_time"_a = total_execution_time,
        "execution_type"_a = execution_type, "store_lookback_history"_a = true, "num_estimators"_a = num_estimators,
        "n_jobs"_a = n_jobs);
    if (py::len(found) != 2) vb::raise(vb::exc_ValueError(), "the forecasting search must return two sequences");
    py::list ranked, names, finished;
    // The first sequence holds the usable pipelines, and their order matters: the code below takes
    // them from the front.
    for (py::handle entry : found[0]) ranked.append(entry[py::int_(0)]);
    for (py::handle entry : found[1]) {
        names.append(entry[py::int_(0)]);
        // The second sequence counts the pipelines tried. One whose score is NaN is explored but
        // not finished, so 10 entries with 3 NaN scores report 10 and 7.
        if (!std::isnan(vb::to_real(entry[py::int_(1)]))) finished.append(entry[py::int_(0)]);
    }
    // Without this stop, ranked[0] below would fail with an index error that says nothing about
    // the time limit.
    if (py::len(ranked) == 0)
        vb::raise(vb::exc_ValueError(),
                  "The forecasting search finished no pipeline within the total execution time of " +
                      py::str(total_execution_time).cast<std::string>() +
                      " seconds: allow it more time and try again.");
    py::object method_value = scoring_method.attr("value");
    // Wraps the steps of one found pipeline in a PredAD with the caller's window and scoring
    // settings. Feature and target positions are the same for each member, since they are all
    // fitted on the same array.
    auto member = [&](py::handle pipeline) {
        return mod("PredAD")("steps"_a = pipeline.attr("steps"), "lookback_win"_a = lookback_win,
                             "feature_columns"_a = features, "target_columns"_a = targets, "time_column"_a = py::none(),
                             "store_lookback_history"_a = true, "pred_win"_a = 1,
                             "observation_window"_a = observation_window, "scoring_method"_a = method_value,
                             "scoring_threshold"_a = scoring_threshold);
    };
    // A request for exactly one estimator gives a plain PredAD. A larger request that finds only
    // one pipeline still builds a DeepAD, with a single member.
    const bool single = vb::eq(num_estimators, py::int_(1));
    py::object model;
    if (single) {
        model = member(ranked[0]);
    } else {
        // The smaller of the two counts: 4 asked and 2 found gives 2, while 4 asked and 6 found
        // gives the first 4.
        const long long k = vb::lt(py::int_(py::len(ranked)), num_estimators) ? static_cast<long long>(py::len(ranked))
                                                                              : vb::to_index(num_estimators);
        py::list members;
        for (long long i = 0; i < k; ++i) members.append(member(ranked[static_cast<std::size_t>(i)]));
        model = mod("DeepAD")("steps"_a = members, "observation_window"_a = observation_window,
                              "scoring_method"_a = method_value, "scoring_threshold"_a = scoring_threshold);
    }
    // Fitted on the same array object that scoring_data may return, so a test frame with the
    // training time stamps is scored as training data.
    model.attr("fit")(train);
    const bool batch = is(anomaly_prediction_type, "AnomalyScoringPredictionType", "BATCH");
    py::object scoring = scoring_data(batch, train, test, train_data, test_data, time_column);
    py::object kind = anomaly_prediction_type.attr("value");
    py::object predictions = model.attr("predict")(scoring, "prediction_type"_a = kind);
    // The threshold is always asked for, so a pair is expected; the length check below turns any
    // other size into a clear error.
    py::tuple scored =
        model.attr("anomaly_score")("X"_a = scoring, "prediction_type"_a = kind, "return_threshold"_a = true);
    if (py::len(scored) != 2) vb::raise(vb::exc_ValueError(), "anomaly_score must return scores and thresholds");
    const long long n = static_cast<long long>(py::len(scored[0]));
    const bool context = !batch && contextual(anomaly_prediction_type, scoring_method);
    // The same choice as in scored_strings, made from texts that were already read at the start.
    py::object texts = batch     ? strings
                       : context ? np().attr("concatenate")(py::make_tuple(strings, test_strings))
                                 : test_strings;
    (void)time_position;
    // Cut from the end like in the shared tail: 15 scores over 20 test rows get the last 15 texts.
    // The minimum keeps the cut within the texts there are.
    result["timestamps"] = last_entries(texts, std::min<long long>(n, static_cast<long long>(py::len(texts))));
    // For a group only the first member is described, which comes from the first ranked pipeline;
    // the other members do not appear in the summary.
    result["model_summary"] = mod("get_sklearn_str_repr")(single ? model : model.attr("steps")[py::int_(0)]);
    // Taken after the summary is written, so here the time includes the search, the fit, the
    // scoring and the summary.
    result["run_time"] = mod("time").attr("time")() - start;
    result["anomaly_score"] = scored[0];
    result["anomaly_threshold"] = scored[1];
    result["predictions"] = predictions;
    result["lookback_win"] = lookback_win;
    result["num_pipelines_explored"] = py::int_(py::len(names));
    result["num_pipelines_finished"] = py::int_(py::len(finished));
    return result;
}

// Joins the text of each step with a comma after it, the last one included, so a single
// StandardScaler step named scale gives [('scale',StandardScaler()),] and no steps give [].
py::object str_repr(py::object sk_pipeline) {
    std::string text = "[";
    for (py::handle step : sk_pipeline.attr("steps")) text += py::str(step).cast<std::string>() + ",";
    text += "]";
    std::string out;
    // Blanks inside quoted names or parameters go too, so the result is for display and cannot be
    // read back reliably. Working byte by byte does not harm other UTF-8 text, since the bytes of
    // its longer characters never equal these three.
    for (char ch : text)
        if (ch != '\n' && ch != '\t' && ch != ' ') out += ch;
    return py::str(out);
}

}  // namespace

// The default members are looked up once, while the module is being registered, so the types
// module must be importable at that moment and must hold each member named below.
void register_runners(py::module_& m) {
    py::object types = py::module_::import("velmora.deps.zarn.time_series.utils.types");
    auto member = [&](const char* e, const char* name) { return types.attr(e).attr(name); };
    vb::def(m, "get_sklearn_str_repr", {vb::arg("sk_pipeline")}, &str_repr,
            "The pipeline's steps on one line, every blank, tab and line break removed.");
    // The argument list follows the parameter order of run_deepad; a change to one must be made in
    // the other, or positional values land in the wrong parameter.
    vb::def(m, "run_timeseries_deepad",
            {vb::arg("train_data"), vb::arg("test_data"), vb::arg("feature_columns"), vb::arg("target_columns"),
             vb::arg("time_column"), vb::arg("lookback_win", py::none()), vb::arg("num_estimators", 4),
             vb::arg("total_execution_time", 240), vb::arg("execution_time_per_pipeline", -1),
             vb::arg("execution_type", "single_node_random_search"),
             vb::arg("dag_type", py::object(member("TSPDAGType", "BENCHMARK_ML"))), vb::arg("observation_window", 10),
             vb::arg("scoring_method", py::object(member("AnomalyScoringAlgorithmType", "CHISQUARE"))),
             vb::arg("scoring_threshold", 10),
             vb::arg("anomaly_prediction_type", py::object(member("AnomalyScoringPredictionType", "RECENT"))),
             vb::arg("n_jobs", 4)},
            &run_deepad, "Prediction-error anomaly detection over the best pipelines of a forecasting search.");
    // Here time_column stands third, before the feature and target lists, while the other three
    // runners take it fifth. Positional calls cannot be moved from one runner to another.
    vb::def(m, "run_timeseries_windowad",
            {vb::arg("train_data"), vb::arg("test_data"), vb::arg("time_column"), vb::arg("feature_columns"),
             vb::arg("target_columns"), vb::arg("lookback_win", py::none()), vb::arg("observation_window", 10),
             vb::arg("scoring_method", py::object(member("AnomalyScoringAlgorithmType", "CHISQUARE"))),
             vb::arg("scoring_threshold", 10),
             vb::arg("prediction_type", py::object(member("AnomalyScoringPredictionType", "RECENT"))),
             vb::arg("return_threshold", true),
             vb::arg("anomaly_estimator", py::object(member("WindowADAlgorithmType", "ISOLATION_FOREST"))),
             vb::arg("data_stationarizer", true)},
            &run_windowad, "Window-based anomaly detection.");
    // The default scoring method comes from the shared family table. It has to stay IID, since
    // with any other a call that leaves scoring_method out would get the error dict.
    vb::def(m, "run_timeseries_relationshipAD",
            {vb::arg("train_data"), vb::arg("test_data"), vb::arg("feature_columns"), vb::arg("target_columns"),
             vb::arg("time_column", py::none()), vb::arg("lookback_win", py::none()), vb::arg("observation_window", 10),
             vb::arg("scoring_method", py::object(member("AnomalyScoringAlgorithmType", kFamilyDefaults[1].scoring))),
             vb::arg("scoring_threshold", 10),
             vb::arg("prediction_type", py::object(member("AnomalyScoringPredictionType", "RECENT"))),
             vb::arg("return_threshold", true),
             vb::arg("anomaly_estimator",
                     py::object(member(kFamilyDefaults[1].estimators, kFamilyDefaults[1].estimator)))},
            &run_relationship, "Relationship-based anomaly detection (IID scoring only).");
    // The default estimator and its enum both come from the same row of the family table, so they
    // change together; the scoring default is set here.
    vb::def(m, "run_timeseries_reconstructAD",
            {vb::arg("train_data"), vb::arg("test_data"), vb::arg("feature_columns"), vb::arg("target_columns"),
             vb::arg("time_column", py::none()), vb::arg("lookback_win", py::none()), vb::arg("observation_window", 10),
             vb::arg("scoring_method", py::object(member("AnomalyScoringAlgorithmType", "CHISQUARE"))),
             vb::arg("scoring_threshold", 10),
             vb::arg("prediction_type", py::object(member("AnomalyScoringPredictionType", "RECENT"))),
             vb::arg("return_threshold", true),
             vb::arg("anomaly_estimator",
                     py::object(member(kFamilyDefaults[2].estimators, kFamilyDefaults[2].estimator)))},
            &run_reconstruct, "Reconstruction anomaly detection.");
}

}  // namespace velmora::surge_console
