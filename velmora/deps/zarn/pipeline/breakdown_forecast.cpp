// velmora.deps.zarn.pipeline.breakdown_forecast: BreakdownForecastPipeline, a path search
// for predicting equipment failures from a sensor table (asset, time, sensor readings)
// and a failure table (asset, failure time, failure type).  Its graph has two stages:
// feature steps (a generator, or a FeatureUnion of several) and model builders.  For
// every path the two tables become one labelled table (the BFP table: failure targets
// outer-joined with the path's features on asset and time, incomplete rows dropped),
// split into X and y, and the path's model builder is cross-validated on them; the best
// path wins.
#include <string>

#include "bind/chained.hpp"
#include "bind/choices.hpp"
#include "bind/datetimes.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::breakdown_forecast {

// Has to be set before a pipeline is made or run: base() and execute look up PathSweeper and
// logger through it when they are called.
vb::ModuleRef this_module;

namespace {

// Refused before a search selected a path, naming the method the caller called.
void require_selection(py::object self, const char* method) {
    if (self.attr("best_estimator").is_none())
        vb::raise(vb::exc_Exception(), std::string("Execute the pipeline before calling '") + method + "' method.");
}

py::object pd() { return vb::import("pandas"); }

// table with column `name` set to `values`, as a new table (assign: no chained assignment).
py::object with_column(py::object table, py::object name, py::object values) {
    // The column name travels as a keyword argument, so it has to be a string; a column named by a
    // number cannot be set this way.
    py::dict kw;
    kw[name] = values;
    return table.attr("assign")(**kw);
}

py::object base() { return this_module.get("PathSweeper"); }

std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Stores the settings as given, without a check: the time spans are examined by check_time_spans
// and the column names by check_column_names once a run starts. A setting changed on the object
// between runs is therefore picked up by the next run, but not by feature generators that
// set_stages has already filled.
py::object init(py::object self, py::object asset_id_column, py::object sensor_feature_columns,
                py::object failure_type_column, py::object sensor_datetime_column, py::object failure_datetime_column,
                py::object failure_detection_window, py::object sensor_datetime_format,
                py::object failure_datetime_format, py::object prediction_interval) {
    // Runs before the assignments so that it cannot overwrite them. scoring, best_estimator,
    // best_score, paths and _zarngraph are used further down but not set here, so the base class
    // has to provide them.
    base().attr("__init__")(self);
    self.attr("asset_id_column") = asset_id_column;
    self.attr("sensor_feature_columns") = sensor_feature_columns;
    self.attr("failure_type_column") = failure_type_column;
    self.attr("sensor_datetime_column") = sensor_datetime_column;
    self.attr("failure_datetime_column") = failure_datetime_column;
    self.attr("failure_detection_window") = failure_detection_window;
    self.attr("sensor_datetime_format") = sensor_datetime_format;
    self.attr("failure_datetime_format") = failure_datetime_format;
    self.attr("prediction_interval") = prediction_interval;
    // None marks a stage that is not set yet; check_pipeline_stages tests for it. In the same way,
    // a cv of None makes execute choose the default cross-validation.
    self.attr("feature_generators") = py::none();
    self.attr("model_builders") = py::none();
    self.attr("cv") = py::none();
    // Filled by prepare_tables with the sensor table's column names; engineered_table uses them to
    // name the columns of a bare array.
    self.attr("_X_names") = py::none();
    return py::none();
}

// ------------------------------------------------------------ tables

py::object preprocess(py::object table, py::object asset, py::object when, py::object format, const char* setting) {
    // Rows count as duplicates when asset and time agree, whatever the other columns hold, and
    // pandas keeps the first of them. The times are compared as given, before parsing.
    // drop_duplicates returns a new table, so the caller's stays unchanged.
    py::list subset;
    subset.append(asset);
    subset.append(when);
    py::object out = table.attr("drop_duplicates")(py::arg("subset") = subset);
    // Without a format, text is read as ISO 8601, as the label helpers read it: pandas'
    // guess would read "05/01/2020" as the first of May without a word.
    py::object parsed =
        vb::to_datetime_in_format(out[when], format, [&](py::error_already_set& e, const std::string& reason) {
            vb::raise_from(e, vb::exc_ValueError(),
                           "the time column " + py::repr(when).cast<std::string>() + " does not match " + setting +
                               "=" + py::repr(format).cast<std::string>() +
                               (format.is_none() ? " (text read as ISO 8601)" : "") + ": " + reason);
        });
    return with_column(out, when, parsed);
}

py::object preprocess_sensor_table(py::object self, py::object table) {
    return preprocess(table, self.attr("asset_id_column"), self.attr("sensor_datetime_column"),
                      self.attr("sensor_datetime_format"), "sensor_datetime_format");
}

// The failure table deduplicated, its time parsed.  A failure without an asset, a time or
// a type is refused by row (generate_failure_targets names it); a missing value in any
// other column (a remark, a cost) keeps the row: dropping it would label the points
// before that failure "none", as if the asset had not failed.
py::object preprocess_failure_table(py::object self, py::object table) {
    return preprocess(table, self.attr("asset_id_column"), self.attr("failure_datetime_column"),
                      self.attr("failure_datetime_format"), "failure_datetime_format");
}

// The resulting table of prediction points is the backbone of a run: failure labels are attached
// to it, and features are later merged onto it by asset and time.
py::object prepare_base_prediction_table(py::object self, py::object sensor_table) {
    py::object fn = vb::import_from("velmora.deps.zarn.failure_prediction.preprocessing", "generate_key_col");
    return fn(sensor_table, self.attr("sensor_datetime_column"), self.attr("asset_id_column"),
              self.attr("prediction_interval"));
}

py::object prepare_failure_prediction_table(py::object self, py::object failure_table, py::object keys) {
    py::object fn = vb::import_from("velmora.deps.zarn.failure_prediction.preprocessing", "generate_failure_targets");
    return fn(failure_table, keys, self.attr("failure_detection_window"), self.attr("asset_id_column"),
              self.attr("failure_datetime_column"), self.attr("failure_type_column"));
}

py::object check_dataframe_instance(py::object, py::object X) {
    // Subclasses of DataFrame pass as well. engineered_table relies on the exception raised here
    // to find out that it was handed a bare array.
    if (!py::isinstance(X, pd().attr("DataFrame")))
        vb::raise(vb::exc_Exception(), "Input Data is not a pandas dataframe");
    return py::none();
}

// The first of `wanted` that the table lacks is refused with its name and the columns the
// table has (ValueError, one message).
void require_columns(py::object table, py::iterable wanted, const char* text, const char* role) {
    // `wanted` is walked item by item, so sensor_feature_columns has to be a list or another
    // collection of names; a single string would be taken letter by letter.
    py::object columns = table.attr("columns");
    for (py::handle name : wanted)
        if (!vb::contains(columns, name))
            vb::raise(vb::exc_ValueError(), std::string(text) + py::repr(name).cast<std::string>() + ": the " + role +
                                                " has the columns " +
                                                py::repr(columns.attr("tolist")()).cast<std::string>());
}

// Has to run before the preprocessing, which indexes the tables by these columns. The first
// missing name stops the check, in the order sensor features, sensor keys, failure keys.
py::object check_column_names(py::object self, py::object sensor_table, py::object failure_table) {
    const char* sensor_text = "Sensor table is missing a column name - ";
    require_columns(sensor_table, self.attr("sensor_feature_columns"), sensor_text, "sensor table");
    require_columns(sensor_table, py::make_tuple(self.attr("asset_id_column"), self.attr("sensor_datetime_column")),
                    sensor_text, "sensor table");
    require_columns(failure_table, py::make_tuple(self.attr("asset_id_column"), self.attr("failure_datetime_column")),
                    "Failure table is missing a column name - ", "failure table");
    return py::none();
}

// Header of one feature name: the asset or time key, else the name itself.
std::string header_of(const std::string& name) {
    // Looks at the segment between the first and the second "__" only. "gen__asset_id__0" has the
    // segment "asset_id" and becomes "asset_id"; "gen__event_datetime" becomes "datetime";
    // "gen__temp__mean" has the segment "temp" and keeps its full name. A name without "__" is
    // returned as it is, so a plain "asset_id" is already right.
    const auto at = name.find("__");
    if (at == std::string::npos) return name;
    const auto end = name.find("__", at + 2);
    const std::string part = name.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    if (contains(part, "asset_id")) return "asset_id";
    if (contains(part, "datetime")) return "datetime";
    return name;
}

// The output column names of a fitted feature step: its get_feature_names where it has
// one (the generators' own protocol), else, for a FeatureUnion, each part's names behind
// "<pair name>__", else its get_feature_names_out (scikit-learn's name since 1.2).
py::list feature_names(py::object step) {
    py::list out;
    // The order of the three cases matters. A FeatureUnion's own get_feature_names_out asks each
    // part for that method, which a generator offering only get_feature_names lacks, so the union
    // is taken apart here before that last case is tried.
    if (vb::hasattr(step, "get_feature_names")) {
        for (py::handle name : step.attr("get_feature_names")()) out.append(name);
        return out;
    }
    if (py::isinstance(step, vb::import_attr("sklearn.pipeline", "FeatureUnion"))) {
        for (py::handle pair : step.attr("transformer_list")) {
            py::object part = pair[py::int_(1)];
            // A dropped part contributes no columns to the union's output, so naming it would
            // shift every later name against its values.
            if (vb::is_text(part, "drop")) continue;
            const std::string prefix = text_of(pair[py::int_(0)]) + "__";
            // The call on the part is recursive, so nested unions collect one prefix per level. A
            // part "a" with the column "datetime" gives "a__datetime", which header_of reduces to
            // "datetime" again.
            for (py::handle name : feature_names(part)) out.append(py::str(prefix + text_of(name)));
        }
        return out;
    }
    for (py::handle name : step.attr("get_feature_names_out")()) out.append(name);
    return out;
}

py::object special_transforms(py::object self, py::object transformation, py::object sensor_table,
                              py::object target_table) {
    // The names are read after fit_transform because a step may know its output columns only once
    // fitted. The transformation is fitted in place, and the same object is returned beside the
    // table so that fit can store it.
    py::object values = transformation.attr("fit_transform")(sensor_table, target_table);
    py::list headers;
    for (py::handle name : feature_names(transformation)) headers.append(header_of(py::str(name).cast<std::string>()));
    // There has to be one header per output column, in the same order; pandas refuses an array
    // whose width differs from the number of names.
    py::object features = pd().attr("DataFrame")(values, py::arg("columns") = headers);
    // Each generator of a union brings its own key columns, so "asset_id" and "datetime" can occur
    // several times. The first of each name is kept: asset_id, datetime, a__x, asset_id, datetime,
    // b__y becomes asset_id, datetime, a__x, b__y. The surviving keys then speak for the whole
    // row, so the generators of a union have to return their rows in the same order.
    features = features.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                   features.attr("columns").attr("duplicated")().attr("__invert__")())];
    // Stacking a union's outputs can leave the times as plain objects or text; they are parsed
    // again so that the merge compares datetimes with datetimes.
    features = with_column(features, py::str("datetime"),
                           pd().attr("to_datetime")(features["datetime"], py::arg("format") = "%Y-%m-%d %H:%M:%S"));
    py::list keys;
    keys.append("asset_id");
    keys.append("datetime");
    // The outer join keeps points without features and features without a point, each with missing
    // values on the other side. They are removed by dropna below, and counting them first is what
    // makes the size comparison meaningful.
    py::object merged = target_table.attr("merge")(features, py::arg("on") = keys, py::arg("how") = "outer");
    py::list relabelled;
    for (py::handle col : merged.attr("columns")) {
        // Puts the caller's column names back in place of the working names, which get_X_y depends
        // on. The test is by containment and in this order, so a feature whose name contains one
        // of the three texts is renamed too; feature names have to stay clear of them.
        const std::string name = py::str(col).cast<std::string>();
        if (contains(name, "asset_id"))
            relabelled.append(self.attr("asset_id_column"));
        else if (contains(name, "datetime"))
            relabelled.append(self.attr("sensor_datetime_column"));
        else if (contains(name, "target_label"))
            relabelled.append(self.attr("failure_type_column"));
        else
            relabelled.append(col);
    }
    merged.attr("columns") = relabelled;
    const auto before = py::len(merged);
    // A table without rows has nothing to learn from: say so rather than divide by zero.
    if (before == 0)
        vb::raise(vb::exc_ValueError(),
                  "The merged sensor and failure table has no rows: no feature row matches a prediction point.");
    py::object np = vb::import("numpy");
    py::list infinities;
    infinities.append(np.attr("inf"));
    infinities.append(-np.attr("inf"));
    // Infinite values become missing first, so that dropna removes their rows together with the
    // incomplete ones. One missing value in any column is enough to lose a row.
    merged = merged.attr("mask")(merged.attr("isin")(infinities)).attr("dropna")();
    const auto after = py::len(merged);
    // Only a notice, the run goes on: 55 rows left of 100 give 0.55 and print it, while 60 of 100
    // do not, as the limit itself passes.
    if (static_cast<double>(after) * 1.0 / static_cast<double>(before) < 0.6)
        py::print("size is reduced significantly");
    return py::make_tuple(merged, transformation);
}

