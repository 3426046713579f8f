// velmora.deps.sesko.ml.subsequence_search: front ends of the engine's matrix-profile
// algorithms (STAMP, STOMP, SCRIMP++), discord and motif search and FLUSS segmentation.
// Host lists go to the engine as engine lists; engine results come back as host lists.
#include <pybind11/pybind11.h>

#include "bind/engine_objects.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::subsequence_search {
// Passes matrix-profile calls on to two engine classes, SubsequenceSearch for computing profiles
// and PythonConnector for analysing them, and copies the results into host lists. The usual path
// is stamp, stomp or scrimp_plus_plus first, each returning a (profile, index) pair; discords then
// takes the profile, motifs the whole pair and fluss the index. Calls on a series use the context
// found in its _tsc, while fluss, which gets no series, asks for the shared one.
vb::ModuleRef this_module;

// Reaches an engine class by its package path from the context; cls is the class name, either
// SubsequenceSearch or PythonConnector in this module.
py::object matrix_profile(py::handle tsc, const char* cls) {
    return tsc.attr("packages").attr("time_series").attr("ml").attr("matrix_profile").attr(cls);
}

// Drains the iterator into a new list, so an empty iterable gives an empty list. Only the outer
// level is copied: elements that are engine collections stay so, which is why motifs calls it once
// more for each group.
py::list host_list(py::handle java_iterable) {
    py::list out;
    py::object it = vb::iter_of(java_iterable);
    py::object item;
    while (vb::next_item(it, item)) out.append(item);
    return out;
}

// Reads the two halves through the pair's left and right methods. The order must stay (profile,
// index), since motifs picks them by position 0 and 1.
py::object py_result(py::object j_pair) {
    py::list left = host_list(j_pair.attr("left")());
    py::list right = host_list(j_pair.attr("right")());
    return py::make_tuple(left, right);
}

// Goes through the module's "__py_result" entry and does not call py_result directly, so that
// entry has to be registered under exactly this name.
py::object to_host(py::object j_pair) { return this_module.get("__py_result")(j_pair); }

// The engine series `ts` a search runs on; plain values are refused with how to wrap them.
py::object engine_series(py::handle ts, const char* function) {
    return vb::engine_object(ts, "_j_ts", function, "ts", "an engine series (TimeSeries)",
                             std::string("wrap the values first: ") + function +
                                 "(TimeSeries(values), ...), with TimeSeries from "
                                 "velmora.deps.sesko.data_structures");
}

// The engine's stamp is called in one of two forms, chosen by whether num_threads is None;
// sampling changes place between them.
py::object stamp(py::object ts, py::object m, py::object sampling, py::object num_threads) {
    ts = engine_series(ts, "stamp");
    py::object tsc = ts.attr("_tsc");
    py::object search = matrix_profile(tsc, "SubsequenceSearch");
    if (num_threads.is_none()) return to_host(search.attr("stamp")(ts.attr("_j_ts"), m, sampling));
    // The longer form has an extra third argument, passed as None, before sampling. With m = 50,
    // sampling = 0.2 and num_threads = 4 the engine receives the series, 50, None, 0.2, 4.
    return to_host(search.attr("stamp")(ts.attr("_j_ts"), m, py::none(), sampling, num_threads));
}

py::object stomp(py::object ts, py::object m) {
    ts = engine_series(ts, "stomp");
    py::object tsc = ts.attr("_tsc");
    return to_host(matrix_profile(tsc, "SubsequenceSearch").attr("stomp")(ts.attr("_j_ts"), m));
}

// step is what callers pass as relative_step_size. It and runtime go to the engine by position and
// unchanged, so the default -1 is interpreted there.
py::object scrimp_plus_plus(py::object ts, py::object m, py::object step, py::object runtime) {
    ts = engine_series(ts, "scrimp_plus_plus");
    py::object tsc = ts.attr("_tsc");
    return to_host(matrix_profile(tsc, "SubsequenceSearch").attr("scrimpPlusPlus")(ts.attr("_j_ts"), m, step, runtime));
}

// mp is the profile alone, the first half of the pair that stomp returns, and not the pair itself.
py::object discords(py::object ts, py::object mp, py::object exclusion_zone, py::object k) {
    ts = engine_series(ts, "discords");
    py::object tsc = ts.attr("_tsc");
    // The host list has to become an engine list before the call, and the conversion needs the
    // context of the same series.
    py::object j_mp = tsc.attr("java_bridge").attr("convert_to_java_list")(tsc, mp);
    py::object found =
        matrix_profile(tsc, "PythonConnector").attr("discords")(ts.attr("_j_ts"), j_mp, exclusion_zone, k);
    py::object observation = this_module.get("Observation");
    py::list out;
    py::object it = vb::iter_of(found);
    py::object j_obs;
    // Looped here and not through host_list because each engine observation must be unpacked and
    // rebuilt as a host Observation. The engine's order is kept.
    while (vb::next_item(it, j_obs)) {
        py::object tick = j_obs.attr("getTimeTick")();
        py::object value = j_obs.attr("getValue")();
        out.append(observation(tsc, tick, value));
    }
    return out;
}

