// Reading a user's time column as date-times.
//
// pandas.to_datetime refuses a column of date-times in several zones ("... unless
// utc=True") and, for text with several UTC offsets, warns that it will refuse it and
// returns an object column that cannot be compared or sorted as times.  A caller of ours
// cannot pass utc=True, so such a column is read as UTC instants here: the same instants,
// in one zone.  Every other column is read exactly as pandas.to_datetime reads it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "bind/toolkit.hpp"
#include "bind/within.hpp"

namespace velmora::bind {

// pandas.to_datetime(values, **options), with several zones or offsets read as UTC.
inline pybind11::object to_datetime(pybind11::handle values, pybind11::dict options = pybind11::dict()) {
    namespace py = pybind11;
    py::object to_dt = import_attr("pandas", "to_datetime");
    py::object warnings = import("warnings");
    py::object parsed;
    try {
        Within quiet(warnings.attr("catch_warnings")());
        // The warning of mixed offsets is the signal to read the column as UTC.
        warnings.attr("filterwarnings")("error", py::arg("message") = ".*mixed time zones",
                                        py::arg("category") = import_attr("builtins", "FutureWarning"));
        parsed = to_dt(values, **options);
    } catch (py::error_already_set& e) {
        const bool several_zones = (e.matches(PyExc_FutureWarning) || e.matches(PyExc_ValueError)) &&
                                   py::str(e.value()).cast<std::string>().find("utc=True") != std::string::npos;
        if (!several_zones) throw;
        py::dict in_utc(options);
        in_utc["utc"] = py::bool_(true);
        return to_dt(values, **in_utc);
    }
    return parsed;
}

}  // namespace velmora::bind