// Python's list.remove raises a ValueError when the name is not there, so a table without one of
// the expected columns fails here rather than passing on a wrong feature set.
void remove_first(py::list& names, py::object name) { names.attr("remove")(name); }

py::object get_X_y(py::object self, py::object table, py::object include_groups) {
    // By default X loses the asset and time columns as well as the label, so a model does not
    // learn from the keys. With include_groups they stay in X; the label is taken out either way.
    py::list features(table.attr("columns").attr("tolist")());
    remove_first(features, self.attr("failure_type_column"));
    if (!vb::truth(include_groups)) {
        remove_first(features, self.attr("asset_id_column"));
        remove_first(features, self.attr("sensor_datetime_column"));
    }
    return py::make_tuple(table[features], table[self.attr("failure_type_column")]);
}

// ------------------------------------------------------------ stages and plans

const char* const kSettings[] = {"asset_id_column", "sensor_feature_columns", "sensor_datetime_column",
                                 "sensor_datetime_format"};

// A generator that lacks part of the protocol is refused with all of it named, before the
// stages change (rather than an attribute error from deep inside set_stages or execute).
void check_generator(py::handle name, py::handle generator, bool in_union) {
    // Collects every missing part before raising, so that a generator can be completed in one go
    // instead of one error at a time.
    std::string missing;
    auto lacks = [&](const char* what) {
        if (!missing.empty()) missing += ", ";
        missing += what;
    };
    for (const char* setting : kSettings)
        if (!vb::hasattr(generator, setting)) lacks(setting);
    for (const char* method : {"_update_param", "fit_transform"})
        if (!vb::hasattr(generator, method)) lacks(method);
    if (!vb::hasattr(generator, "get_feature_names") && !vb::hasattr(generator, "get_feature_names_out"))
        lacks("get_feature_names");
    // scikit-learn's FeatureUnion asks each of its parts for transform as well
    if (in_union && !vb::hasattr(generator, "transform")) lacks("transform (asked by FeatureUnion)");
    if (missing.empty()) return;
    vb::raise(vb::exc_TypeError(),
              "feature generator '" + text_of(name) + "' (" + vb::class_name(generator) +
                  ") is not a feature generator of BreakdownForecastPipeline; it lacks " + missing +
                  ". A feature generator offers the four settings asset_id_column, sensor_feature_columns, "
                  "sensor_datetime_column and sensor_datetime_format (None until the pipeline fills them), "
                  "and the two methods _update_param(name, value), which sets one of them, and "
                  "fit_transform(sensor_table, failure_targets), whose columns get_feature_names() (or "
                  "get_feature_names_out()) names, among them \"asset_id\" and \"datetime\"");
}

