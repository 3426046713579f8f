#include "bind/block_layer.hpp"

#include "bind/values.hpp"

#include "bind/choices.hpp"
#include "bind/datetimes.hpp"
#include "bind/feature_names.hpp"
#include "bind/row_names.hpp"

namespace velmora::bind {

namespace {

py::object builtins_attr(const char* name) { return import_attr("builtins", name); }

// A declaration may be absent (None), one name, or a list of names.
py::list names_of(py::handle decl) {
    py::list out;
    if (decl.is_none()) return out;
    if (py::isinstance<py::str>(decl)) {
        out.append(decl);
        return out;
    }
    for (py::handle n : decl) out.append(n);
    return out;
}

py::object class_attr(py::handle self, const char* name) { return bind::getattr(py::type::of(self), name, py::none()); }

bool param_unset(py::handle model, py::handle name) {
    py::object value = bind::getattr(model, name, py::none());
    return value.is_none();
}

}  // namespace

void build_wrapped(py::handle self, py::tuple args, py::dict kwargs) {
    py::object wrapped = class_attr(self, "_WRAPPED_CLASS");
    if (wrapped.is_none())
        raise(exc_TypeError(),
              py::str(py::type::of(self).attr("__name__")).cast<std::string>() + " names no _WRAPPED_CLASS to build");
    py::object model = wrapped(*args, **kwargs);
    // The wrapped detector's messages name the block the caller made (see shown_name).
    if (bind::hasattr(model, "__dict__")) model.attr("__dict__")["_shown_as"] = py::type::of(self).attr("__name__");
    self.attr("__dict__")["_wrapped_model"] = model;
}

py::object wrapped_model(py::handle self) {
    py::dict d = self.attr("__dict__");
    if (!d.contains("_wrapped_model"))
        raise(exc_AttributeError(),
              py::str(py::type::of(self).attr("__name__")).cast<std::string>() + " has no wrapped model yet");
    return d["_wrapped_model"];
}

namespace {

// A column keyword the model has at "no columns chosen": None, or the engine models' -1
// (of any integer type).
bool param_unset_or_none_chosen(py::handle model, py::handle name) {
    py::object value = bind::getattr(model, name, py::none());
    long long at = 0;
    return value.is_none() || (try_index(value, at) && at == -1);
}

// Whether a column keyword's value (a position or a sequence of them) names one of `positions`.
bool names_any(py::handle value, const std::vector<long long>& positions) {
    if (value.is_none()) return false;
    auto hit = [&](py::handle v) {
        long long at = 0;
        if (!try_index(py::reinterpret_borrow<py::object>(v), at)) return false;
        for (long long p : positions)
            if (p == at) return true;
        return false;
    };
    if (py::isinstance<py::str>(value)) return false;
    if (bind::hasattr(value, "__iter__")) {
        for (py::handle v : value)
            if (hit(v)) return true;
        return false;
    }
    return hit(value);
}

py::list positions_list(const std::vector<long long>& positions) {
    py::list out;
    for (long long p : positions) out.append(py::int_(p));
    return out;
}

std::string shown_names(py::handle names) {
    std::string out;
    for (py::handle n : names) out += (out.empty() ? "" : ", ") + py::repr(n).cast<std::string>();
    return out;
}

// How many of `columns` equal `name`.
std::size_t occurrences(py::handle columns, py::handle name) {
    std::size_t k = 0;
    for (py::handle c : columns)
        if (eq(c, name)) ++k;
    return k;
}

// X with the columns the block was fitted on, by name and in the fitted order (see
// prepared_input): X itself when its columns are those; a new frame when they are among
// its columns; otherwise a ValueError naming the fitted columns X lacks.  A block fitted on
// no frame (an array, or a pickle of a block that did not record its columns) takes X as
// it is.
py::object matched_to_fitted(py::handle self, py::handle X) {
    py::dict d = self.attr("__dict__");
    if (!d.contains("_fitted_columns") || d["_fitted_columns"].is_none()) return py::reinterpret_borrow<py::object>(X);
    return columns_as_fitted(self, X, d["_fitted_columns"]);
}

}  // namespace

py::object columns_as_fitted(py::handle self, py::handle X, py::handle fitted_names) {
    py::object x = py::reinterpret_borrow<py::object>(X);
    py::list fitted(py::reinterpret_borrow<py::object>(fitted_names));
    py::list given = X.attr("columns").attr("tolist")();
    if (py::len(given) == py::len(fitted)) {
        bool same = true;
        for (std::size_t i = 0; same && i < py::len(fitted); ++i) same = eq(given[i], fitted[i]);
        if (same) return x;
    }
    py::list missing, positions;
    bool repeated = false;
    for (py::handle name : fitted) {
        const std::size_t k = occurrences(given, name);
        if (k == 0) missing.append(name);
        repeated = repeated || k > 1 || occurrences(fitted, name) > 1;
    }
    const std::string fitted_on = class_name(self) + " was fitted on the columns " + shown_names(fitted) +
                                  " and reads a frame's columns by name: ";
    if (py::len(missing) > 0)
        raise(exc_ValueError(), fitted_on + "X lacks " + shown_names(missing) + " (X has " + shown_names(given) + ")");
    if (repeated)
        raise(exc_ValueError(), fitted_on + "a name is not one column in both (X has " + shown_names(given) +
                                    "); give the columns as fitted");
    for (py::handle name : fitted)
        for (std::size_t i = 0; i < py::len(given); ++i)
            if (eq(given[i], name)) positions.append(py::int_(i));
    return X.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), positions)];
}

