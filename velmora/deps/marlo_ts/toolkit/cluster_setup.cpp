// velmora.deps.marlo_ts.toolkit.cluster_setup: Spark configurations for local and
// Kubernetes use.  Without pyspark both builders return an empty dict.  The flags
// WE_HAVE_PYSPARK / WE_HAVE_BRENN and the configuration class SparkConf are read from the
// module's namespace on every call.
//
// The read-only flag of the executors' persistent volume claim is written only when both
// a claim name and a mount path are given: a volume without a mount path (or named
// "None") is not one Spark can mount.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::cluster_setup {
vb::ModuleRef this_module;

namespace {

constexpr const char* kDefaultMaster = "k8s://https://kubernetes.default.svc:443";
// The service mesh's pod annotation deciding whether its sidecar proxy is injected.
constexpr const char* kSidecarAnnotation = "sidecar.istio.io/inject";
constexpr const char* kClaimPrefix = "spark.kubernetes.executor.volumes.persistentVolumeClaim.";

// The order must match the values array in k8s, which is paired with these names by index: entry
// 4, "master", labels the check of values[4]. A name added here without a matching value would
// make the loop there read past the end of that array.
const char* const kTextParams[] = {"app_name",      "namespace",     "executor_image",  "driver_image",
                                   "master",        "num_executors", "executor_memory", "executor_cores",
                                   "driver_memory", "driver_cores"};

py::object str_type() { return py::reinterpret_borrow<py::object>((PyObject*)&PyUnicode_Type); }

// Uses Python's str(), so it accepts any object and turns None into the text "None" instead of
// failing.
std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }

py::object upper(py::handle s) { return s.attr("upper")(); }  // AttributeError for None, as intended

// Builds the value of spark.jars by globbing the jars folder beside the brenn_jars module and
// joining the hits with commas, for example "/x/jars/a.jar,/x/jars/b.jar". A folder without
// matches gives an empty string, not an error.
py::object jar_list() {
    py::object jars_module = py::module_::import("brenn_jars");
    py::object os_path = vb::import("os.path");
    py::object folder;
    try {
        folder = os_path.attr("join")(os_path.attr("dirname")(jars_module.attr("__file__")), "jars");
    } catch (py::error_already_set& e) {
        // A module whose __file__ is None makes dirname raise TypeError, and only that case
        // becomes the installation message below; other exceptions go on unchanged.
        if (!e.matches(PyExc_TypeError)) throw;
        vb::raise_during(e, vb::exc_Exception(), py::str("Please make sure brenn_jars is properly installed."));
    }
    py::list paths;
    for (py::handle p : vb::import_attr("glob", "glob")(os_path.attr("join")(folder, "*.jar")))
        paths.append(py::str(p).attr("replace")("\\", "/"));
    return py::str(",").attr("join")(paths);
}

py::object k8s(py::object app_name, py::object ns, py::object executor_image, py::object driver_image,
               py::object master, py::object num_executors, py::object executor_memory, py::object executor_cores,
               py::object driver_memory, py::object driver_cores, py::object pvc_mount_path, py::object pvc_claim_name,
               py::object python_path, py::object service_account, py::dict extra) {
    const py::object values[] = {app_name,        ns,
                                 executor_image,  driver_image,
                                 master,          num_executors,
                                 executor_memory, executor_cores,
                                 driver_memory,   driver_cores};
    for (std::size_t i = 0; i < std::size(kTextParams); ++i)
        vb::check_exact_type(values[i], kTextParams[i], str_type());
    // The type checks come first, so arguments go through them even where pyspark is absent.
    // SparkConf must not be looked up before this return, because the module defines it only when
    // the flag is true.
    if (!vb::truth(this_module.get("WE_HAVE_PYSPARK"))) return py::dict();

    py::object conf = this_module.get("SparkConf")();
    // The namespace becomes part of the application name for local masters too: "unnamed" with
    // namespace "foo" gives "unnamed.brenn.foo".
    conf.attr("setAppName")(py::str(text_of(app_name) + ".brenn." + text_of(ns)));
    conf = conf.attr("setMaster")(master);
    auto set = [&](const char* key, py::handle value) { conf.attr("set")(key, value); };
    set("spark.sql.execution.arrow.pyspark.enabled", py::str("true"));
    set("spark.driver.memory", driver_memory);
    set("spark.executor.memory", executor_memory);
    set("spark.executor.cores", executor_cores);
    set("spark.driver.cores", driver_cores);
    set("spark.executor.instances", num_executors);
    set("spark.sql.session.timeZone", py::str("UTC"));
    // brenn_jars is imported only inside jar_list, so it need not be installed while the flag is
    // false.
    if (vb::truth(this_module.get("WE_HAVE_BRENN"))) set("spark.jars", jar_list());

    if (vb::contains(upper(master), py::str("K8S"))) {
        if (vb::truth(python_path)) conf.attr("setExecutorEnv")("PYTHONPATH", python_path);
        set("spark.kubernetes.namespace", ns);
        set("spark.kubernetes.executor.container.image", executor_image);
        set("spark.kubernetes.driver.container.image", vb::truth(driver_image) ? driver_image : executor_image);
        // Held as a std::string so that the key prefixes below can be concatenated with it. The
        // value "false" tells the mesh not to inject its proxy into driver or executor pods.
        const std::string annotation = kSidecarAnnotation;
        set(("spark.kubernetes.driver.annotation." + annotation).c_str(), py::str("false"));
        set(("spark.kubernetes.executor.annotation." + annotation).c_str(), py::str("false"));
        // The address is resolved on the machine that runs this code, so the configuration has to
        // be built where the driver will run. A failed lookup raises out of the builder.
        py::object socket = vb::import("socket");
        set("spark.driver.host", socket.attr("gethostbyname")(socket.attr("gethostname")()));
        set("spark.driver.port", py::str("37371"));
        set("spark.blockManager.port", py::str("6060"));
        set("spark.serializer", py::str("org.apache.spark.serializer.KryoSerializer"));
        // The claim name doubles as the volume name inside the keys. Claim "data" with path "/mnt"
        // gives "...persistentVolumeClaim.data.mount.path" = "/mnt" and
        // "...data.options.claimName" = "data".
        const std::string claim = std::string(kClaimPrefix) + text_of(pvc_claim_name);
        if (vb::truth(pvc_mount_path)) set((claim + ".mount.path").c_str(), pvc_mount_path);
        if (vb::truth(pvc_mount_path) && vb::truth(pvc_claim_name))
            set((claim + ".mount.readOnly").c_str(), py::str("false"));
        if (vb::truth(pvc_claim_name)) set((claim + ".options.claimName").c_str(), pvc_claim_name);
        if (vb::truth(service_account)) set("spark.kubernetes.authenticate.driver.serviceAccountName", service_account);
        set("spark.kubernetes.container.image.pullPolicy", py::str("Always"));
    }
    // Applied last, so a caller's entry replaces a setting made above under the same key. Dotted
    // Spark keys can arrive only by unpacking a dict with **.
    for (auto kv : extra) conf.attr("set")(kv.first, kv.second);
    return conf;
}