py::object auto_set_params(py::object self, py::object generators) {
    // The expected shape is a list of entries, each a list of pairs: [[("a", g1)], [("a", g1),
    // ("b", g2)]] describes one plain step and one union. All entries are checked before anything
    // is copied or filled.
    for (py::handle entry : generators)
        for (py::handle pair : entry) {
            if (!(py::isinstance<py::tuple>(pair) || py::isinstance<py::list>(pair)) || py::len(pair) != 2)
                vb::raise(vb::exc_TypeError(),
                          "each entry of feature_generators is a list of (name, generator) pairs; got " +
                              text_of(py::repr(pair)) + " inside the entry " + text_of(py::repr(entry)));
            check_generator(pair[py::int_(0)], pair[py::int_(1)], py::len(entry) > 1);
        }
    // The settings are filled into a copy, so the caller's generators keep their None values and
    // can serve another pipeline. The whole list is copied in one call, so a generator that stands
    // in two entries is still one shared object in the copy.
    py::object copy = vb::import_attr("copy", "deepcopy")(generators);
    for (py::handle entry : copy)
        for (py::handle pair : entry) {
            py::object generator = pair[py::int_(1)];
            // Only empty settings are filled (None, an empty string, an empty list); a value the
            // caller gave a generator wins over the pipeline's.
            for (const char* setting : kSettings)
                if (!vb::truth(generator.attr(setting))) generator.attr("_update_param")(setting, self.attr(setting));
        }
    return copy;
}

