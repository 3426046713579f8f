/*
 * Gives estimator classes scikit-learn's protocol: its errors for unfitted objects and unknown
 * parameters, its fitted test, its tags and the cloning of pipeline steps. Fittedness is read from
 * a recorded fit or from the names in the instance __dict__, so a failed refit has to clear old
 * names through forget_attributes. complete_estimator_protocol runs on a finished class and adds
 * just the methods it lacks; the fitted method it installs answers through fitted_state.
 */
#include "bind/estimator.hpp"

#include <algorithm>

#include "bind/feature_names.hpp"
#include "bind/fitted_state.hpp"
#include "bind/toolkit.hpp"

namespace velmora::bind {

void raise_not_fitted(py::handle self) {
    const std::string name = py::str(py::type::handle_of(self).attr("__name__"));
    raise(import_attr("sklearn.exceptions", "NotFittedError"),
          "This " + name +
              " instance is not fitted yet. Call 'fit' with appropriate arguments before using "
              "this estimator.");
}

// Stops at the first unknown key; empty kwargs pass.
void check_param_keys(py::handle self, py::dict kwargs, const std::vector<std::string>& valid) {
    for (auto item : kwargs) {
        const std::string key = py::str(item.first);
        if (std::find(valid.begin(), valid.end(), key) != valid.end()) continue;
        // Sorts a copy, since the caller's list is const and its order is not the message's.
        std::vector<std::string> names(valid);
        std::sort(names.begin(), names.end());
        py::list listed;
        for (const auto& n : names) listed.append(py::str(n));
        raise(exc_ValueError(), "Invalid parameter " + py::repr(item.first).cast<std::string>() + " for estimator " +
                                    py::repr(self).cast<std::string>() +
                                    ". Valid parameters are: " + py::repr(listed).cast<std::string>() + ".");
    }
}

// Works on the instance's own dict, so a class attribute of the same name stays visible
// afterwards. The contains test keeps an absent name from raising KeyError.
void forget_attributes(py::handle self, std::initializer_list<const char*> names) {
    py::dict d = self.attr("__dict__");
    for (const char* name : names)
        if (d.contains(name) && PyDict_DelItemString(d.ptr(), name) != 0) throw py::error_already_set();
}

namespace {

// scikit-learn's own rule: an attribute of the instance __dict__ whose name ends with an
// underscore and does not begin with two.
bool has_fitted_attribute(py::handle attrs) {
    for (py::handle key : attrs) {
        if (!py::isinstance<py::str>(key)) continue;
        const std::string name = key.cast<std::string>();
        // "coef_" counts, while "coef" and "__cache_" do not; a single leading underscore, as in
        // "_x_", still counts.
        if (!name.empty() && name.back() == '_' && name.rfind("__", 0) != 0) return true;
    }
    return false;
}

}  // namespace

bool fitted_by_sklearn_rule(py::handle estimator) {
    if (bind::hasattr(estimator, "__sklearn_is_fitted__"))
        return static_cast<bool>(py::bool_(estimator.attr("__sklearn_is_fitted__")()));
    // An object without a __dict__ counts as unfitted instead of raising.
    py::object attrs = bind::getattr(estimator, "__dict__", py::none());
    return !attrs.is_none() && has_fitted_attribute(attrs);
}

// Unlike fitted_by_sklearn_rule, this does not call __sklearn_is_fitted__: the method that
// complete_estimator_protocol installs calls this function, so asking for it here would recurse
// without end.
bool fitted_state(py::handle self) {
    py::object attrs = bind::getattr(self, "__dict__", py::none());
    return !attrs.is_none() && (fit_recorded(self) || has_fitted_attribute(attrs));
}

py::object transformer_tags_method(py::handle cls, const std::string& qualname, const std::string& module) {
    // The reference taken here is never given back, which keeps the raw pointer captured below
    // valid.
    PyObject* defined = py::reinterpret_borrow<py::object>(cls).release().ptr();  // lives as long as the class
    py::object impl = py::cpp_function([defined](py::object self) -> py::object {
        // super starts from the class the method was installed on, not from type(self); with
        // type(self), a subclass inheriting the method would find it again and recurse.
        py::object tags = import_attr("builtins", "super")(py::handle(defined), self).attr("__sklearn_tags__")();
        // Transformer tags set by a base are kept, and transform is looked up on the instance at
        // each call.
        if (tags.attr("transformer_tags").is_none() && bind::hasattr(self, "transform"))
            tags.attr("transformer_tags") = import_attr("sklearn.utils", "TransformerTags")();
        return tags;
    });
    return make_function("__sklearn_tags__", qualname + ".__sklearn_tags__", module, "self", {}, impl,
                         "The bases' tags, with a transformer's tags where the object has transform.");
}

// Must run once fit and transform are in place on the class, because it looks for them. The tags
// method is replaced only while it is still the very function BaseEstimator defines, so an
// override from the class or a mixin stands.
void complete_estimator_protocol(py::handle cls, const std::string& qualname, const std::string& module) {
    // A class deriving from BaseEstimator came from a module that imported scikit-learn.
    py::dict modules = py::reinterpret_borrow<py::dict>(import("sys").attr("modules"));
    if (!modules.contains("sklearn.base")) return;
    py::object estimator = modules["sklearn.base"].attr("BaseEstimator");
    const int derived = PyObject_IsSubclass(cls.ptr(), estimator.ptr());
    // A negative result means the subclass test itself raised, with the Python error already set.
    if (derived < 0) throw py::error_already_set();
    if (derived == 0) return;
    if (bind::hasattr(cls, "fit") && !bind::hasattr(cls, "__sklearn_is_fitted__")) {
        py::object impl = py::cpp_function([](py::object self) -> py::object { return py::bool_(fitted_state(self)); });
        cls.attr("__sklearn_is_fitted__") =
            make_function("__sklearn_is_fitted__", qualname + ".__sklearn_is_fitted__", module, "self", {}, impl,
                          "Whether a fit went through (scikit-learn's check_is_fitted asks it): a fit on an array "
                          "counts as one on a frame does.");
    }
    // Tags that neither the class nor a base (a TransformerMixin, a mixin of ours) gives.
    if (bind::hasattr(cls, "transform") && cls.attr("__sklearn_tags__").is(estimator.attr("__sklearn_tags__")))
        cls.attr("__sklearn_tags__") = transformer_tags_method(cls, qualname, module);
}

void require_fitted(py::handle self) {
    if (!fitted_at_all(self)) raise_not_fitted(self);
}

py::object clone_step(py::handle estimator) {
    if (estimator.is_none() || is_text(estimator, "passthrough")) return py::reinterpret_borrow<py::object>(estimator);
    return import_attr("sklearn.base", "clone")(estimator);
}

py::list cloned_steps(py::handle path) {
    py::list steps;
    // Builds new tuples in a new list, so the path itself is not altered; a step's items after the
    // second are dropped.
    for (py::handle step : path) steps.append(py::make_tuple(step[py::int_(0)], clone_step(step[py::int_(1)])));
    return steps;
}

}  // namespace velmora::bind