namespace {

// Before a fit: what an earlier fit learnt of a frame's columns is forgotten.  The keywords
// it filled, still holding what it filled them with, go back to what they were (to be
// filled from the new frame, as for a block never fitted).
void forget_fitted_columns(py::handle self) {
    py::dict d = self.attr("__dict__");
    if (d.contains("_filled_keywords") && !d["_filled_keywords"].is_none() && d.contains("_wrapped_model")) {
        py::object model = d["_wrapped_model"];
        py::dict filled = d["_filled_keywords"];
        for (auto kv : filled) {
            py::tuple was = py::reinterpret_borrow<py::tuple>(kv.second);  // (before, after)
            if (bind::getattr(model, kv.first, py::none()).is(was[1])) py::setattr(model, kv.first, was[0]);
        }
    }
    d["_fitted_columns"] = py::none();
    d["_filled_keywords"] = py::none();
}

}  // namespace

py::object prepared_input(py::handle self, py::handle given, Use use, py::object* caller) {
    py::object frame_type = import_attr("pandas", "DataFrame");
    py::object x = py::reinterpret_borrow<py::object>(given);
    if (caller != nullptr) *caller = py::none();
    if (use == Use::fit) forget_fitted_columns(self);
    py::object model = wrapped_model(self);
    if (use == Use::later && fitted_by_sklearn_rule(model)) {
        // a frame after a fit on an array, or an array after a fit on a frame of text
        // labels: read by position, as scikit-learn warns
        py::dict d = self.attr("__dict__");
        py::object fitted = d.contains("_fitted_columns") ? py::object(d["_fitted_columns"]) : py::none();
        bool named = !fitted.is_none();
        if (named)
            for (py::handle c : fitted) named = named && PyUnicode_Check(c.ptr());
        warn_one_sided_names(self, named, !frame_feature_names(given).is_none());
    }
    if (!py::isinstance(given, frame_type)) return x;
    const py::object frame = use == Use::fit ? x : matched_to_fitted(self, given);
    if (caller != nullptr) *caller = frame;
    py::handle X = frame;
    x = frame;
    py::list ts_names = names_of(class_attr(self, "_TS_COL_PARAM"));
    py::list val_names = names_of(class_attr(self, "_VAL_COLS_PARAM"));
    py::object iloc = X.attr("iloc");
    const std::size_t width = py::len(X.attr("columns"));
    std::vector<long long> times, others;
    for (std::size_t i = 0; i < width; ++i) {
        py::object column = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
        (is_datetime_column(column) ? times : others).push_back(static_cast<long long>(i));
    }
    py::dict fill;
    if (times.empty()) {
        // every column a value column, unless the model already has them
        for (py::handle n : val_names)
            if (param_unset(model, n)) fill[n] = positions_list(others);
    } else if (py::len(ts_names) > 0) {
        // The first datetime column becomes the time column, handed on as epoch
        // milliseconds (the engine models take numeric time stamps); value columns not
        // chosen yet, or naming a datetime column, become the other columns.
        for (py::handle n : ts_names)
            if (param_unset_or_none_chosen(model, n)) fill[n] = positions_list({times.front()});
        // A single-series class takes the one value column, or the series a value keyword
        // already names; several value columns and none chosen are refused.
        py::object kind = class_attr(self, "_INTERNAL_TIMESERIES_TYPE");
        const bool single = !kind.is_none() && is_text(kind.attr("name"), "SINGLE");
        py::list to_fill;
        py::object chosen = positions_list(others);
        for (py::handle n : val_names) {
            py::object value = bind::getattr(model, n, py::none());
            if (param_unset_or_none_chosen(model, n) || names_any(value, times))
                to_fill.append(n);
            else if (single)
                chosen = value;
        }
        if (single && py::len(to_fill) > 0 && py::len(to_fill) == py::len(val_names) && others.size() != 1) {
            std::string names;
            for (long long i : others)
                names += (names.empty() ? "" : ", ") + py::repr(X.attr("columns")[py::int_(i)]).cast<std::string>();
            raise(exc_ValueError(), class_name(self) +
                                        " works on one series: give a frame of a datetime column and one "
                                        "value column (this one has " +
                                        std::to_string(others.size()) + " value columns" +
                                        (names.empty() ? std::string() : ": " + names) +
                                        "), or choose the series with " + py::str(val_names[0]).cast<std::string>());
        }
        for (py::handle n : to_fill) fill[n] = chosen;
        // A value keyword of the wrapped model that the class does not declare (a class
        // may declare only its feature columns) never names a time column either: one that
        // does (the models' default is the first column) takes the first value column.
        for (const char* k : {"target_column_indices", "feature_column_indices"}) {
            py::str key(k);
            if (!others.empty() && !contains(val_names, key) && bind::hasattr(model, key) &&
                names_any(bind::getattr(model, key), times))
                fill[key] = positions_list({others.front()});
        }
        x = X.attr("copy")();
        py::object to_datetime = import_attr("pandas", "to_datetime");
        for (long long i : times) {
            py::object column = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
            // in nanoseconds whatever the column's own unit ([ms] and [s] columns count in theirs)
            py::object nanos = to_datetime(numpy_datetimes(column), py::arg("utc") = true)
                                   .attr("dt")
                                   .attr("as_unit")("ns")
                                   .attr("astype")("int64");
            x.attr("isetitem")(py::int_(i), nanos.attr("__floordiv__")(py::int_(1000000)));
        }
    } else {
        // An algorithm without a time column is handed the frame without its datetime
        // columns; column positions count the columns handed on.
        x = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), positions_list(others))];
        std::vector<long long> kept;
        for (std::size_t i = 0; i < others.size(); ++i) kept.push_back(static_cast<long long>(i));
        for (py::handle n : val_names)
            if (param_unset(model, n)) fill[n] = positions_list(kept);
    }
    // Set as attributes, as scikit-learn's set_params sets them: some wrapped models keep
    // a set_params of their own that replaces a keyword dictionary instead.
    py::dict filled;
    for (auto kv : fill) {
        filled[kv.first] = py::make_tuple(bind::getattr(model, kv.first, py::none()), kv.second);
        py::setattr(model, kv.first, kv.second);
    }
    if (use == Use::fit) {
        py::dict d = self.attr("__dict__");
        d["_fitted_columns"] = X.attr("columns").attr("tolist")();
        d["_filled_keywords"] = filled;
    }
    // the frame's values as numpy reads them, a nullable column's pd.NA as NaN
    if (is_text(class_attr(self, "_INTERNAL_TIMESERIES_IMPL"), "numpy")) return as_matrix(x);
    return x;
}