py::object set_stages(py::object self, py::object feature_generators, py::object model_builders) {
    // Called through the Python attribute, so an override in a subclass takes effect. It also
    // raises before any stage is changed, which leaves the earlier stages in place when a
    // generator is refused.
    py::object copy = self.attr("_auto_set_param_for_feature_extractor")(feature_generators);
    py::list steps;
    for (py::handle entry : copy) {
        // An entry of several generators becomes one step named after all of them: "a" and "b"
        // give ("a+b", FeatureUnion). An entry of one is used as the pair it already is, so every
        // step has its name at 0 and its transformer at 1, the shape execute and fit read. An
        // empty entry fails at the index 0 below.
        if (py::len(entry) > 1) {
            std::string joined;
            for (py::handle pair : entry) {
                if (!joined.empty()) joined += "+";
                joined += py::str(pair[py::int_(0)]).cast<std::string>();
            }
            steps.append(py::make_tuple(
                joined, vb::import_attr("sklearn.pipeline", "FeatureUnion")(py::arg("transformer_list") = entry)));
        } else {
            steps.append(entry[py::int_(0)]);
        }
    }
    self.attr("feature_generators") = steps;
    self.attr("model_builders") = model_builders;
    py::list stages;
    // The order of the stages fixes the order within a path: execute reads the feature step at
    // position 0 and the model step at position 1.
    stages.append(steps);
    stages.append(model_builders);
    self.attr("_zarngraph").attr("set_stages")(stages);
    return py::none();
}

py::object check_pipeline_stages(py::object self) {
    if (self.attr("feature_generators").is_none()) vb::raise(vb::exc_Exception(), "Feature Generators are not set");
    if (self.attr("model_builders").is_none()) vb::raise(vb::exc_Exception(), "Models Builders are not set");
    return py::none();
}

// A cross-validation type that names no plan ("Wrong selection"), with the value and the
// types there are.
[[noreturn]] void wrong_selection(py::handle cv) {
    vb::raise(vb::exc_ValueError(), "Wrong selection: cross-validation type " + py::repr(cv).cast<std::string>() +
                                        "; set_cross_validation takes \"asset\" (folds grouped by asset) or \"iid\" "
                                        "(cv_fold passed to the model builder); \"time\" is not implemented yet");
}

py::object set_cross_validation(py::object self, py::object cv_type, py::object cv_fold) {
    // Refused here rather than after the tables of a run were prepared.
    if (!vb::is_text(cv_type, "asset") && !vb::is_text(cv_type, "iid") && !vb::is_text(cv_type, "time"))
        wrong_selection(cv_type);
    // cv_fold is stored unchecked, since its meaning depends on the type: a number of folds for
    // "asset", anything a model builder accepts as cv for "iid". "time" is accepted here and stops
    // in prepare_cross_validator.
    self.attr("cv") = cv_type;
    self.attr("cv_fold") = cv_fold;
    return py::none();
}

py::object prepare_cross_validator(py::object self, py::object table, py::object X, py::object y) {
    py::object cv = self.attr("cv");
    if (vb::is_text(cv, "asset")) {
        // The groups come from the full table because X has usually lost its asset column by now.
        // Table, X and y have to be row for row the same. GroupKFold keeps all rows of an asset on
        // one side of a split and needs at least as many assets as folds, so the default of 5
        // needs 5 assets.
        py::object groups = table[self.attr("asset_id_column")];
        py::object folds =
            vb::import_attr("sklearn.model_selection", "GroupKFold")(py::arg("n_splits") = self.attr("cv_fold"));
        // Turned into a list because the generator from split could be walked only once, while a
        // search tries many candidates on the same folds.
        return py::list(folds.attr("split")(X, y, groups));
    }
    if (vb::is_text(cv, "time")) vb::raise(vb::exc_NotImplementedError(), "Need More time");
    if (vb::is_text(cv, "iid")) return self.attr("cv_fold");
    wrong_selection(cv);
}

// ------------------------------------------------------------ settings of a run

// The two time spans are refused before any table work, each named: a number is read by
// pandas as nanoseconds (every point labelled "none"), a span of zero or below labels
// nothing, and "thirty" would fail deep inside pandas.
void check_time_spans(py::object self, bool window_too) {
    // The failure window matters only where labels are made, so engineered_table leaves it out
    // when it gets no failure table.
    py::object span = vb::import_from("velmora.deps.zarn.failure_prediction.preprocessing", "_time_span");
    span(self.attr("prediction_interval"), "prediction_interval");
    if (window_too) span(self.attr("failure_detection_window"), "failure_detection_window");
}

// The scoring set_scoring takes: None, a scorer callable (estimator, X, y), or one of
// scikit-learn's scorer names.
void check_scoring(py::handle scoring) {
    if (scoring.is_none()) return;
    // A callable is accepted without being tried, so a wrong signature shows up only when a model
    // is scored.
    if (!py::isinstance<py::str>(scoring) && PyCallable_Check(scoring.ptr()) != 0) return;
    try {
        // Raised only to be caught below, so that a value of the wrong type gets the same message
        // as an unknown name.
        if (!py::isinstance<py::str>(scoring)) vb::raise(vb::exc_TypeError(), "not a name");
        vb::import_attr("sklearn.metrics", "get_scorer")(scoring);
    } catch (py::error_already_set& e) {
        // Only the two errors that mean "not a scorer name" are reworded; others, such as a failed
        // import, go on unchanged.
        if (vb::is_stop(e) || !(e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))) throw;
        vb::raise(vb::exc_ValueError(),
                  "set_scoring of BreakdownForecastPipeline takes None (each model builder's own score), a scorer "
                  "callable (estimator, X, y) or a scorer name that sklearn.metrics.get_scorer_names() lists; got " +
                      py::repr(scoring).cast<std::string>());
    }
}

