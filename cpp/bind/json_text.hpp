// JSON from outside read whole: json.loads with a bound on nesting.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

// json.loads(text) for JSON from outside (a str, or bytes decoded as json.loads does),
// refusing nesting of arrays and objects past the library's limit (kJsonDepthLimit of
// core/marlo/json_places.hpp) with json's own JSONDecodeError at the bracket that goes
// past it, naming `source` (a file name; None: "the JSON text").  Python's parser would
// otherwise stop at its recursion limit with a RecursionError that names nothing.  A text
// that is empty or blanks only is refused with a JSONDecodeError saying so, naming `source`
// (json's own "Expecting value" names neither).
py::object json_loads(py::handle text, py::handle source);

// The value of a UTF-8 JSON file, read by json_loads.
py::object read_json_file(py::handle path);

}  // namespace velmora::bind