ClassBuilder& wrapped_init(ClassBuilder& b) {
    return b.init({star("args"), starstar("kwargs")}, [](py::object self, py::object args, py::object kwargs) {
        build_wrapped(self, args, kwargs);
        return py::none();
    });
}

ClassBuilder& wrapped_params(ClassBuilder& b) {
    return b
        .method(
            "get_params", {arg("deep", true)},
            [](py::object self, py::object deep) { return wrapped_model(self).attr("get_params")(deep); },
            "Parameters of the wrapped model.")
        .method(
            "set_params", {starstar("params")},
            [](py::object self, py::object params) {
                wrapped_model(self).attr("set_params")(**params);
                return self;
            },
            "Sets parameters of the wrapped model; returns the block.")
        .method("__repr__", {}, [](py::object self) -> py::object {
            // The block's name with the wrapped model's settings, as the model shows them:
            // "DeepAD(steps=[HotellingT2()])" for a model shown "DeepAD(steps=[...])"; a model
            // shown otherwise is shown whole inside the block's parentheses.
            py::dict d = self.attr("__dict__");
            const std::string name = py::str(py::type::of(self).attr("__name__")).cast<std::string>();
            if (!d.contains("_wrapped_model")) return py::str(name + "()");
            const std::string inner = py::repr(d["_wrapped_model"]).cast<std::string>();
            const std::string wrapped_name =
                py::str(py::type::of(d["_wrapped_model"]).attr("__name__")).cast<std::string>();
            if (inner.size() > wrapped_name.size() && inner.compare(0, wrapped_name.size(), wrapped_name) == 0 &&
                inner[wrapped_name.size()] == '(' && inner.back() == ')')
                return py::str(name + inner.substr(wrapped_name.size()));
            return py::str(name + "(" + inner + ")");
        });
}