py::object set_scoring(py::object self, py::object scoring) {
    // Checked before the assignment, so a refused value leaves the earlier scoring in force.
    check_scoring(scoring);
    self.attr("scoring") = scoring;
    return py::none();
}

// Decides how execute runs and scores a builder. A further kind needs a case in the switch of
// execute and a decision in check_builders_take_scoring.
enum class Kind { sklearn, automatic, smart, search, unknown };

// The kind of a model builder, from the text of its class.
Kind kind_of(py::handle builder) {
    // The text holds the module path as well as the class name, e.g. "<class
    // 'sklearn.linear_model._logistic.LogisticRegression'>", and either part can match. Case
    // counts, and the order of the tests decides: a class with both "auto" and "smart" is
    // automatic. An estimator defined in a script reads "<class '__main__.Mine'>" and is unknown,
    // even when it derives from a scikit-learn class.
    const std::string kind = py::str(py::type::of(builder)).cast<std::string>();
    if (contains(kind, "sklearn")) return Kind::sklearn;
    if (!contains(kind, "zarn")) return Kind::unknown;
    if (contains(kind, "auto")) return Kind::automatic;
    if (contains(kind, "smart")) return Kind::smart;
    return Kind::search;
}

// With a scoring set, a builder of velmora's kinds is scored through its own `scoring`
// setting; one without that setting is refused before the run starts, rather than
// scored by its own measure beside pairs scored by the caller's.
void check_builders_take_scoring(py::object self) {
    if (self.attr("scoring").is_none()) return;
    for (py::handle path : self.attr("paths")) {
        py::object step = path[py::int_(1)];
        py::object builder = step[py::int_(1)];
        const Kind kind = kind_of(builder);
        // scikit-learn estimators get the scoring through cross_val_score and need no setting of
        // their own. Unknown builders are let through because execute refuses them with a fuller
        // message.
        if (kind == Kind::sklearn || kind == Kind::unknown || vb::hasattr(builder, "scoring")) continue;
        vb::raise(vb::exc_TypeError(),
                  "model builder " + py::repr(step[py::int_(0)]).cast<std::string>() + " (" +
                      vb::class_name(builder) + ") has no scoring setting, so the scoring set with set_scoring (" +
                      py::repr(self.attr("scoring")).cast<std::string>() +
                      ") cannot score it; set_scoring(None) scores every builder by its own measure");
    }
}

// Calls `run` with the builder's `scoring` set to the run's, then gives the builder its
// own back (also when `run` fails): the caller's builder keeps its default for later runs.
template <class Run>
py::object with_scoring(py::object builder, py::object scoring, Run run) {
    // Without a scoring the builder is not touched at all, so one that has no `scoring` attribute
    // works too.
    if (scoring.is_none()) return run();
    py::object own = builder.attr("scoring");
    builder.attr("scoring") = scoring;
    py::object result;
    // Catches everything, C++ exceptions as well as Python errors, because the caller's builder
    // has to get its scoring back before the error goes on.
    try {
        result = run();
    } catch (...) {
        builder.attr("scoring") = own;
        throw;
    }
    builder.attr("scoring") = own;
    return result;
}

// Labels of one class only (no point within the window of a failure, or every point)
// teach nothing: a classifier that answers that class scores 1.0.  Refused with the
// counts and the settings that decide them.
void require_two_classes(py::object self, py::object y, py::object step_name, const char* during) {
    // value_counts has one entry per distinct label, so its length is the number of classes.
    // Labels such as 400 times "none" give a length of 1 and are refused; an empty table gives 0
    // and gets its own message, since its cause lies in the keys and not in the window.
    py::object counts = y.attr("value_counts")();
    if (py::len(counts) >= 2) return;
    const std::string step = " (feature step " + py::repr(step_name).cast<std::string>() + ")";
    if (py::len(counts) == 0)
        vb::raise(vb::exc_ValueError(), std::string("the table of features and failure labels that ") + during +
                                            " would learn from" + step +
                                            " has no complete row: every row lacks a feature value or a label (the "
                                            "feature step's asset and time keys must meet the prediction points)");
    vb::raise(vb::exc_ValueError(),
              std::string("the failure labels that ") + during + " would learn from" + step +
                  " hold one class only: " + py::repr(counts.attr("to_dict")()).cast<std::string>() +
                  "; a failure classifier needs points labelled with a failure and points labelled \"none\". Check "
                  "failure_detection_window=" + py::repr(self.attr("failure_detection_window")).cast<std::string>() +
                  " and prediction_interval=" + py::repr(self.attr("prediction_interval")).cast<std::string>() +
                  ", and that the failure table holds failures of the sensor table's assets");
}

// ------------------------------------------------------------ search

// Steps 1 to 6 of a run: checks, preparation, key and target tables.
void prepare_tables(py::object self, py::object sensor, py::object failure) {
    // Cheap checks come first, then each table is built from the ones before it: cleaned sensor
    // and failure tables, prediction points from the sensor table, labels from failures and
    // points. The results stay on the object, where execute and fit read them, and each run
    // replaces them. The steps are called through their Python names, so overrides in a subclass
    // are used.
    check_time_spans(self, true);
    self.attr("_check_dataframe_instance")(sensor);
    // Recorded from the raw table before preprocessing, because later arrays handed to predict are
    // expected in the caller's own column order.
    self.attr("_X_names") = sensor.attr("columns").attr("tolist")();
    self.attr("_check_dataframe_instance")(failure);
    self.attr("_check_column_names")(sensor, failure);
    self.attr("sensorDb") = self.attr("_preprocess_sensor_table")(sensor);
    self.attr("failureDb") = self.attr("_preprocess_failure_table")(failure);
    self.attr("baseDb") = self.attr("_prepare_base_prediction_table")(self.attr("sensorDb"));
    self.attr("labelDb") = self.attr("_prepare_failure_prediction_table")(self.attr("failureDb"), self.attr("baseDb"));
}

