// Keywords that name no parameter: a misspelt or foreign setting given to a constructor
// that takes **kwargs is refused by name, with the parameters it takes, instead of being
// dropped without a word.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

// The name among `names` closest to `given` (difflib's close matches: a misspelt name),
// empty when none is close.
std::string nearest_name(const std::string& given, const std::vector<std::string>& names);

// Refuses (TypeError), before anything is stored, a keyword that a constructor with
// **kwargs was given and that names none of its parameters: neither a parameter of the
// signature of self's class nor one of `passed_on` (keys that constructor takes from
// **kwargs, such as a copy's "estimator", which get_params hands back):
// "<Class> got the keyword 'totl_execution_time', which no parameter takes (did you mean
// 'total_execution_time'?); it takes <its parameters, then passed_on>".
void refuse_unknown_keywords(py::handle self, py::handle kwargs, const std::vector<std::string>& passed_on);

}  // namespace velmora::bind
