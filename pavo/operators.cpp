// pavo.operators: the composition library's operators.
//
// make_operator(impl, schemas) turns an implementation class (or an estimator class) and
// its combined JSON Schema (draft-04) into a TrainableIndividualOp.  Calling an operator
// with keyword hyperparameters validates them (merged over the schema's defaults) with the
// jsonschema package and gives a new operator; `impl` is the implementation object made
// from the given hyperparameters.  Operators follow the scikit-learn estimator protocol
// (fit returns the operator itself, transform/predict/... forward to the implementation
// when it has them, get_params/set_params over the hyperparameters, clone), so they work
// as steps of a scikit-learn Pipeline and in its searches.  `a >> b` (or make_pipeline)
// makes a BasePipeline, which fits its steps in turn and exports itself as a scikit-learn
// Pipeline of its operators.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bind/toolkit.hpp"
#include "bind/truth_values.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::operators {
vb::ModuleRef this_module;

namespace {

// Calls an operator or pipeline may forward to its implementation (the last step's, for
// a pipeline).  fit_transform is offered where transform is.
const char* const kForwarded[] = {"transform",         "predict",           "predict_proba",
                                  "decision_function", "anomaly_score",     "score_samples",
                                  "predict_log_proba", "inverse_transform", "predict_interval"};

bool forwarded(const std::string& name) {
    for (const char* f : kForwarded)
        if (name == f) return true;
    return false;
}

// A new dict with the items of `d`: hyperparameters are never shared with a caller or
// another operator.
py::dict copy_of(py::handle d) { return d.attr("copy")(); }

py::object np() { return vb::import("numpy"); }

// The dict `h` itself (h is known to be one).
py::dict dict_at(py::handle h) { return py::reinterpret_borrow<py::dict>(h); }

// ---------------------------------------------------------------- schema validation

// Types as the operators' values come: tuples and numpy arrays are arrays, numpy scalars
// are numbers, and a bool is never a number.
bool is_array(py::object, py::object v) {
    return py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v) ||
           py::isinstance(v, vb::import_attr("numpy", "ndarray"));
}
bool is_bool(py::handle v) { return vb::is_bool(v); }
bool is_integer(py::object, py::object v) { return vb::is_integer(v); }
bool is_number(py::object, py::object v) {
    return !is_bool(v) && (py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v) ||
                           py::isinstance(v, vb::import_attr("numpy", "number")));
}
bool is_boolean(py::object, py::object v) { return is_bool(v); }

bool is_operator_like(py::handle v) { return py::isinstance(v, this_module.get("Operator")) || vb::hasattr(v, "fit"); }

// The library's own keyword: "Any" admits everything, "operator" an operator or an
// estimator (anything with fit), "callable" a callable.
py::object pavo_type(py::object, py::object value, py::object instance, py::object) {
    py::list errors;
    const std::string kind = py::isinstance<py::str>(value) ? value.cast<std::string>() : std::string();
    bool ok = true;
    if (kind == "operator") ok = is_operator_like(instance);
    if (kind == "callable") ok = PyCallable_Check(instance.ptr()) != 0;
    if (!ok)
        errors.append(vb::import_attr("jsonschema.exceptions", "ValidationError")(
            py::str("{!r} is not of pavoType {!r}").format(instance, value)));
    return std::move(errors);
}