py::object execute(py::object self, py::object sensorDb, py::object failureDb) {
    // set_scoring has checked this already, but the attribute can also be assigned directly. Both
    // checks come before the tables are prepared, so a bad scoring costs no table work.
    check_scoring(self.attr("scoring"));
    check_builders_take_scoring(self);
    prepare_tables(self, sensorDb, failureDb);
    // Called without arguments, it takes its defaults: folds grouped by asset, 5 of them. The
    // choice is stored, so later runs use it as well.
    if (self.attr("cv").is_none()) self.attr("set_cross_validation")();
    // The same two lists are stored on the object and appended to in the loop, so a run that stops
    // halfway leaves the results of the paths it finished in best_estimators and best_scores.
    py::list estimators, scores;
    self.attr("best_estimators") = estimators;
    self.attr("best_scores") = scores;
    self.attr("number_of_combinations") = 0;
    py::object np = vb::import("numpy");
    py::object scoring = self.attr("scoring");
    for (py::handle path : self.attr("paths")) {
        py::object feature_step = path[py::int_(0)], model_step = path[py::int_(1)];
        // The table is built anew for each path, so a feature step that is shared by several model
        // builders is fitted once per path.
        py::object table = vb::unpack(
            self.attr("_specialdatatransforms")(feature_step[py::int_(1)], self.attr("sensorDb"), self.attr("labelDb")),
            2)[0];
        auto Xy = vb::unpack(self.attr("_get_X_y")(table), 2);
        require_two_classes(self, Xy[1], feature_step[py::int_(0)], "the search");
        py::object plan = self.attr("_prepare_cross_validator")(table, Xy[0], Xy[1]);
        py::object builder = model_step[py::int_(1)];
        // An entry has the shape of a path, the feature step first and the model step second,
        // which is how fit and model_call read best_estimator.
        py::list entry;
        entry.append(feature_step);
        py::object score;
        switch (kind_of(builder)) {
            case Kind::sklearn: {
                py::dict options;
                options["cv"] = plan;
                if (!scoring.is_none()) options["scoring"] = scoring;
                // cross_val_score fits clones, one per fold, so the builder itself leaves the
                // search unfitted. When such a path wins, fit has to be called before predict can
                // work.
                py::object folds =
                    vb::import_attr("sklearn.model_selection", "cross_val_score")(builder, Xy[0], Xy[1], **options);
                score = np.attr("mean")(folds);
                entry.append(model_step);
                break;
            }
            case Kind::automatic: {
                // The plan is put on the builder itself and stays there after the run, while
                // with_scoring takes its own change back.
                builder.attr("cv") = plan;
                py::object res = with_scoring(builder, scoring, [&] { return builder.attr("automate")(Xy[0], Xy[1]); });
                score = res[py::int_(1)];
                // The estimator the search found takes the builder's place under the builder's
                // name, so the winner holds a model rather than the search that produced it. The
                // path search below does the same.
                entry.append(py::make_tuple(model_step[py::int_(0)], res[py::int_(0)]));
                break;
            }
            case Kind::smart: {
                builder.attr("cv") = plan;
                score = with_scoring(builder, scoring, [&] {
                    // The builder is kept as the model here: fit returns the object that knows its
                    // best score, and the entry holds the builder with whatever that fit left in
                    // it.
                    return builder.attr("fit")(Xy[0], Xy[1]).attr("get_best_score")();
                });
                entry.append(model_step);
                break;
            }
            case Kind::search: {
                builder.attr("set_cross_validation")(plan);
                py::object res = with_scoring(builder, scoring, [&] { return builder.attr("execute")(Xy[0], Xy[1]); });
                score = res[py::int_(1)];
                entry.append(py::make_tuple(model_step[py::int_(0)], res[py::int_(0)]));
                break;
            }
            case Kind::unknown:
                vb::raise(vb::exc_TypeError(),
                          "Unknwon model for execution: model builder " +
                              py::repr(model_step[py::int_(0)]).cast<std::string>() + " is a " +
                              py::str(py::type::of(builder)).cast<std::string>() +
                              "; a model builder is a scikit-learn estimator or one of velmora's zarn searches "
                              "(an automatic search with automate, a path search with execute)");
        }
        // Appended together and only after a path has finished, so that index i means the same
        // path in both lists; the selection below depends on it.
        estimators.append(entry);
        scores.append(score);
        self.attr("number_of_combinations") =
            vb::steal_result(PyNumber_Add(self.attr("number_of_combinations").ptr(), py::int_(1).ptr()));
    }
    // A run that selects nothing keeps the earlier winner (fit relies on it), and says so.
    bool selected = false;
    if (py::len(scores) > 0) {
        // A path without a score counts as NaN, so it takes part in the array without ever
        // winning.
        py::list as_float;
        for (py::handle s : scores)
            as_float.append(s.is_none() ? np.attr("nan") : py::reinterpret_borrow<py::object>(s));
        py::object values = np.attr("asarray")(as_float, py::arg("dtype") = "float64");
        // nanmax ignores NaN scores but warns when there is nothing else, so that case is sorted
        // out beforehand. A NaN as the top then means that nothing is selected.
        py::object top =
            vb::truth(np.attr("isnan")(values).attr("all")()) ? py::object(np.attr("nan")) : np.attr("nanmax")(values);
        if (!vb::truth(np.attr("isnan")(top))) {
            for (std::size_t i = 0; i < py::len(scores); ++i) {
                py::object s = scores[i];
                // The first path that reaches the top wins a tie: scores of 0.8, 0.9 and 0.9
                // select index 1. A higher score is taken as better, so a loss has to be negated
                // by its scorer.
                if (!s.is_none() && vb::eq(s, top)) {
                    self.attr("best_score") = s;
                    // Copied because the entry still refers to the steps of the pipeline's own
                    // paths, which a later run fits again; the selected path must not change with
                    // them.
                    self.attr("best_estimator") = vb::import_attr("copy", "deepcopy")(estimators[i]);
                    selected = true;
                    break;
                }
            }
        }
    }
    if (!selected) {
        const bool earlier = !self.attr("best_estimator").is_none();
        this_module.get("logger").attr("warning")(
            "No path scored in this run of " + std::to_string(py::len(scores)) + " path(s): " +
            (earlier ? std::string("the selection of an earlier run is kept (best_estimator, best_score)")
                     : std::string("nothing is selected (best_estimator and best_score stay None)")));
    }
    return py::make_tuple(self.attr("best_estimator"), self.attr("best_score"));
}

