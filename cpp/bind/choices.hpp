// Texts of the estimators that take their choices as enumeration members or as text.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace py = pybind11;

// The name of the class of `obj` (type(obj).__name__), for messages that name the
// estimator they come from.
inline std::string class_name(py::handle obj) {
    return py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>();
}

// A choice given as an enumeration member or as text, as text: a member's `value` in its
// text form (str()), any other value's str().
inline std::string choice_text(py::handle value) {
    if (py::isinstance(value, import_attr("enum", "Enum"))) return py::str(value.attr("value")).cast<std::string>();
    return py::str(value).cast<std::string>();
}

}  // namespace velmora::bind