// Draft-04 validation with the types and keyword above (made once).
py::object validator_class() {
    static PyObject* cls = nullptr;
    if (cls == nullptr) {
        py::object base = vb::import_attr("jsonschema", "Draft4Validator");
        py::object checker =
            base.attr("TYPE_CHECKER")
                .attr("redefine_many")(
                    py::dict("array"_a = py::cpp_function(&is_array), "integer"_a = py::cpp_function(&is_integer),
                             "number"_a = py::cpp_function(&is_number), "boolean"_a = py::cpp_function(&is_boolean)));
        py::object extended = vb::import_attr("jsonschema.validators", "extend")(
            base, py::dict("pavoType"_a = py::cpp_function(&pavo_type)), "type_checker"_a = checker);
        cls = extended.release().ptr();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

py::dict schemas_of(py::handle op) { return op.attr("_schemas"); }

py::object hyperparams_schema(py::handle op) {
    py::dict s = schemas_of(op);
    py::object props = s.contains("properties") ? s["properties"] : py::dict();
    py::dict p = props;
    return p.contains("hyperparams") ? py::object(p["hyperparams"]) : py::object(py::dict());
}

// Defaults of the hyperparameters: the "default" of each property of the first object.
py::dict defaults_of(py::handle op) {
    py::dict out;
    py::object hs = hyperparams_schema(op);
    py::list objects;
    if (py::isinstance<py::dict>(hs) && py::dict(hs).contains("allOf"))
        objects = py::list(hs["allOf"]);
    else
        objects.append(hs);
    if (objects.empty() || !py::isinstance<py::dict>(objects[0])) return out;
    py::dict first = objects[0];
    if (!first.contains("properties")) return out;
    for (auto item : py::dict(first["properties"])) {
        if (py::isinstance<py::dict>(item.second) && dict_at(item.second).contains("default"))
            out[item.first] = item.second["default"];
    }
    return out;
}

std::string call_text(py::handle op, py::dict hyperparams) {
    std::string text = op.attr("_name").cast<std::string>() + "(";
    bool first = true;
    for (auto item : hyperparams) {
        if (!first) text += ", ";
        first = false;
        text += py::str(item.first).cast<std::string>() + "=" + py::repr(item.second).cast<std::string>();
    }
    return text + ")";
}

// Raises ValueError naming the operator and the first schema violation of the
// hyperparameters (merged over the defaults); the jsonschema error is its context.
void validate(py::handle op, py::dict hyperparams) {
    py::dict merged = defaults_of(op);
    for (auto item : hyperparams) merged[item.first] = item.second;
    py::object validator = validator_class()(hyperparams_schema(op));
    py::object error = vb::import_attr("jsonschema.exceptions", "best_match")(validator.attr("iter_errors")(merged));
    if (error.is_none()) return;
    std::string where;
    for (py::handle part : error.attr("absolute_path"))
        where += (where.empty() ? "" : "/") + py::str(part).cast<std::string>();
    vb::raise(vb::exc_ValueError(), "Invalid configuration for " + call_text(op, hyperparams) + ": " +
                                        py::str(error.attr("message")).cast<std::string>() +
                                        (where.empty() ? std::string() : " (at " + where + ")"));
}

// ---------------------------------------------------------------- individual operators

py::object new_op(py::handle op, py::dict hyperparams) {
    return this_module.get("TrainableIndividualOp")(op.attr("_name"), op.attr("_impl_class"), op.attr("_schemas"),
                                                    hyperparams);
}

void op_init(py::object self, py::object name, py::object impl, py::object schemas, py::object hyperparams) {
    self.attr("_name") = name;
    self.attr("_impl_class") = impl;
    self.attr("_schemas") = schemas.is_none() ? py::dict() : py::dict(schemas);
    self.attr("_hyperparams") = hyperparams.is_none() ? py::dict() : copy_of(py::dict(hyperparams));
    self.attr("_impl") = py::none();
    self.attr("_trained") = py::bool_(false);
}

py::object op_impl(py::object self) {
    py::object impl = self.attr("_impl");
    if (impl.is_none()) {
        impl = self.attr("_impl_class")(**py::dict(self.attr("_hyperparams")));
        self.attr("_impl") = impl;
    }
    return impl;
}

py::object op_call(py::object self, py::tuple args, py::dict hyperparams) {
    if (!args.empty())
        vb::raise(vb::exc_TypeError(),
                  self.attr("_name").cast<std::string>() + " takes its hyperparameters by keyword only");
    py::dict merged = copy_of(self.attr("_hyperparams"));
    for (auto item : hyperparams) merged[item.first] = item.second;
    validate(self, merged);
    return new_op(self, merged);
}

py::object op_fit(py::object self, py::object X, py::object y, py::dict fit_params) {
    py::object impl = op_impl(self);
    if (y.is_none())
        impl.attr("fit")(X, **fit_params);
    else
        impl.attr("fit")(X, y, **fit_params);
    self.attr("_trained") = py::bool_(true);
    return self;
}

// The implementation class's own parameters with their defaults, in its constructor's
// order: the named parameters of its signature that have a default (one without a
// default has no value until it is given; *args and **kwargs name none).
py::dict class_defaults(py::handle impl_class) {
    py::dict out;
    py::object inspect = vb::import("inspect");
    py::object sig;
    try {
        sig = inspect.attr("signature")(impl_class);
    } catch (py::error_already_set& e) {
        // a class whose signature cannot be read (some built-in types) names nothing
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return out;
    }
    py::object Parameter = inspect.attr("Parameter");
    py::object empty = Parameter.attr("empty");
    for (py::handle param : sig.attr("parameters").attr("values")()) {
        py::object kind = param.attr("kind");
        if (vb::eq(kind, Parameter.attr("VAR_POSITIONAL")) || vb::eq(kind, Parameter.attr("VAR_KEYWORD"))) continue;
        py::object dflt = param.attr("default");
        if (dflt.is(empty)) continue;
        out[param.attr("name")] = dflt;
    }
    return out;
}

// Every hyperparameter of the operator with the value its implementation gets, as
// scikit-learn's get_params lists every constructor parameter: the given value, else the
// class's own default (what the implementation is made with), else the schema's default;
// names sorted, as scikit-learn sorts them.
py::dict all_params(py::handle self) {
    py::dict given = self.attr("_hyperparams");
    py::dict merged = defaults_of(self);
    for (auto item : class_defaults(self.attr("_impl_class"))) merged[item.first] = item.second;
    for (auto item : given) merged[item.first] = item.second;
    py::list names = py::module_::import("builtins").attr("sorted")(merged);
    py::dict out;
    for (py::handle name : names) out[name] = merged[name];
    return out;
}

py::object op_get_params(py::object self, py::object deep) {
    py::dict out = all_params(self);
    if (!vb::truth(deep)) return std::move(out);
    py::dict nested;
    for (auto item : out) {
        if (vb::hasattr(item.second, "get_params") && !py::isinstance<py::type>(item.second)) {
            py::dict inner = item.second.attr("get_params")(true);
            for (auto sub : inner)
                nested[py::str(py::str(item.first).cast<std::string>() + "__" +
                               py::str(sub.first).cast<std::string>())] = sub.second;
        }
    }
    for (auto item : nested) out[item.first] = item.second;
    return std::move(out);
}

// Splits "a__b" parameter keys: own keys in `own`, nested ones grouped by their prefix.
void split_keys(py::dict params, py::dict& own, py::dict& nested) {
    for (auto item : params) {
        const std::string key = py::str(item.first).cast<std::string>();
        const auto cut = key.find("__");
        if (cut == std::string::npos) {
            own[item.first] = item.second;
            continue;
        }
        py::str head(key.substr(0, cut));
        if (!nested.contains(head)) nested[head] = py::dict();
        py::object group = nested[head];
        group[py::str(key.substr(cut + 2))] = item.second;
    }
}

py::object op_set_params(py::object self, py::dict params) {
    py::dict own, nested;
    split_keys(params, own, nested);
    py::dict hyperparams = copy_of(self.attr("_hyperparams"));
    for (auto item : own) hyperparams[item.first] = item.second;
    py::dict current = nested.empty() ? py::dict() : all_params(self);
    for (auto item : nested) {
        if (!hyperparams.contains(item.first)) {
            if (!current.contains(item.first))
                vb::raise(vb::exc_ValueError(), "Invalid parameter " + py::str(item.first).cast<std::string>() +
                                                    " for " + self.attr("_name").cast<std::string>());
            // A default object is shared by every operator of the class: change a copy.
            hyperparams[item.first] = vb::import_attr("sklearn.base", "clone")(current[item.first], "safe"_a = false);
        }
        hyperparams[item.first].attr("set_params")(**dict_at(item.second));
    }
    validate(self, hyperparams);
    self.attr("_hyperparams") = hyperparams;
    // The implementation is made again from the new hyperparameters at its next use.
    self.attr("_impl") = py::none();
    self.attr("_trained") = py::bool_(false);
    return self;
}

py::object op_clone(py::object self) {
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::dict hyperparams;
    for (auto item : py::dict(self.attr("_hyperparams")))
        hyperparams[item.first] = clone(item.second, "safe"_a = false);
    return new_op(self, hyperparams);
}

// R2 of the predictions over the rows where prediction and target are finite: windowed
// regressors predict NaN where a window reaches past the data, and those rows have nothing
// to score.
py::object finite_r2(py::object predict, py::object X, py::object y, py::object sample_weight) {
    py::object pred = np().attr("asarray")(predict(X), "dtype"_a = "float64");
    py::object target = np().attr("asarray")(y, "dtype"_a = "float64");
    if (py::len(pred.attr("shape")) != py::len(target.attr("shape"))) pred = pred.attr("reshape")(target.attr("shape"));
    py::object rows_ok = [&] {
        py::object ok = np().attr("isfinite")(pred).attr("__and__")(np().attr("isfinite")(target));
        return ok.attr("ndim").cast<int>() > 1 ? py::object(ok.attr("all")("axis"_a = 1)) : ok;
    }();
    if (!vb::truth(rows_ok.attr("any")())) return py::float_(NAN);
    py::object weights = sample_weight.is_none() ? sample_weight : np().attr("asarray")(sample_weight)[rows_ok];
    return vb::import_attr("sklearn.metrics", "r2_score")(target[rows_ok], pred[rows_ok], "sample_weight"_a = weights);
}

// Accuracy of the predictions for X: the score of a classifier that has none of its own.
py::object accuracy(py::object predict, py::object X, py::object y, py::object sample_weight) {
    return vb::import_attr("sklearn.metrics", "accuracy_score")(y, predict(X), "sample_weight"_a = sample_weight);
}

// A function that calls `impl` with its parameters (by position) and carries `name`,
// `doc` and the signature of `params`: the calls an operator or a pipeline makes up
// look like methods to callers that read them (scikit-learn's scorers pick their
// response by the method's name).
py::object made_method(py::handle owner, const char* name, const vb::Params& params, py::object impl, const char* doc) {
    const std::string cls = py::str(py::type::of(owner).attr("__name__")).cast<std::string>();
    return vb::make_function(name, cls + "." + name, this_module.get("__name__").cast<std::string>(), nullptr, params,
                             std::move(impl), doc);
}

// A function that calls `impl` and looks like `model`, the method it forwards to: its
// name, docstring and (through __wrapped__) signature.
py::object forwarding(py::handle owner, py::object model, py::object impl) {
    py::object fn = made_method(owner, "forwarded", {vb::arg("X"), vb::star("args"), vb::starstar("kwargs")},
                                std::move(impl), nullptr);
    vb::import_attr("functools", "update_wrapper")(fn, model);
    return fn;
}

const char* const kFitTransformDoc = "Fit on X (and y), then return X transformed.";
const char* const kR2Doc = "R^2 of the predictions for X against y, over the rows where both are finite.";
const char* const kPipelineScoreDoc = "The last step's score of X run through the steps before it.";
const char* const kAccuracyDoc = "Mean accuracy of the predictions for X against y.";

// Fitted state the implementation exposes (classes_, coef_, n_features_in_, ...): public
// names that end with an underscore.
bool fitted_name(const std::string& name) { return name.size() > 1 && name.back() == '_' && name.front() != '_'; }

py::object op_tags(py::object self);

// The object that holds the fitted attribute `name` for an implementation: the
// implementation itself, else the estimator it wraps (an implementation class that builds
// its estimator keeps it in `_wrapped_model`, where fit leaves the fitted state); None
// when neither has it.
py::object fitted_state_holder(py::handle impl, py::handle name) {
    if (vb::hasattr(impl, name)) return py::reinterpret_borrow<py::object>(impl);
    py::object wrapped = vb::getattr(impl, "_wrapped_model", py::none());
    if (!wrapped.is_none() && vb::hasattr(wrapped, name)) return wrapped;
    return py::none();
}

// "regressor", "classifier" or None: the operator's estimator type, as its tags say.
py::object estimator_type(py::object self) { return op_tags(self).attr("estimator_type"); }

// score for an estimator that has none of its own: R^2 for a regressor (over the finite
// rows), accuracy for a classifier, as scikit-learn's mixins define them.  `predict` is
// looked up when the score is computed.
py::object made_score(py::handle owner, py::object kind, std::function<py::object()> predict) {
    const bool classifier = vb::is_text(kind, "classifier");
    return made_method(owner, "score", {vb::arg("X"), vb::arg("y"), vb::arg("sample_weight", py::none())},
                       py::cpp_function([classifier, predict](py::object X, py::object y, py::object sample_weight) {
                           return classifier ? accuracy(predict(), X, y, sample_weight)
                                             : finite_r2(predict(), X, y, sample_weight);
                       }),
                       classifier ? kAccuracyDoc : kR2Doc);
}

// Forwarding of the implementation's calls and fitted state; fit_transform where it
// transforms.  Whether a call exists is asked of the implementation object, not its
// class: scikit-learn makes some calls available by setting (SVC's predict_proba with
// probability=True), and scorers choose their call by it.
py::object op_getattr(py::object self, py::object name_obj) {
    const std::string name = name_obj.cast<std::string>();
    py::dict state = self.attr("__dict__");
    const bool fitted = fitted_name(name);
    const bool known = forwarded(name) || name == "fit_transform" || name == "score" || fitted;
    const std::string type_name = py::str(py::type::of(self).attr("__name__")).cast<std::string>();
    if (!known || !state.contains("_impl_class") || !state.contains("_impl"))
        vb::raise(vb::exc_AttributeError(), "'" + type_name + "' object has no attribute '" + name + "'");
    if (fitted) {
        // Fitted state exists once the implementation does; it is never made for a lookup.
        py::object impl = state["_impl"];
        py::object holder = impl.is_none() ? impl : fitted_state_holder(impl, name_obj);
        if (holder.is_none())
            vb::raise(vb::exc_AttributeError(), "'" + type_name + "' object has no attribute '" + name + "'");
        return holder.attr(name_obj);
    }
    py::object impl = op_impl(self);
    if (name == "fit_transform") {
        if (!vb::hasattr(impl, "transform"))
            vb::raise(vb::exc_AttributeError(),
                      state["_name"].cast<std::string>() + " does not transform: it has no fit_transform");
        return made_method(self, "fit_transform", {vb::arg("X"), vb::arg("y", py::none())},
                           py::cpp_function([self](py::object X, py::object y) {
                               op_fit(self, X, y, py::dict());
                               return op_impl(self).attr("transform")(X);
                           }),
                           kFitTransformDoc);
    }
    if (name == "score" && !vb::hasattr(impl, "score")) {
        py::object kind = estimator_type(self);
        if (!vb::hasattr(impl, "predict") || kind.is_none())
            vb::raise(vb::exc_AttributeError(), state["_name"].cast<std::string>() + " has no score");
        return made_score(self, kind, [self]() { return py::object(op_impl(self).attr("predict")); });
    }
    if (!vb::hasattr(impl, name_obj))
        vb::raise(vb::exc_AttributeError(), state["_name"].cast<std::string>() + " has no " + name);
    return impl.attr(name_obj);
}

py::object op_repr(py::object self) { return py::str(call_text(self, self.attr("_hyperparams"))); }

// scikit-learn tags: those of the wrapped class when it is a scikit-learn estimator (its
// estimator type, input and target tags), else the defaults; the operator's "op" tags
// fill in what the class leaves unsaid.  An implementation class of the library's own
// takes NaN, as the windowed estimators it wraps do.
py::object op_tags(py::object self) {
    py::dict schemas = schemas_of(self);
    py::object op_list = py::list();
    if (schemas.contains("tags") && py::isinstance<py::dict>(schemas["tags"]) &&
        py::dict(schemas["tags"]).contains("op"))
        op_list = schemas["tags"]["op"];
    auto has = [&](const char* t) { return vb::contains(op_list, py::str(t)); };
    const bool own = vb::hasattr(self.attr("_impl_class"), "__sklearn_tags__");
    py::object tags = own ? vb::import_attr("sklearn.utils", "get_tags")(op_impl(self))
                          : vb::import_attr("sklearn.base", "BaseEstimator").attr("__sklearn_tags__")(self);
    if (tags.attr("estimator_type").is_none()) {
        if (has("regressor")) {
            tags.attr("estimator_type") = "regressor";
            tags.attr("regressor_tags") = vb::import_attr("sklearn.utils", "RegressorTags")();
        } else if (has("classifier")) {
            tags.attr("estimator_type") = "classifier";
            tags.attr("classifier_tags") = vb::import_attr("sklearn.utils", "ClassifierTags")();
        }
    }
    if (has("transformer") && tags.attr("transformer_tags").is_none())
        tags.attr("transformer_tags") = vb::import_attr("sklearn.utils", "TransformerTags")();
    if (!own) tags.attr("input_tags").attr("allow_nan") = py::bool_(true);
    return tags;
}

// ---------------------------------------------------------------- pipelines

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Step names: each operator's name in lower case, numbered when it repeats.
py::list step_names(py::list steps) {
    py::list names;
    std::vector<std::string> seen;
    for (py::handle step : steps) {
        std::string base =
            lower(vb::getattr(step, "_name", py::str(py::type::of(step).attr("__name__"))).cast<std::string>());
        std::string name = base;
        int k = 1;
        while (std::find(seen.begin(), seen.end(), name) != seen.end()) name = base + "_" + std::to_string(k++);
        seen.push_back(name);
        names.append(py::str(name));
    }
    return names;
}

py::list flat_steps(py::handle steps) {
    py::list out;
    py::object pipeline_cls = this_module.get("BasePipeline");
    for (py::handle step : steps) {
        if (py::isinstance(step, pipeline_cls)) {
            for (py::handle inner : py::list(step.attr("_steps"))) out.append(inner);
        } else {
            if (!is_operator_like(step))
                vb::raise(vb::exc_TypeError(), "a pipeline step must be an operator or an estimator, got " +
                                                   py::repr(step).cast<std::string>());
            out.append(step);
        }
    }
    return out;
}

void pipe_init(py::object self, py::object steps) {
    py::list flat = flat_steps(steps);
    if (flat.empty()) vb::raise(vb::exc_ValueError(), "a pipeline needs at least one step");
    self.attr("_steps") = flat;
}

// X through every step but the last (fitting them first when `fit` is true).
py::object through(py::object self, py::object X, py::object y, bool fit) {
    py::list steps(self.attr("_steps"));
    py::object Xt = X;
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
        py::object step = steps[k];
        if (fit) step.attr("fit")(Xt, y);
        Xt = step.attr("transform")(Xt);
    }
    return Xt;
}

py::object pipe_fit(py::object self, py::object X, py::object y, py::dict fit_params) {
    py::object Xt = through(self, X, y, true);
    py::list steps(self.attr("_steps"));
    py::object last = steps[steps.size() - 1];
    if (y.is_none())
        last.attr("fit")(Xt, **fit_params);
    else
        last.attr("fit")(Xt, y, **fit_params);
    return self;
}

py::object pipe_getattr(py::object self, py::object name_obj) {
    const std::string name = name_obj.cast<std::string>();
    py::dict state = self.attr("__dict__");
    if (!(forwarded(name) || name == "fit_transform" || name == "score" || name == "classes_") ||
        !state.contains("_steps"))
        vb::raise(vb::exc_AttributeError(), "'BasePipeline' object has no attribute '" + name + "'");
    py::list steps(state["_steps"]);
    py::object last = steps[steps.size() - 1];
    if (name == "fit_transform") {
        if (!vb::hasattr(last, "transform"))
            vb::raise(vb::exc_AttributeError(), "the pipeline's last step does not transform");
        return made_method(self, "fit_transform", {vb::arg("X"), vb::arg("y", py::none())},
                           py::cpp_function([self](py::object X, py::object y) {
                               pipe_fit(self, X, y, py::dict());
                               return pipe_getattr(self, py::str("transform"))(X);
                           }),
                           kFitTransformDoc);
    }
    if (!vb::hasattr(last, name_obj)) vb::raise(vb::exc_AttributeError(), "the pipeline's last step has no " + name);
    if (name == "classes_") return last.attr(name_obj);
    if (name == "score") {
        // The last step's own score (accuracy for a classifier, R^2 for a regressor, ...)
        // on X run through the steps before it, as scikit-learn's Pipeline scores.
        return made_method(self, "score",
                           {vb::arg("X"), vb::arg("y", py::none()), vb::arg("sample_weight", py::none())},
                           py::cpp_function([self](py::object X, py::object y, py::object sample_weight) {
                               py::object Xt = through(self, X, py::none(), false);
                               py::list all(self.attr("_steps"));
                               py::object score = all[all.size() - 1].attr("score");
                               if (sample_weight.is_none()) return score(Xt, y);
                               return score(Xt, y, "sample_weight"_a = sample_weight);
                           }),
                           kPipelineScoreDoc);
    }
    return forwarding(self, last.attr(name_obj),
                      py::cpp_function([self, name_obj](py::object X, py::tuple args, py::dict kwargs) {
                          py::object Xt = through(self, X, py::none(), false);
                          py::list all(self.attr("_steps"));
                          return all[all.size() - 1].attr(name_obj)(Xt, *args, **kwargs);
                      }));
}

py::object pipe_export(py::object self) {
    py::list steps(self.attr("_steps"));
    py::list names = step_names(steps);
    py::list pairs;
    // The operators themselves are the steps: they are scikit-learn estimators (tags,
    // fitted state, clone), which implementation objects need not be.
    for (std::size_t k = 0; k < steps.size(); ++k) pairs.append(py::make_tuple(names[k], steps[k]));
    return vb::import_attr("sklearn.pipeline", "Pipeline")(pairs);
}

py::object pipe_get_params(py::object self, py::object deep) {
    py::list steps(self.attr("_steps"));
    py::list names = step_names(steps);
    py::dict out;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        out[names[k]] = steps[k];
        if (vb::truth(deep) && vb::hasattr(steps[k], "get_params")) {
            py::dict inner = steps[k].attr("get_params")(true);
            for (auto sub : inner)
                out[py::str(names[k].cast<std::string>() + "__" + py::str(sub.first).cast<std::string>())] = sub.second;
        }
    }
    return std::move(out);
}