py::object fit(py::object self, py::object X, py::object y) {
    require_selection(self, "fit");
    // Replaces the tables and the column names recorded by the search, so arrays given to predict
    // afterwards have to follow the columns of this X.
    prepare_tables(self, X, y);
    py::object best = self.attr("best_estimator");
    py::object feature_step = best[py::int_(0)], model_step = best[py::int_(1)];
    auto res = vb::unpack(
        self.attr("_specialdatatransforms")(feature_step[py::int_(1)], self.attr("sensorDb"), self.attr("labelDb")), 2);
    // The pair is made anew with the transformer that has just been fitted, under its old name.
    py::object new_feature_step = py::make_tuple(feature_step[py::int_(0)], res[1]);
    auto Xy = vb::unpack(self.attr("_get_X_y")(res[0]), 2);
    require_two_classes(self, Xy[1], feature_step[py::int_(0)], "fit");
    // The model sees X without the asset and time columns, the same set of columns that model_call
    // later passes to predict.
    model_step[py::int_(1)].attr("fit")(Xy[0], Xy[1]);
    py::list refreshed;
    refreshed.append(new_feature_step);
    refreshed.append(model_step);
    // Replaced only after the model has been fitted without an error. best_score is left alone: it
    // remains the cross-validated score of the search, not a score of this fit.
    self.attr("best_estimator") = refreshed;
    return refreshed;
}

py::object engineered_table(py::object self, py::object X, py::object y, py::object include_groups,
                            const char* method) {
    require_selection(self, method);
    check_time_spans(self, !y.is_none());
    // Anything that is not a DataFrame gets a second chance as an array with two dimensions and as
    // many columns as the table of the last run. If 6 names were recorded, an array of shape (100,
    // 6) is accepted and (100, 5) is refused. The columns are matched by position, so their order
    // has to be the same.
    try {
        self.attr("_check_dataframe_instance")(X);
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
        py::object names = self.attr("_X_names");
        py::object arr = vb::import_attr("numpy", "asarray")(X);
        if (names.is_none() || vb::to_index(arr.attr("ndim")) != 2 ||
            py::len(names) != static_cast<std::size_t>(vb::to_index(arr.attr("shape")[py::int_(1)])))
            vb::raise(vb::exc_ValueError(), "Data Dimension does not match");
        X = pd().attr("DataFrame")(arr, py::arg("columns") = names);
    }
    py::object sensor = self.attr("_preprocess_sensor_table")(X);
    py::object keys = self.attr("_prepare_base_prediction_table")(sensor);
    py::object transformer = self.attr("best_estimator")[py::int_(0)][py::int_(1)];
    if (y.is_none()) {
        // Without failures there are no labels, but the shared path through _specialdatatransforms
        // and _get_X_y expects a label column. "?" fills it: not being a missing value, it
        // survives dropna, and _get_X_y takes it out again.
        keys = with_column(keys, self.attr("failure_type_column"), py::str("?"));
        py::object table = vb::unpack(self.attr("_specialdatatransforms")(transformer, sensor, keys), 2)[0];
        // Without y only the features are returned; with y the function ends in a pair of features
        // and labels, so callers have to know which form they asked for.
        return vb::unpack(self.attr("_get_X_y")(table, py::arg("include_groups") = include_groups), 2)[0];
    }
    try {
        self.attr("_check_dataframe_instance")(y);
        self.attr("_check_column_names")(X, y);
    } catch (py::error_already_set& e) {
        // Errors outside Exception, such as a KeyboardInterrupt, are passed on as they are instead
        // of being reported as bad input.
        if (!e.matches(PyExc_Exception)) throw;
        // The cause is named (and chained): which table, which column.
        vb::raise_from(e, vb::exc_ValueError(), "check input data: " + vb::cause_text(e));
    }
    // The failures are labelled onto the points made from X, exactly as in a run, so features and
    // labels meet on the same keys.
    py::object labels = self.attr("_prepare_failure_prediction_table")(self.attr("_preprocess_failure_table")(y), keys);
    py::object table = vb::unpack(self.attr("_specialdatatransforms")(transformer, sensor, labels), 2)[0];
    return self.attr("_get_X_y")(table, py::arg("include_groups") = include_groups);
}

py::object feature_table(py::object self, py::object X, py::object y, py::object include_groups) {
    return engineered_table(self, X, y, include_groups, "get_feature_engineered_table");
}

py::object model_call(py::object self, py::object X, const char* call) {
    // `call` is both the method named in the error before a selection and the method invoked on
    // the model. The rows are prediction points with complete features, not the rows of X, so the
    // result can be shorter or longer than X.
    py::object features = engineered_table(self, X, py::none(), py::bool_(false), call);
    return self.attr("best_estimator")[py::int_(1)][py::int_(1)].attr(call)(features);
}

}  // namespace
}  // namespace velmora::breakdown_forecast