ClassBuilder& wrapped_fit(ClassBuilder& b) {
    b.method(
        "fit", {arg("X"), arg("y", py::none())},
        [](py::object self, py::object X, py::object y) {
            py::object model = wrapped_model(self);
            py::object caller;
            py::object x = prepared_input(self, X, Use::fit, &caller);
            CallerRows shown(caller);  // the model's messages name the rows of the frame given
            if (y.is_none())
                model.attr("fit")(x);
            else
                model.attr("fit")(x, y);
            return self;
        },
        "Fits the wrapped model on X (and y when given); returns the block.");
    // The block's fitted state is its wrapped model's: scikit-learn's check_is_fitted asks it.
    b.method(
        "__sklearn_is_fitted__", {},
        [](py::object self) -> py::object {
            py::object model = bind::getattr(self, "_wrapped_model", py::none());
            return py::bool_(!model.is_none() && fitted_by_sklearn_rule(model));
        },
        "Whether the wrapped model is fitted (scikit-learn's check_is_fitted asks it).");
    return b;
}

namespace {

// The refusal of a role's method (predict, anomaly_score, transform, ...) on a block whose
// wrapped model does not offer it: said of the block and of its model, not as a missing
// attribute of the block (which has the method, from its role).
[[noreturn]] void refuse_missing_role(py::handle self, py::handle model, const std::string& name) {
    const std::string block = class_name(self);
    const std::string wrapped = py::str(py::type::of(model).attr("__module__")).cast<std::string>() + "." +
                                py::str(py::type::of(model).attr("__qualname__")).cast<std::string>();
    const bool scoring = name == "predict" || name == "anomaly_score" || name == "decision_function";
    if (scoring && py::isinstance(model, import_attr("sklearn.covariance", "EmpiricalCovariance")))
        raise(exc_TypeError(),
              block + " does not score rows (" + name + "): it is a base learner, which learns the covariance and " +
                  "precision matrices (covariance_, precision_ after fit) of the rows it is fitted on for " +
                  "GaussianGraphicalModel; score rows with GaussianGraphicalModel(base_learner=" + block + "()) " +
                  "(velmora.deps.marlo_ts.blocks.anomaly_detection), or with the detector block GraphPgscps");
    raise(exc_TypeError(), block + " cannot " + name + ": the model it wraps, " + wrapped + ", offers no " + name);
}

}  // namespace