// Accepts the pair from stamp, stomp or scrimp_plus_plus as it is; only positions 0 and 1 are
// read, so any indexable value with the profile first will do.
py::object motifs(py::object ts, py::object mp_and_index, py::object max_motifs, py::object radius,
                  py::object n_neighbors, py::object exclusion_zone) {
    ts = engine_series(ts, "motifs");
    py::object tsc = ts.attr("_tsc");
    py::object convert = tsc.attr("java_bridge").attr("convert_to_java_list");
    py::object j_mp = convert(tsc, mp_and_index[py::int_(0)]);
    py::object j_index = convert(tsc, mp_and_index[py::int_(1)]);
    py::object j_pair =
        matrix_profile(tsc, "PythonConnector")
            .attr("motifs")(ts.attr("_j_ts"), j_mp, j_index, max_motifs, radius, n_neighbors, exclusion_zone);
    py::list groups;
    // The left half is nested, one engine collection of positions per motif, so py_result would
    // not do: it would leave the inner collections unconverted.
    py::object it = vb::iter_of(j_pair.attr("left")());
    py::object group;
    while (vb::next_item(it, group)) groups.append(host_list(group));
    py::list distances = host_list(j_pair.attr("right")());
    return py::make_tuple(groups, distances);
}

// Works on the index alone, without the series, so there is no _tsc to take the context from and
// get_or_create supplies it.
py::object fluss(py::object mp_index, py::object m) {
    py::object tsc = vb::import_from("velmora.deps.sesko.data_structures.context", "get_or_create")();
    py::object j_index = tsc.attr("java_bridge").attr("convert_to_java_list")(mp_index);
    return host_list(matrix_profile(tsc, "PythonConnector").attr("fluss")(j_index, m));
}
}  // namespace velmora::subsequence_search

PYBIND11_MODULE(subsequence_search, m) {
    using namespace velmora::subsequence_search;
    this_module.set(m);
    // discords fetches the class from the module under this name on each call, so it must be set
    // before the first search.
    m.attr("Observation") = vb::import_from("velmora.deps.sesko.data_structures", "Observation");
    vb::def(m, "stamp", {vb::arg("ts"), vb::arg("m"), vb::arg("sampling", 0.2), vb::arg("num_threads", py::none())},
            &stamp,
            "Matrix profile of ts by STAMP: distance profiles of a random fraction `sampling` of its windows of "
            "length m.\n\nReturns the pair (profile, index) of host lists.");
    vb::def(m, "stomp", {vb::arg("ts"), vb::arg("m")}, &stomp,
            "Exact matrix profile of ts for windows of length m by STOMP.\n\nReturns the pair (profile, index).");
    vb::def(m, "scrimp_plus_plus",
            {vb::arg("ts"), vb::arg("m"), vb::arg("relative_step_size", 0.25), vb::arg("runtime", -1)},
            &scrimp_plus_plus,
            "Matrix profile of ts by SCRIMP++: PreSCRIMP every relative_step_size * m windows, then the diagonals in "
            "random order for `runtime` seconds (-1: all of them, the exact profile).\n\nReturns the pair (profile, "
            "index).");
    vb::def(m, "discords", {vb::arg("ts"), vb::arg("mp"), vb::arg("exclusion_zone"), vb::arg("k")}, &discords,
            "The k discords of ts (largest matrix-profile values, each blanking exclusion_zone positions around "
            "it; -1: ceil(m/4), other negatives are refused), as Observation objects (time tick, profile value).");
    // The negative defaults are markers that motifs passes on untouched; the engine, not this
    // module, turns them into actual limits.
    vb::def(m, "motifs",
            {vb::arg("ts"), vb::arg("mp_and_index"), vb::arg("max_motifs", 3), vb::arg("radius", 2.0),
             vb::arg("n_neighbors", -1), vb::arg("exclusion_zone", -1.0)},
            &motifs,
            "Up to max_motifs motifs of ts: groups of window positions within radius times the motif's profile "
            "value of it (n_neighbors: at most that many members, the motif's own window included, -1: no cap; "
            "exclusion_zone -1.0: ceil(m/4)).\n\nReturns (groups, distances).");
    vb::def(m, "fluss", {vb::arg("mp_index"), vb::arg("m", -1)}, &fluss,
            "FLUSS corrected arc curve of a matrix-profile index (entries: window positions, or -1 for none). m is "
            "the profile's window length, the first and last 5 m values set to 1; -1: no edge correction.");
    // Registered although callers seldom need it: stamp, stomp and scrimp_plus_plus all convert
    // their results through this entry and would fail without it.
    vb::def(m, "__py_result", {vb::arg("j_pair")}, &py_result,
            "The engine pair of (profile, index) as a host pair of lists.");
}