PYBIND11_MODULE(breakdown_forecast, m) {
    using namespace velmora::breakdown_forecast;
    // Comes before the globals are filled, and the class is built last because its base is read
    // from the module.
    this_module.set(m);
    m.attr("PathSweeper") = vb::import_from("velmora.deps.zarn.pipeline.path_sweeper", "PathSweeper");
    m.attr("logger") = vb::import("logging").attr("getLogger")("velmora.deps.zarn.pipeline.breakdown_forecast");
    // The underscored methods are registered under the very names that execute, fit and
    // engineered_table call through the object. Renaming one here without changing those calls
    // breaks the run.
    vb::ClassBuilder(m, "BreakdownForecastPipeline", {m.attr("PathSweeper")})
        .doc(
            "Failure-prediction path search over a sensor table and a failure table.\n\n"
            "Stages: feature steps (set_stages(feature_generators, model_builders)), then model builders.\n"
            "execute(sensorDb, failureDb) cross-validates every path (folds grouped by asset by default)\n"
            "and keeps the best; fit refits it on new tables; predict and predict_proba use it.\n\n"
            "A feature generator offers the settings asset_id_column, sensor_feature_columns,\n"
            "sensor_datetime_column and sensor_datetime_format (None until the pipeline fills them\n"
            "through _update_param(name, value)), and fit_transform(sensor_table, failure_targets)\n"
            "with get_feature_names() (or get_feature_names_out()) naming its columns, among them\n"
            "\"asset_id\" and \"datetime\"; the generators of an entry of several (a FeatureUnion) also\n"
            "offer transform.  Cross-validation: \"asset\" or \"iid\" (set_cross_validation).")
        .init(
            {vb::arg("asset_id_column"), vb::arg("sensor_feature_columns"), vb::arg("failure_type_column"),
             vb::arg("sensor_datetime_column"), vb::arg("failure_datetime_column"), vb::arg("failure_detection_window"),
             vb::arg("sensor_datetime_format"), vb::arg("failure_datetime_format"), vb::arg("prediction_interval")},
            &init)
        .method("_preprocess_sensor_table", {vb::arg("sensor_table")}, &preprocess_sensor_table)
        .method("_preprocess_failure_table", {vb::arg("failure_table")}, &preprocess_failure_table)
        .method("_prepare_base_prediction_table", {vb::arg("sensor_table")}, &prepare_base_prediction_table)
        .method("_prepare_failure_prediction_table", {vb::arg("failure_table"), vb::arg("failure_keys")},
                &prepare_failure_prediction_table)
        .method("_check_column_names", {vb::arg("sensor_table"), vb::arg("failure_table")}, &check_column_names)
        .method("_auto_set_param_for_feature_extractor", {vb::arg("feature_generators")}, &auto_set_params)
        .method("_check_pipeline_stages", {}, &check_pipeline_stages)
        .method("set_stages", {vb::arg("feature_generators"), vb::arg("model_builders")}, &set_stages,
                "Feature stage from the generator entries (a FeatureUnion for several), model stage from the builders.")
        .method(
            "create_graph", {},
            [](py::object self) -> py::object {
                self.attr("_check_pipeline_stages")();
                // Called on the base class directly; going through the object would find this same
                // method again and recurse without end.
                return base().attr("create_graph")(self);
            },
            "Draws the graph of the stages (after checking they are set).")
        .method("_specialdatatransforms",
                {vb::arg("feature_transformation"), vb::arg("sensor_table"), vb::arg("failure_target_table")},
                &special_transforms)
        .method("_get_X_y", {vb::arg("BFP_table"), vb::arg("include_groups", false)}, &get_X_y)
        .method("_prepare_cross_validator", {vb::arg("BFP_table"), vb::arg("X"), vb::arg("y")},
                &prepare_cross_validator)
        .method("set_cross_validation", {vb::arg("cv_type", "asset"), vb::arg("cv_fold", 5)}, &set_cross_validation,
                "Cross-validation type and fold count: \"asset\" (folds grouped by asset, cv_fold folds) or\n"
                "\"iid\" (cv_fold handed to the model builders as it is: a fold count, a splitter or a\n"
                "list of (train, test) index pairs).  \"time\" is not implemented yet: a run with it\n"
                "stops with NotImplementedError(\"Need More time\").")
        .method("set_scoring", {vb::arg("scoring")}, &set_scoring,
                "How execute scores every pair.  None (the default): each model builder by its own measure, a\n"
                "scikit-learn estimator by its score (accuracy for a classifier), an automatic search by its\n"
                "own scoring (balanced accuracy for AutoImbalancedClassification).  A scorer name of\n"
                "scikit-learn (\"balanced_accuracy\", \"f1_macro\", ...) or a callable (estimator, X, y): every\n"
                "pair is scored with it, a velmora builder through its scoring setting for that run.  An\n"
                "unknown name is refused here.")
        .method("_check_dataframe_instance", {vb::arg("X")}, &check_dataframe_instance)
        .method("execute", {vb::arg("sensorDb"), vb::arg("failureDb")}, &execute,
                "Searches every path; returns (best_estimator, best_score).")
        .method("fit", {vb::arg("X"), vb::arg("y")}, &fit, "Refits the selected path on a sensor and a failure table.")
        .method("get_feature_engineered_table",
                {vb::arg("X"), vb::arg("y", py::none()), vb::arg("include_groups", false)}, &feature_table,
                "The selected path's feature table of X (and the targets when y is given).")
        .method(
            "predict", {vb::arg("X")},
            [](py::object self, py::object X) -> py::object { return model_call(self, X, "predict"); },
            "Failure labels predicted by the selected path.")
        .method(
            "predict_proba", {vb::arg("X")},
            [](py::object self, py::object X) -> py::object { return model_call(self, X, "predict_proba"); },
            "Failure probabilities predicted by the selected path.")
        .finish();
}
