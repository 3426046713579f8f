// velmora.deps.zarn.utils.package_version_check: check_pyspark_version, run before a
// Spark context is made: pyspark must be 3.0 or newer and a Java runtime must be there
// (otherwise pyspark fails later with an unclear gateway error).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::package_version_check {
namespace {

py::object check_pyspark_version() {
    py::object pyspark = py::module_::import("pyspark");
    py::object parse = vb::import_attr("packaging.version", "parse");
    py::object found = parse(pyspark.attr("__version__"));
    if (vb::lt(found, parse("3.0")))
        vb::raise(py::handle(PyExc_ImportError),
                  "pyspark 3.0 or newer is needed, found " + py::str(pyspark.attr("__version__")).cast<std::string>());
    py::object os = vb::import("os");
    py::object java_home = os.attr("environ").attr("get")("JAVA_HOME");
    if (java_home.is_none() && vb::import_attr("shutil", "which")("java").is_none())
        vb::raise(vb::exc_RuntimeError(), "Spark needs a Java runtime: no java on PATH and JAVA_HOME is not set");
    return py::none();
}

}  // namespace
}  // namespace velmora::package_version_check

PYBIND11_MODULE(package_version_check, m) {
    using namespace velmora::package_version_check;
    vb::def(m, "check_pyspark_version", {}, &check_pyspark_version,
            "Raises when pyspark is older than 3.0 or no Java runtime can be found.");
}
