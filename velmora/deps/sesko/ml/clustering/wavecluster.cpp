// velmora.deps.sesko.ml.clustering.wavecluster: shape-based clustering (k-Shape) of the
// series of an engine multi-series, run by the engine's WaveCluster.
#include <pybind11/pybind11.h>

#include <string>

#include "bind/choices.hpp"
#include "bind/engine_objects.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::wavecluster {
// Checks the arguments of a clustering call, passes them to the engine's WaveCluster and wraps the
// model it returns in a WaveClusterModel. The type of k_clusters decides the path: an integer
// leads to the engine's run, a sequence to its explore, and the two take their arguments in
// different orders. The engine context comes from the series object itself, through _tsc, and is
// handed on to the new model. The wrapper class is read from this module, so module initialization
// must have stored it before fit runs.
vb::ModuleRef this_module;

// The engine's name of a seed strategy, matched exactly (case included); an unknown one is
// refused rather than run as another.
const char* strategy_name(py::handle init_strategy) {
    // The returned text is used by fit as an attribute name on the engine's
    // InitializationStrategies, so its capitals matter. Being a literal, it outlives the call and
    // the bare pointer stays valid.
    if (vb::eq(init_strategy, py::str("random"))) return "Random";
    if (vb::eq(init_strategy, py::str("zero"))) return "Zero";
    if (vb::eq(init_strategy, py::str("plusplus"))) return "PlusPlus";
    vb::raise(vb::exc_ValueError(), "init_strategy must be one of \"random\", \"zero\" or \"plusplus\", got " +
                                        py::repr(init_strategy).cast<std::string>());
}

// Raises TypeError with the rule, then the class and repr of the value, so that the text "5" can
// be told from the number 5. fit depends on it not returning.
[[noreturn]] void refuse_count(py::handle value, const std::string& rule) {
    vb::raise(vb::exc_TypeError(), rule + ", got " + vb::class_name(value) + " " + py::repr(value).cast<std::string>());
}

// A range of cluster counts: a sized, indexable value that is no text (a text is a
// sequence of characters, a dict is indexed by its keys).
bool is_range(py::handle k) {
    // Bytes would otherwise pass as a range, since indexing them gives integers: the two bytes 2
    // and 8 would read as the bounds 2 and 8.
    if (PyUnicode_Check(k.ptr()) || PyBytes_Check(k.ptr()) || PyByteArray_Check(k.ptr()) || PyDict_Check(k.ptr()) ||
        PyBool_Check(k.ptr()))
        return false;
    // PySequence_Check accepts a class that merely defines __getitem__, so __len__ is asked for
    // too; fit takes the length next. The number and type of the elements are left for fit to
    // check.
    return PySequence_Check(k.ptr()) && vb::hasattr(k, "__len__");
}

py::object fit(py::object mts, py::object k_clusters, py::object num_runs, py::object use_eigen,
               py::object init_strategy) {
    // Resolved first, so an unknown strategy is refused before the series or the engine is
    // touched.
    const char* name = strategy_name(init_strategy);
    vb::engine_object(mts, "_j_mts", "wavecluster.fit", "multi_time_series", "an engine multi-series (MultiTimeSeries)",
                      "wrap the series first: wavecluster.fit(MultiTimeSeries(X), k_clusters, num_runs), one series "
                      "a row of X (or a dict of key to values), with MultiTimeSeries from "
                      "velmora.deps.sesko.data_structures");
    if (!vb::is_integer(num_runs)) refuse_count(num_runs, "num_runs must be an integer (the number of clustering runs)");
    py::object tsc = mts.attr("_tsc");
    // Comes after the checks of strategy, series and num_runs, so a call refused by those never
    // reaches it, and before the engine is given the series to cluster.
    mts.attr("cache")();
    // An integer is a cluster count (a numpy integer, such as labels.max() + 1, among them;
    // not a bool); a sequence of two is the range of counts to explore.
    const bool single = vb::is_integer(k_clusters);
    if (!single && !is_range(k_clusters))
        refuse_count(k_clusters, "k_clusters must be an integer (the number of clusters) or a sequence whose first "
                                 "two elements are integers (the range of cluster counts to explore)");
    py::object model_class = this_module.get("WaveClusterModel");
    py::object wave = tsc.attr("packages").attr("time_series").attr("ml").attr("clustering").attr("wave_cluster");
    py::object method = wave.attr("WaveCluster").attr(single ? "run" : "explore");
    py::object j_mts = mts.attr("_j_mts");
    py::object hi, lo;
    if (!single) {
        // Only the first two elements are read, so a longer sequence is accepted and the rest
        // ignored. A shorter one raises IndexError, while a wrong type raises TypeError.
        if (py::len(k_clusters) < 2)
            vb::raise(vb::exc_IndexError(), "k_clusters must hold the two bounds of the range of cluster counts to "
                                            "explore, got " + py::repr(k_clusters).cast<std::string>());
        hi = k_clusters[py::int_(1)];
        lo = k_clusters[py::int_(0)];
        // The lower bound is tested first, so it is the one named in the message when both are
        // wrong.
        for (const py::object& bound : {lo, hi})
            if (!vb::is_integer(bound))
                refuse_count(bound, "k_clusters' bounds must be integers (cluster counts)");
    }
    py::object strategies = wave.attr("containers").attr("InitializationStrategies");
    py::object strategy = strategies.attr(name);
    // explore takes num_runs ahead of the bounds, and the upper bound ahead of the lower. For
    // k_clusters = (2, 8) and num_runs = 5 it receives 5, 8, 2, whereas run with k_clusters = 3
    // receives 3, 5. The arguments are positional, so a swap would not be noticed here.
    py::object j_model = single ? method(j_mts, k_clusters, num_runs, use_eigen, strategy)
                                : method(j_mts, num_runs, hi, lo, use_eigen, strategy);
    return model_class(tsc, j_model);
}
}  // namespace velmora::wavecluster

PYBIND11_MODULE(wavecluster, m) {
    using namespace velmora::wavecluster;
    this_module.set(m);
    // Imported while this module loads, so a failure to import the model class makes the import of
    // this module fail too. fit looks the class up under this same name.
    m.attr("WaveClusterModel") =
        vb::import_from("velmora.deps.sesko.data_structures.ml.clustering.WaveClusterModel", "WaveClusterModel");
    vb::def(m, "fit",
            {vb::arg("multi_time_series"), vb::arg("k_clusters"), vb::arg("num_runs"),
             vb::arg("use_eigen", py::bool_(true)), vb::arg("init_strategy", py::str("plusplus"))},
            &fit,
            "Clusters the series of an engine multi-series by their shape (k-Shape).\n\n"
            "Parameters\n----------\n"
            "multi_time_series : MultiTimeSeries\n    the engine multi-series whose series are clustered\n"
            "k_clusters : int or sequence\n    the number of clusters, or a sequence whose first two elements bound "
            "the range of cluster counts to explore (the model with the smallest sum of squared distances is kept)\n"
            "num_runs : int\n    the number of clustering runs\n"
            "use_eigen : bool\n    True for shape extraction by eigen-decomposition, False for simple averaging\n"
            "init_strategy : str\n    initialization of the seed centroids: \"random\", \"zero\" or \"plusplus\" "
            "(exactly these "
            "texts; any other value raises ValueError)\n\n"
            "Returns\n-------\nWaveClusterModel\n    a new time-series clustering model\n");
}