ClassBuilder& delegate(ClassBuilder& b, const char* name, const char* doc) {
    std::string n = name;
    return b.method(
        name, {arg("X"), star("args"), starstar("kwargs")},
        [n](py::object self, py::object X, py::object args, py::object kwargs) {
            py::object model = wrapped_model(self);
            if (!bind::hasattr(model, n.c_str())) refuse_missing_role(self, model, n);
            py::object call = model.attr(n.c_str());
            py::list all;
            py::object caller;
            all.append(prepared_input(self, X, Use::later, &caller));
            for (py::handle a : args) all.append(a);
            // the model's messages name the rows of the frame given, not of the copy handed on
            CallerRows shown(caller);
            return call(*py::tuple(all), **kwargs);
        },
        doc);
}

py::object define_wrapper(py::module_ m, const WrapperSpec& spec,
                          const std::function<void(ClassBuilder&, std::shared_ptr<py::handle>)>& extra) {
    m.doc() = spec.module_doc;
    auto defined = std::make_shared<py::handle>();  // the class as defined, before the decorator
    ClassBuilder b(m, spec.name, spec.bases);
    b.doc(spec.module_doc);
    for (const auto& [k, v] : spec.attrs) b.attr(k.c_str(), v);
    if (spec.fit != FitInputs::None) {
        const bool with_y = spec.fit == FitInputs::XY;
        b.method(
            "fit", {arg("X"), arg("y", py::none())},
            [defined, with_y](py::object self, py::object X, py::object y) {
                py::object next_fit = builtins_attr("super")(*defined, self).attr("fit");
                return with_y ? next_fit(X, y) : next_fit(X);
            },
            with_y ? "Fits the wrapped model on X and y through the bases; returns what their fit returns."
                   : "Fits the wrapped model on X (y is not used) through the bases; returns what their fit "
                     "returns.");
    }
    if (spec.matrices) {
        b.property("precision_",
                   [](py::object self) -> py::object { return self.attr("_wrapped_model").attr("precision_"); });
        b.property("covariance_",
                   [](py::object self) -> py::object { return self.attr("_wrapped_model").attr("covariance_"); });
    }
    if (extra) extra(b, defined);
    py::object cls = b.finish();
    *defined = cls.inc_ref();  // kept for the life of the process, as the class itself is
    if (spec.fit != FitInputs::None) cls.attr("fit").attr("__annotations__") = py::dict(py::arg("return") = spec.name);
    py::object decorate = import_attr("velmora.deps.marlo_core", spec.decorator);
    py::object result = decorate(spec.identifier, spec.description, "0.0.1")(cls);
    m.attr(spec.name) = result;
    return result;
}

py::object bind_import(py::module_ m, const char* module, const char* name, const char* as_name) {
    py::object value = import_from(module, name);
    m.attr(as_name != nullptr ? as_name : name) = value;
    return value;
}

