// velmora.deps.sesko.data_structures.cross_language.HostBatchProvider: a host class that
// implements the engine's Java interface HostBatchProviderSpec, through which the engine
// obtains host collections of observations.
//
// Declaring the implementation needs a running JVM with the interface on its class path,
// so loading the module makes sure of one through the engine context (start_jvm): it
// starts one when none runs, and refuses a JVM started without the engine's classes.
#include <pybind11/pybind11.h>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::host_batch_provider {
vb::ModuleRef this_module;

constexpr const char* kInterface = "com.ulvan.research.time_series.core.utils.python.HostBatchProviderSpec";
constexpr const char* kPattern = "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX]";

// The start time's text as a naive UTC date-time: an offset (Z, +HH:MM) is converted,
// a text without one is taken as it stands.
py::object start_time(py::object text) {
    py::object datetime = this_module.get("datetime").attr("datetime");
    py::object parsed;
    try {
        parsed = datetime.attr("strptime")(text, "%Y-%m-%dT%H:%M:%S.%f%z");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return datetime.attr("strptime")(text, "%Y-%m-%dT%H:%M:%S.%f");
    }
    py::object utc = this_module.get("datetime").attr("timezone").attr("utc");
    return parsed.attr("astimezone")(utc).attr("replace")(py::arg("tzinfo") = py::none());
}

py::object get(py::object, py::object tt_buffer, py::object value_buffer, py::object j_util, py::object min_iat,
               py::object max_iat, py::object j_trs) {
    py::object collection = vb::import_from(
        "velmora.deps.sesko.data_structures.cross_language.PythonObservationCollection", "PythonObservationCollection");
    py::object trs = py::none();
    if (!j_trs.is_none()) {
        py::object tsc = vb::import_from("velmora.deps.sesko.data_structures.context", "get_or_create")();
        py::object millis = j_trs.attr("getGranularity")().attr("toMillis")();
        py::object granularity = this_module.get("datetime").attr("timedelta")(py::arg("milliseconds") = millis);
        py::object start = j_trs.attr("getStartTime")();
        py::object formatter = tsc.attr("packages")
                                   .attr("java")
                                   .attr("time")
                                   .attr("format")
                                   .attr("DateTimeFormatter")
                                   .attr("ofPattern")(kPattern);
        py::object text = py::str(start.attr("format")(formatter));
        trs = this_module.get("TRS")(tsc, granularity, start_time(text), py::arg("j_trs") = j_trs);
    }
    return collection(py::make_tuple(tt_buffer, value_buffer, j_util),
                      py::arg("iat") = py::make_tuple(min_iat, max_iat), py::arg("trs") = trs);
}
}  // namespace velmora::host_batch_provider

PYBIND11_MODULE(HostBatchProvider, m) {
    using namespace velmora::host_batch_provider;
    this_module.set(m);
    py::object jpype = py::module_::import("jpype");
    m.attr("jpype") = jpype;
    m.attr("datetime") = py::module_::import("datetime");
    m.attr("TRS") = vb::import_from("velmora.deps.sesko.data_structures", "TRS");
    vb::import_from("velmora.deps.sesko.data_structures.context", "start_jvm")();

    py::object cls =
        vb::ClassBuilder(m, "HostBatchProvider")
            .doc("Supplies host collections of observations to the engine (implements HostBatchProviderSpec).")
            .method("get",
                    {vb::arg("tt_buffer"), vb::arg("value_buffer"), vb::arg("j_util"), vb::arg("min_iat"),
                     vb::arg("max_iat"), vb::arg("j_trs")},
                    &get,
                    "A PythonObservationCollection of the engine's buffers, inter-arrival-time bounds and time "
                    "reference system (translated into a host TRS).")
            .finish();
    py::setattr(cls, "get", jpype.attr("JOverride")(cls.attr("__dict__")["get"]));
    m.attr("HostBatchProvider") = jpype.attr("JImplements")(kInterface)(cls);
}
