#include "bind/estimator.hpp"

#include <algorithm>

#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"

namespace velmora::bind {

void raise_not_fitted(py::handle self) {
    const std::string name = py::str(py::type::handle_of(self).attr("__name__"));
    raise(import_attr("sklearn.exceptions", "NotFittedError"),
          "This " + name +
              " instance is not fitted yet. Call 'fit' with appropriate arguments before using "
              "this estimator.");
}

void check_param_keys(py::handle self, py::dict kwargs, const std::vector<std::string>& valid) {
    for (auto item : kwargs) {
        const std::string key = py::str(item.first);
        if (std::find(valid.begin(), valid.end(), key) != valid.end()) continue;
        std::vector<std::string> names(valid);
        std::sort(names.begin(), names.end());
        py::list listed;
        for (const auto& n : names) listed.append(py::str(n));
        raise(exc_ValueError(), "Invalid parameter " + py::repr(item.first).cast<std::string>() + " for estimator " +
                                    py::repr(self).cast<std::string>() +
                                    ". Valid parameters are: " + py::repr(listed).cast<std::string>() + ".");
    }
}

void forget_attributes(py::handle self, std::initializer_list<const char*> names) {
    py::dict d = self.attr("__dict__");
    for (const char* name : names)
        if (d.contains(name) && PyDict_DelItemString(d.ptr(), name) != 0) throw py::error_already_set();
}

bool fitted_by_sklearn_rule(py::handle estimator) {
    if (bind::hasattr(estimator, "__sklearn_is_fitted__"))
        return static_cast<bool>(py::bool_(estimator.attr("__sklearn_is_fitted__")()));
    py::object attrs = bind::getattr(estimator, "__dict__", py::none());
    if (attrs.is_none()) return false;
    for (py::handle key : attrs) {
        if (!py::isinstance<py::str>(key)) continue;
        const std::string name = key.cast<std::string>();
        if (!name.empty() && name.back() == '_' && name.rfind("__", 0) != 0) return true;
    }
    return false;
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
    for (py::handle step : path) steps.append(py::make_tuple(step[py::int_(0)], clone_step(step[py::int_(1)])));
    return steps;
}

}  // namespace velmora::bind