py::object define_detector_block(py::module_ m, const char* name, const char* wrapped_module, const char* path,
                                 const char* identifier, FitInputs fit, bool matrices) {
    if (matrices) m.attr("np") = import("numpy");
    py::object wrapped = bind_import(m, wrapped_module, name, "WrappedEstimator");
    bind_import(m, "velmora.deps.marlo_core", "block");
    py::object detector =
        bind_import(m, "velmora.deps.marlo_ts.blocks.anomaly_detection.base", "ZARNAnomalyDetectorMixin");
    py::object estimator = bind_import(m, "velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = bind_import(m, "velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    const std::string doc = std::string("\nBlock implementation that wraps ") + path + "\n";
    const std::string description = std::string("Block wrapper for ") + path;
    return define_wrapper(m, {name,
                              doc.c_str(),
                              "block",
                              identifier,
                              description.c_str(),
                              {detector, estimator, predictor},
                              {{"_WRAPPED_CLASS", wrapped}},
                              fit,
                              matrices});
}

py::object define_transformer_block(py::module_ m, const char* name, const char* wrapped_module, const char* path,
                                    const char* identifier,
                                    const std::vector<std::pair<std::string, py::object>>& attrs) {
    py::object wrapped = bind_import(m, wrapped_module, name, "WrappedEstimator");
    bind_import(m, "velmora.deps.marlo_core", "block");
    py::object estimator = bind_import(m, "velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object transformer = bind_import(m, "velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnTransformerMixin");
    std::vector<std::pair<std::string, py::object>> all = {{"_WRAPPED_CLASS", wrapped}};
    all.insert(all.end(), attrs.begin(), attrs.end());
    const std::string doc = std::string("\nBlock implementation that wraps ") + path + "\n";
    const std::string description = std::string("Block wrapper for ") + path;
    return define_wrapper(m,
                          {name, doc.c_str(), "block", identifier, description.c_str(), {estimator, transformer}, all});
}

py::object define_workflow(py::module_ m, const char* name, const char* wrapped_module, const char* module_doc,
                           const char* identifier, const char* description,
                           const std::function<void(ClassBuilder&, std::shared_ptr<py::handle>)>& extra) {
    py::object wrapped = bind_import(m, wrapped_module, name, "WrappedEstimator");
    bind_import(m, "velmora.deps.marlo_core", "workflow");
    bind_import(m, "velmora.deps.marlo_ts.workflows.sklearn_mixins", "SKLearnWorkflowMixin");
    const char* base = "velmora.deps.marlo_ts.workflows.anomaly_detection.base";
    py::object detector = bind_import(m, base, "SKLearnAnomalyDetectorWorkflowMixin");
    py::object zarn = bind_import(m, base, "ZARNAnomalyMixin");
    return define_wrapper(
        m, {name, module_doc, "workflow", identifier, description, {zarn, detector}, {{"_WRAPPED_CLASS", wrapped}}},
        extra);
}

void engine_constructor(ClassBuilder& b, py::object estimator_mixin, EngineKeywords keywords) {
    b.init({star("args"), starstar("kwargs")},
           [estimator_mixin, keywords](py::object self, py::object args, py::object kwargs) {
               py::dict kw = py::dict(kwargs);  // a mapping of this call: the caller's stays as it was
               // The fixed keywords replace what was given, but a value equal to them is kept
               // as the very object given: clone checks that the parameters it passes are kept.
               auto fix = [&kw](const char* key, const char* value) {
                   if (!(kw.contains(key) && is_text(kw[key], value))) kw[key] = py::str(value);
               };
               fix("algorithm", keywords.algorithm);
               if (keywords.algorithm_type != nullptr) fix("algorithm_type", keywords.algorithm_type);
               if (keywords.confidence_default && !kw.contains("confidence_interval"))
                   kw["confidence_interval"] = py::float_(0.95);
               builtins_attr("super")(estimator_mixin, self).attr("__init__")(*args, **kw);
               return py::none();
           });
}

py::object define_bounded_block(py::module_ m, const BoundedBlock& spec) {
    const std::string path = std::string("sesko.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector ") + spec.name;
    py::object wrapped = bind_import(m, "velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad",
                                     "PointwiseBoundedAnomalyDetector");
    bind_import(m, "velmora.deps.marlo_core", "block");
    py::object series_type;
    if (spec.single_series)
        series_type = bind_import(m, "velmora.deps.marlo_ts.data_model.conversions", "TimeSeriesType");
    py::object role =
        bind_import(m, "velmora.deps.marlo_ts.blocks.anomaly_detection.base", "SKLearnAnomalyDetectorMixin");
    py::object estimator = bind_import(m, "velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = bind_import(m, "velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    std::vector<std::pair<std::string, py::object>> attrs = {{"_WRAPPED_CLASS", wrapped},
                                                             {"_TS_COL_PARAM", py::str("ts_icol_loc")}};
    if (spec.single_series) {
        py::list columns;
        columns.append("target_column_indices");
        columns.append("feature_column_indices");
        attrs.emplace_back("_VAL_COLS_PARAM", columns);
        attrs.emplace_back("_INTERNAL_TIMESERIES_TYPE", series_type.attr("SINGLE"));
    } else {
        attrs.emplace_back("_VAL_COLS_PARAM", py::str("feature_column_indices"));
    }
    const std::string doc = "\nAD Block implementation that wraps " + path + "\n";
    const std::string description = "AD Block wrapper for " + path;
    const EngineKeywords keywords = spec.keywords;
    py::object cls = define_wrapper(
        m, {spec.name, doc.c_str(), "block", spec.identifier, description.c_str(), {estimator, predictor, role}, attrs},
        [estimator, keywords](ClassBuilder& b, std::shared_ptr<py::handle>) {
            engine_constructor(b, estimator, keywords);
            b.method(
                "partial_fit", {arg("X"), arg("y", py::none())},
                [](py::object self, py::object X, py::object y) {
                    py::object model = wrapped_model(self);
                    // an unfitted detector is fitted on X
                    const Use use = fitted_by_sklearn_rule(model) ? Use::later : Use::fit;
                    py::object caller;
                    py::object x = prepared_input(self, X, use, &caller);
                    CallerRows shown(caller);
                    model.attr("partial_fit")(x, y);
                    return self;
                },
                "Hands the detector rows it has scored: the rows of X newer than the rows seen go into the "
                "fitted forecaster, in order, so that the next batch of a stream is forecast from the row "
                "before it (the wrapped class, _WRAPPED_CLASS, says more); fits an unfitted block. Returns "
                "the block.");
        });
    std::string algorithm = keywords.algorithm;
    if (keywords.algorithm_type != nullptr) algorithm += std::string(" ") + keywords.algorithm_type;
    cls.attr("__init__").attr("__doc__") =
        "Construct with pass through arguments and change only algorithm to specific algorithm\n        Kwargs:\n"
        "            algorithm: change algorithm that is initialized by wrapped class to " +
        algorithm + "\n        ";
    // help() and signature readers show the settings the constructor hands on: the detector's
    // parameters less the ones the block fixes, by keyword, with the block's defaults.  The
    // constructor itself still takes any arguments and hands them on.
    py::object inspect = import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::list shown;
    shown.append(parameter("self", parameter.attr("POSITIONAL_OR_KEYWORD")));
    for (py::handle p : inspect.attr("signature")(wrapped).attr("parameters").attr("values")()) {
        const std::string name = py::str(p.attr("name")).cast<std::string>();
        if (name == "algorithm" || (keywords.algorithm_type != nullptr && name == "algorithm_type")) continue;
        py::object value = p.attr("default");
        if (name == "confidence_interval" && keywords.confidence_default) value = py::float_(0.95);
        shown.append(p.attr("replace")(py::arg("kind") = parameter.attr("KEYWORD_ONLY"), py::arg("default") = value));
    }
    cls.attr("__init__").attr("__signature__") = inspect.attr("Signature")(shown);
    return cls;
}

}  // namespace velmora::bind