py::object pipe_set_params(py::object self, py::dict params) {
    py::dict own, nested;
    split_keys(params, own, nested);
    py::list steps(self.attr("_steps").attr("copy")());
    py::list names = step_names(steps);
    auto index_of = [&](py::handle key) -> std::size_t {
        for (std::size_t k = 0; k < names.size(); ++k)
            if (vb::eq(names[k], key)) return k;
        vb::raise(vb::exc_ValueError(), "Invalid parameter " + py::str(key).cast<std::string>() + " for the pipeline");
    };
    for (auto item : own) steps[index_of(item.first)] = item.second;
    for (auto item : nested) py::object(steps[index_of(item.first)]).attr("set_params")(**dict_at(item.second));
    self.attr("_steps") = flat_steps(steps);
    return self;
}

py::object pipe_clone(py::object self) {
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::list steps;
    for (py::handle step : py::list(self.attr("_steps"))) steps.append(clone(step));
    return this_module.get("BasePipeline")(steps);
}

py::object pipe_repr(py::object self) {
    std::string text;
    for (py::handle step : py::list(self.attr("_steps")))
        text += (text.empty() ? "" : " >> ") + py::repr(step).cast<std::string>();
    return py::str(text);
}

py::object pipe_tags(py::object self) {
    py::list steps(self.attr("_steps"));
    py::object last = steps[steps.size() - 1];
    py::object tags = vb::import_attr("sklearn.utils", "get_tags")(last);
    return tags;
}

