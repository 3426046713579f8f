// Engine objects of velmora.deps.sesko.data_structures.context: the engine's own values
// (lists, pairs, series, observations, clustering models, item sets, predictions, time
// reference systems), named and called the way the engine's callers expect, computed by
// the native core.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bind/toolkit.hpp"
#include "core/cluster/kshape.hpp"

namespace velmora::context {

namespace py = pybind11;
namespace vb = velmora::bind;

extern vb::ModuleRef this_module;

// java.util.List: an ordered list of host objects.
struct JList {
    py::list items;
    JList() = default;
    explicit JList(py::list l) : items(std::move(l)) {}
};
py::object make_list(py::list items);
bool is_list(py::handle obj);
JList& list_of(py::handle obj);

// A pair with left() and right().
struct JPair {
    py::object left, right;
};
py::object make_pair(py::object left, py::object right);

// One series: integer time ticks and values.
struct JSeries {
    std::vector<std::int64_t> ticks;
    std::vector<double> values;
};
py::object make_series(JSeries s);
bool is_series(py::handle obj);
JSeries& series_of(py::handle obj);
// A series from an engine series or any sequence of numbers (ticks 0, 1, ...).
JSeries series_from(py::handle obj, const char* what);

// Several series under keys.
struct JMultiSeries {
    py::list keys;
    std::vector<std::shared_ptr<JSeries>> series;
};
JMultiSeries& multi_series_of(py::handle obj);

// An observation: a time tick and a value.
struct JObservation {
    std::int64_t tick = 0;
    py::object value;
};
py::object make_observation(std::int64_t tick, py::object value);

// A k-Shape model and the figures computed from it on first request.
struct JClusterModel {
    core::cluster::KShapeModel model;
    std::optional<std::vector<double>> intra, inter, silhouettes;
};
py::object make_cluster_model(core::cluster::KShapeModel model);

// Java time values of the engine's stand-in for the Java platform (used when no JVM runs).
struct JDuration {
    long long millis = 0;
};
struct JDateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    long long nanos = 0;
    std::optional<int> offset_seconds;
};
struct JFormatter {
    std::string pattern;
};
std::string format_date_time(const JDateTime& t, const std::string& pattern);
struct JTimeReference {
    JDuration granularity;
    JDateTime start;
};

void register_objects(py::module_& m);     // the classes above
void register_algorithms(py::module_& m);  // the engine's algorithm classes (time_series tree)
void register_values(py::module_& m);      // item sets, statistics, predictions, interpolators
void register_host(py::module_& m);        // host classes: series, observations, TRS, ...

// The process's engine context, made on first use.
py::object get_or_create();

// Engine trees, filled by the register_* functions.
py::object time_series_root();
py::object java_standin_root();
// A child namespace of `parent`, made on first use.
py::object child(py::object parent, const char* name);

}  // namespace velmora::context
