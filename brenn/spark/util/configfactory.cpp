// brenn.spark.util.configfactory: the Spark toolkit's session factory.  sparksession_local()
// is the process's local Spark session from velmora.deps.marlo_ts.toolkit.spark_session.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(configfactory, m) {
    m.doc() = "Spark session factory of the Spark toolkit.";
    vb::def(
        m, "sparksession_local", {},
        []() -> py::object {
            return vb::import_from("velmora.deps.marlo_ts.toolkit.spark_session", "local_session")();
        },
        "The process's local Spark session (started on first use).");
}