py::object make_pipeline(py::tuple ops) { return this_module.get("BasePipeline")(py::list(ops)); }

py::object make_operator(py::object impl, py::object schemas, py::object name) {
    if (!PyCallable_Check(impl.ptr()))
        vb::raise(vb::exc_TypeError(), "make_operator needs a class to make implementation objects from");
    if (name.is_none()) {
        std::string n = py::str(impl.attr("__name__")).cast<std::string>();
        while (!n.empty() && n[0] == '_') n.erase(0, 1);
        if (n.size() > 4 && n.compare(n.size() - 4, 4, "Impl") == 0) n.erase(n.size() - 4);
        name = py::str(n);
    }
    if (schemas.is_none()) schemas = py::dict();
    // A schema that is not itself draft-04 would make every later validation meaningless.
    validator_class().attr("check_schema")(schemas);
    return this_module.get("TrainableIndividualOp")(name, impl, schemas, py::dict());
}

}  // namespace
}  // namespace velmora::operators

PYBIND11_MODULE(operators, m) {
    using namespace velmora::operators;
    this_module.set(m);
    const py::object estimator = vb::import_attr("sklearn.base", "BaseEstimator");

    py::object op_base =
        vb::ClassBuilder(m, "Operator", {estimator})
            .doc("Base of the composition library's operators: `a >> b` makes a pipeline.")
            .method("__rshift__", {vb::arg("other")},
                    [](py::object self, py::object other) { return make_pipeline(py::make_tuple(self, other)); })
            .method("__rrshift__", {vb::arg("other")},
                    [](py::object self, py::object other) { return make_pipeline(py::make_tuple(other, self)); })
            .finish();

    vb::ClassBuilder(m, "TrainableIndividualOp", {op_base})
        .doc(
            "An operator made by make_operator: an implementation class with its schemas and the\n"
            "hyperparameters given so far.  op(**hyperparams) validates them against the\n"
            "hyperparameter schema and gives a new operator; fit trains the implementation\n"
            "object `impl` and returns the operator; transform, predict and the implementation's\n"
            "other calls are forwarded to it.")
        .init({vb::arg("name"), vb::arg("impl"), vb::arg("schemas"), vb::arg("hyperparams", py::none())}, &op_init)
        .method("__call__", {vb::star("args"), vb::starstar("hyperparams")}, &op_call,
                "A new operator with these hyperparameters (keywords only), validated against the schema.")
        .property("impl", [](py::object self) { return op_impl(self); })
        .property("impl_class", [](py::object self) { return py::object(self.attr("_impl_class")); })
        .method(
            "name", {}, [](py::object self) { return py::object(self.attr("_name")); }, "The operator's name.")
        .method(
            "hyperparams", {}, [](py::object self) { return py::object(copy_of(self.attr("_hyperparams"))); },
            "The hyperparameters given (defaults not included).")
        .method(
            "hyperparam_defaults", {}, [](py::object self) { return py::object(defaults_of(self)); },
            "The schema's default of each hyperparameter.")
        .method(
            "hyperparam_schema", {}, [](py::object self) { return hyperparams_schema(self); },
            "The hyperparameter schema.")
        .method(
            "get_schema", {vb::arg("name")},
            [](py::object self, py::object name) -> py::object {
                py::dict s = schemas_of(self);
                if (!s.contains("properties")) return py::none();
                return py::dict(s["properties"]).attr("get")(name);
            },
            "The schema of `name` ('hyperparams', 'input_fit', 'input_predict', 'output_transform', ...).")
        .method(
            "get_tags", {},
            [](py::object self) -> py::object {
                py::dict s = schemas_of(self);
                return s.contains("tags") ? py::object(s["tags"]) : py::object(py::dict());
            },
            "The operator's tags ('pre', 'op', 'post').")
        .method(
            "documentation_url", {},
            [](py::object self) -> py::object { return schemas_of(self).attr("get")("documentation_url"); },
            "Where the operator is documented.")
        .method(
            "validate_schema", {vb::starstar("hyperparams")},
            [](py::object self, py::dict hyperparams) {
                validate(self, hyperparams);
                return py::object(py::none());
            },
            "Raise ValueError when these hyperparameters (over the defaults) violate the schema.")
        .method(
            "is_trained", {}, [](py::object self) { return py::object(self.attr("_trained")); },
            "Whether fit has run since the hyperparameters were last set.")
        .method("fit", {vb::arg("X"), vb::arg("y", py::none()), vb::starstar("fit_params")}, &op_fit,
                "Train the implementation object; returns the operator.")
        .method("get_params", {vb::arg("deep", py::bool_(true))}, &op_get_params,
                "Every hyperparameter with its value: the one given, else the class's default, else\n"
                "the schema's (with nested ones as name__param when deep).")
        .method("set_params", {vb::starstar("params")}, &op_set_params,
                "Set and validate hyperparameters; the implementation is made again at its next use.")
        .method("__sklearn_clone__", {}, &op_clone)
        .method("__sklearn_is_fitted__", {}, [](py::object self) { return py::object(self.attr("_trained")); })
        .method("__sklearn_tags__", {}, &op_tags)
        .method("__getattr__", {vb::arg("name")}, &op_getattr)
        .method("__repr__", {}, &op_repr)
        .finish();

    vb::ClassBuilder(m, "BasePipeline", {op_base})
        .doc(
            "Operators in sequence: fit trains each step on the output of the ones before it;\n"
            "transform, predict and the last step's other calls run X through the steps.")
        .init({vb::arg("steps")}, &pipe_init)
        .method(
            "steps_list", {},
            [](py::object self) {
                // a new list: py::list of a list would hand out the pipeline's own
                return vb::steal_result(PySequence_List(py::object(self.attr("_steps")).ptr()));
            },
            "The steps, in order (a new list).")
        .method("fit", {vb::arg("X"), vb::arg("y", py::none()), vb::starstar("fit_params")}, &pipe_fit,
                "Fit every step in turn; returns the pipeline.")
        .method("export_to_sklearn_pipeline", {}, &pipe_export,
                "An equivalent scikit-learn Pipeline of the steps (the operators, trained or not).")
        .method("get_params", {vb::arg("deep", py::bool_(true))}, &pipe_get_params,
                "The steps by name (with their parameters as name__param when deep).")
        .method("set_params", {vb::starstar("params")}, &pipe_set_params,
                "Replace steps by name, or set their parameters (name__param).")
        .method("__sklearn_clone__", {}, &pipe_clone)
        .method("__sklearn_is_fitted__", {},
                [](py::object self) -> py::object {
                    for (py::handle step : py::list(self.attr("_steps")))
                        if (!vb::truth(vb::import_attr("sklearn.utils.validation", "_is_fitted")(step)))
                            return py::bool_(false);
                    return py::bool_(true);
                })
        .method("__sklearn_tags__", {}, &pipe_tags)
        .method("__getattr__", {vb::arg("name")}, &pipe_getattr)
        .method("__repr__", {}, &pipe_repr)
        .finish();

    vb::def(m, "make_operator", {vb::arg("impl"), vb::arg("schemas", py::none()), vb::arg("name", py::none())},
            &make_operator,
            "An operator of `impl` (an implementation or estimator class) described by its combined\n"
            "schema (JSON Schema draft-04); its name is the class name without a leading underscore\n"
            "and a trailing 'Impl' unless given.");
    vb::def(m, "make_pipeline", {vb::star("steps")}, &make_pipeline, "A BasePipeline of these operators, in order.");
}
