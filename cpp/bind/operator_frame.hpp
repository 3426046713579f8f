// The frame of the composition-library operator modules (velmora.pavo.*): the JSON Schema
// (draft-04) pieces every operator declares, the combined schema, and the making of the
// operator through the library's make_operator and set_docstrings.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace velmora::bind {

namespace py = pybind11;

// {"pavoType": "Any"}: any value.
py::dict any_value();
// {"type": type}
py::dict typed(const char* type);
// {"enum": [None]}: None only.
py::dict none_only();
// {"anyOf": [schema, {"enum": [None]}]}: the schema's values or None.
py::dict or_none(py::dict schema);
// A property schema: "description", then the keys of `shape` in order, then "default".
py::dict described(const std::string& description, py::dict shape, py::object default_value);
// The pair of array alternatives: a flat array of anything, an array of arrays of anything.
py::list array_alternatives();
// {"anyOf": the pair}: the schema of a data argument X.
py::dict data_schema();
// {"type": "object", "required": [...], "additionalProperties": false, "properties": {...}}
py::dict input_schema(std::initializer_list<const char*> required, py::dict properties);
// {"description": "Features; the outer array is over samples.", "anyOf": the pair}
py::dict output_any_schema();
// {"allOf": [{"description": ..., "type": "object", "additionalProperties": false,
// "required": required, "relevantToOptimizer": relevant, "properties": properties}]}
py::dict hyperparams_schema(py::list required, py::list relevant, py::dict properties);

// The combined schema: "$schema" (draft-04), "description" ("Operator from `velmora`_.",
// `breaks` line feeds, the link target), "documentation_url" (the page of `operator_module`),
// "import_from", "type", "tags" ({"pre": [], "op": op_tags, "post": []}) and
// "properties" (name -> schema, in the order given: the module's own dictionaries).
py::dict combined_schemas(const std::string& operator_module, int breaks, const char* import_from,
                          std::initializer_list<const char*> op_tags,
                          std::initializer_list<std::pair<const char*, py::object>> properties);

// `from <dotted> import *` into m: the names of the module's __all__, else every name
// that does not begin with an underscore.
void star_import(py::module_ m, const char* dotted);

// Imports pavo.docstrings, then pavo.operators, and binds `pavo` in the module.
void bind_pavo(py::module_ m);
// pavo.operators.make_operator(made_from, m._combined_schemas) bound as m.<name>, then
// pavo.docstrings.set_docstrings on it (its result dropped); the library is reached
// through the module's `pavo`.
void make_operator(py::module_ m, py::handle made_from, const char* name);

}  // namespace velmora::bind