py::object local(py::object master, py::object executor_memory, py::object driver_memory, py::object app_name,
                 py::dict extra) {
    const std::pair<py::handle, const char*> checked[] = {{master, "master"},
                                                          {executor_memory, "executor_memory"},
                                                          {driver_memory, "driver_memory"},
                                                          {app_name, "app_name"}};
    for (auto [v, name] : checked) vb::check_exact_type(v, name, str_type());
    if (!vb::truth(this_module.get("WE_HAVE_PYSPARK"))) return py::dict();
    // Only the prefix is tested: "local[4]" and "local[*]" pass, while plain "local" raises
    // ValueError.
    if (!vb::truth(master.attr("startswith")("local[")))
        vb::raise(vb::exc_ValueError(),
                  "master for local session must be in form 'local[N]' where N is either an integer or *");
    py::dict kw;
    kw["master"] = master;
    kw["executor_memory"] = executor_memory;
    kw["driver_memory"] = driver_memory;
    kw["app_name"] = app_name;
    // cluster_setup_k8s requires a namespace and both images as text. With a local master the
    // images never reach the configuration, and the namespace shows up only in the application
    // name.
    kw["namespace"] = py::str("foo");
    kw["driver_image"] = py::str("foo");
    kw["executor_image"] = py::str("foo");
    // A keyword given twice is the caller's error, reported as Python reports it.
    for (auto kv : extra) {
        // For example, namespace="x" given to cluster_setup_local lands in extra and collides with
        // the filler above, whereas num_executors="4" is new and is passed on.
        if (kw.contains(kv.first) && !vb::is_text(kv.first, "master"))
            vb::raise(vb::exc_TypeError(),
                      "cluster_setup_k8s() got multiple values for keyword argument '" + text_of(kv.first) + "'");
        kw[kv.first] = kv.second;
    }
    // Called through the module attribute, not as k8s directly, so the defaults declared at
    // registration fill the remaining parameters and a replaced attribute takes effect.
    return this_module.get("cluster_setup_k8s")(**kw);
}

}  // namespace
}  // namespace velmora::cluster_setup

PYBIND11_MODULE(cluster_setup, m) {
    using namespace velmora::cluster_setup;
    // Must be set before either builder runs, since both look up their flags and callables through
    // it.
    this_module.set(m);
    m.doc() = "Spark configuration builders for local and Kubernetes use.";
    py::module_ flags = py::module_::import("velmora.deps.marlo_ts.toolkit.optional_dependencies");
    m.attr("WE_HAVE_PYSPARK") = flags.attr("HAVE_PYSPARK");
    m.attr("WE_HAVE_BRENN") = flags.attr("HAVE_BRENN");
    // Without pyspark the name SparkConf stays undefined, so code that later turns the flag on
    // must also supply SparkConf.
    if (vb::truth(m.attr("WE_HAVE_PYSPARK"))) m.attr("SparkConf") = vb::import_from("pyspark", "SparkConf");
    const py::object none = py::none();
    // The entries follow the parameter order of k8s; k8s_service_account, for one, fills the
    // parameter called service_account there. The None defaults count as false in the builder,
    // which leaves out the optional settings.
    vb::def(m, "cluster_setup_k8s",
            {vb::arg("app_name"), vb::arg("namespace"), vb::arg("executor_image"), vb::arg("driver_image"),
             vb::arg("master", kDefaultMaster), vb::arg("num_executors", "2"), vb::arg("executor_memory", "1g"),
             vb::arg("executor_cores", "2"), vb::arg("driver_memory", "1g"), vb::arg("driver_cores", "2"),
             vb::arg("pvc_mount_path", none), vb::arg("pvc_claim_name", none), vb::arg("python_path", none),
             vb::arg("k8s_service_account", none), vb::starstar("kwargs")},
            &k8s, "A Spark configuration (SparkConf) for Kubernetes or any master; {} without pyspark.");
    vb::def(m, "cluster_setup_local",
            {vb::arg("master", "local[2]"), vb::arg("executor_memory", "2g"), vb::arg("driver_memory", "2g"),
             vb::arg("app_name", "unnamed"), vb::starstar("kwargs")},
            &local, "A Spark configuration (SparkConf) for a local master 'local[N]'; {} without pyspark.");
}
