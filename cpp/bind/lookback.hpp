// The Python faces of the job-count and lookback rules (core/stats/lookback.hpp), for
// every module that offers get_optimized_n_jobs and get_max_lookback: they keep the
// caller's objects (a float count stays a float, a list entry is returned as given) and
// fail on what cannot be compared with a number as the host's comparison would.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

// get_optimized_n_jobs(n_jobs, no_outputs): -1 becomes cpu_count() - 1, counts below 1
// become 1, and the result is capped by no_outputs.  `cpu_count` is the callable the
// calling module reads from its namespace (callers and tests may replace it).
py::object optimized_n_jobs(py::handle n_jobs, py::handle no_outputs, py::handle cpu_count);

// get_max_lookback(lookback_win): a non-list unchanged; for a list, the entry of largest
// need (the entry itself, or max(entry) + 1 for a list entry), -1 when none exceeds -1.
py::object max_lookback(py::handle lookback_win);

}  // namespace velmora::bind
