// velmora.deps.marlo_ts.toolkit.spark_session: the one place that starts a local Spark.
//
// local_session(conf=None) returns the process's Spark session, starting it when there is
// none: with `conf` (a SparkConf) as given, else on local_conf().  A session that already
// runs (the caller's own) is returned as it is, its settings left alone.
// local_conf(master="local[2]", app_name="velmora") is a small local configuration: no
// web UI, two shuffle partitions, the driver bound to the loopback address, times in UTC,
// ANSI mode off (pandas-on-Spark needs it off).  Spark's Python workers run this
// interpreter unless PYSPARK_PYTHON already names one.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::spark_session {
vb::ModuleRef this_module;

py::object local_conf(py::object master, py::object app_name) {
    vb::check_exact_type(master, "master", (PyObject*)&PyUnicode_Type, false);
    vb::check_exact_type(app_name, "app_name", (PyObject*)&PyUnicode_Type, false);
    py::object conf = vb::import_from("pyspark", "SparkConf")();
    conf = conf.attr("setMaster")(master).attr("setAppName")(app_name);
    for (auto [k, v] : {std::pair<const char*, const char*>{"spark.ui.enabled", "false"},
                        {"spark.ui.showConsoleProgress", "false"},
                        {"spark.sql.shuffle.partitions", "2"},
                        {"spark.driver.host", "127.0.0.1"},
                        {"spark.driver.bindAddress", "127.0.0.1"},
                        {"spark.sql.session.timeZone", "UTC"},
                        // pandas-on-Spark refuses to run in ANSI mode
                        {"spark.sql.ansi.enabled", "false"}})
        conf.attr("set")(k, v);
    return conf;
}

// The session that already runs in the process (the thread's active one, else the default
// one), or None.
py::object running_session(py::object spark_session) {
    try {
        return spark_session.attr("active")();
    } catch (py::error_already_set& e) {  // none runs (or a pyspark before active())
        if (!e.matches(PyExc_Exception)) throw;
    }
    return spark_session.attr("getActiveSession")();
}

py::object local_session(py::object conf) {
    py::object environ = vb::import_attr("os", "environ");
    environ.attr("setdefault")("PYSPARK_PYTHON", vb::import_attr("sys", "executable"));
    // pandas-on-Spark reads Arrow data with its own time zone handling; it asks for this
    // before the first Spark starts.
    environ.attr("setdefault")("PYARROW_IGNORE_TIMEZONE", "1");
    py::object spark_session = vb::import_from("pyspark.sql", "SparkSession");
    // A session that runs already is returned as it is: get-or-create would write this
    // configuration (time zone, ANSI mode, driver address, ...) into its owner's settings.
    py::object running = running_session(spark_session);
    if (!running.is_none()) return running;
    if (conf.is_none()) conf = this_module.get("local_conf")();
    py::object builder = spark_session.attr("builder");
    py::object session = builder.attr("config")(py::arg("conf") = conf).attr("getOrCreate")();
    session.attr("sparkContext").attr("setLogLevel")("ERROR");
    return session;
}

}  // namespace velmora::spark_session

PYBIND11_MODULE(spark_session, m) {
    using namespace velmora::spark_session;
    this_module.set(m);
    m.doc() = "The local Spark session of the process (get-or-create) and its configuration.";
    vb::def(m, "local_conf", {vb::arg("master", "local[2]"), vb::arg("app_name", "velmora")}, &local_conf,
            "A SparkConf for a small local Spark (no web UI, loopback driver, UTC).");
    vb::def(m, "local_session", {vb::arg("conf", py::none())}, &local_session,
            "The process's Spark session (one that runs is returned as it is), started on conf (default local_conf()) "
            "when there is none.");
}
