// velmora.deps.sesko.ml.causal_modeling.algorithms.csd_input_adapters: time-stamped event
// vectors laid onto an equidistant time grid (timeStampedToTimeEquidistant), and the grid
// sequence cut into fixed-length windows (timeEquidistantToWindowed).  Both keep, for
// every output position, the index of what it came from, with PADDING_INDEX_MARKER
// where it came from nothing.  The index plans are core/windows/events.hpp; the vectors
// are gathered with numpy, so they keep their element type.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bind/toolkit.hpp"
#include "core/windows/events.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cw = velmora::core::windows;

namespace velmora::csd_input_adapters {
// Turns irregular events into a regular grid of vectors, and a sequence of such vectors into
// overlapping windows. Both paths work alike: with_padding_row puts the padding vector below the
// data, a core routine plans which row each output position takes, and gather picks those rows in
// one numpy indexing step. The plan itself, markers included, is kept as the record of origins.
// The grid path returns that record with its result, while the window path stores it on the
// object, so fit must run before getOriginalIndexes.
vb::ModuleRef this_module;

namespace {

// gather recognises an empty position by this value alone, and Python callers see the same value
// as PADDING_INDEX_MARKER, so the index plans and both uses must agree on it.
constexpr long long kMarker = -1;
// The most buckets, or window values, one call may produce: a finer grid or a longer
// window than this is a wrong setting, not data.
constexpr std::size_t kMaxValues = 50'000'000;

py::object np() { return vb::import("numpy"); }

// The event vectors as a two-dimensional array (one row per event) and the padding
// vector as one more row below them: gathering with index -1 replaced by the number of
// events picks the padding.
py::object with_padding_row(py::object vectors, py::object padding) {
    // A plain list of vectors is accepted too; the result must have two dimensions because the
    // width read below is the second one.
    py::object arr = np().attr("asarray")(vectors);
    if (vb::int_of(arr.attr("ndim")).cast<long long>() != 2)
        vb::raise(vb::exc_ValueError(), "the vectors must form a two-dimensional array (one row per vector)");
    const py::ssize_t width = arr.attr("shape")[py::int_(1)].cast<py::ssize_t>();
    // The default zeros take the events' dtype, so stacking them changes nothing. A padding vector
    // of a wider type widens the whole result: integer events with a float padding come out as
    // floats.
    py::object pad = padding.is_none() ? np().attr("zeros")(width, py::arg("dtype") = arr.attr("dtype"))
                                       : np().attr("asarray")(padding);
    // Only the number of values is compared, not the shape, since the reshape below turns a row, a
    // column or a flat vector into one row.
    if (vb::int_of(pad.attr("size")).cast<py::ssize_t>() != width)
        vb::raise(vb::exc_ValueError(),
                  "the padding vector must have one value per vector component (" + std::to_string(width) + ")");
    return np().attr("vstack")(py::make_tuple(arr, pad.attr("reshape")(1, width)));
}

// Replaces markers by pad_row and indexes the padded array. With two events (pad_row 2), the plan
// 0, 1, 1, -1 laid out as 2 x 2 becomes [[0, 1], [1, 2]], and the last position receives the
// padding vector.
py::object gather(py::object padded, const std::vector<long long>& index, std::size_t rows, long long cols,
                  long long pad_row) {
    // Works on a copy: the callers still report the index with its markers after gathering.
    std::vector<std::int64_t> idx(index.begin(), index.end());
    for (auto& v : idx)
        if (v == kMarker) v = pad_row;
    return padded[vb::to_int64s(idx.data(), rows, cols)];
}

// ---------------------------------------------------------------- bucketing

py::object min_distance_bucket(py::object timestamp, py::object start, py::object resolution) {
    // A tie goes to the later bucket: with start 10 and resolution 1, a timestamp of 12.5 gives
    // floor(3.0) = 3, while 12.4 gives floor(2.9) = 2.
    const double t = vb::to_real(timestamp), t0 = vb::to_real(start), res = vb::to_real(resolution);
    return vb::host_int(static_cast<long long>(std::floor((t - t0) / res + 0.5)));
}

// Events are offered in list order, so with unsorted timestamps the one kept is the first listed,
// not necessarily the oldest.
py::object keep_first(py::object kept, py::object) { return kept; }

py::object buckets_init(py::object self, py::object time_resolution, py::object padding_object,
                        py::object bucket_assignment_func, py::object reconciliation_func, py::object verbose) {
    self.attr("time_resolution") = time_resolution;
    self.attr("padding_object") = padding_object;
    // The defaults come from this class itself, not from the type of self, so a subclass that
    // overrides the two static methods must pass its own functions to have them used.
    py::object cls = this_module.get("timeStampedToTimeEquidistant");
    self.attr("bucket_assignment_func") = bucket_assignment_func.is_none()
                                              ? cls.attr("_min_distance_bucket_assignment_function")
                                              : bucket_assignment_func;
    self.attr("reconciliation_func") =
        reconciliation_func.is_none() ? cls.attr("_default_reconciliation_function") : reconciliation_func;
    self.attr("verbose") = verbose;
    return py::none();
}

// Assigns each event a bucket, settles collisions, fills the gaps between occupied buckets, then
// gathers vectors and computes times from one grid so that all three results line up by position.
// The settings are read from self here, so changes made after construction take effect and are
// checked now.
py::object buckets_transform(py::object self, py::object events, py::object timestamp_list,
                             py::object drop_n_consecutive_paddings) {
    const double res = vb::to_real(self.attr("time_resolution"));
    // Written as a negation so that NaN, which fails every comparison, is refused as well.
    if (!(res > 0) || !std::isfinite(res))
        vb::raise(vb::exc_ValueError(), "time_resolution must be a positive number of seconds");
    vb::DoubleArray times = vb::as_doubles(timestamp_list);
    const std::size_t n = static_cast<std::size_t>(times.size());
    if (times.ndim() != 1 || static_cast<std::size_t>(py::len(events)) != n)
        vb::raise(vb::exc_ValueError(), "events and timestamp_list must have one entry per event");
    // -1 stands for no limit; callers cannot ask for it themselves, since negative values are
    // refused below. A limit of 0 leaves out every empty bucket.
    long long max_run = -1;
    if (!drop_n_consecutive_paddings.is_none()) {
        max_run = vb::to_index(drop_n_consecutive_paddings);
        if (max_run < 0) vb::raise(vb::exc_ValueError(), "drop_n_consecutive_paddings must be 0 or more");
    }
    // Must come before the padding step and the read of t[0], neither of which can cope with no
    // events: an empty list is one-dimensional to numpy. The width then comes from the padding
    // vector, or is 0 without one.
    if (n == 0) {
        py::object padding = self.attr("padding_object");
        py::object width = padding.is_none() ? py::int_(0) : np().attr("asarray")(padding).attr("size");
        return py::make_tuple(np().attr("zeros")(py::make_tuple(0, width), py::arg("dtype") = "int64"),
                              vb::new_doubles(0), vb::to_int64s(nullptr, 0));
    }
    py::object padded = with_padding_row(events, self.attr("padding_object"));
    const double* t = times.data();
    // The grid starts at the smallest timestamp, wherever it stands in the list, so the events
    // need not be sorted.
    double start = t[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(t[i])) vb::raise(vb::exc_ValueError(), "timestamps must be finite numbers");
        if (t[i] < start) start = t[i];
    }
    // Bucket of every event; two events in one bucket are settled by the reconciliation
    // function, which names the one to keep.
    py::object assign = self.attr("bucket_assignment_func"), reconcile = self.attr("reconciliation_func");
    py::object start_obj = vb::host_float(start), res_obj = vb::host_float(res);
    // Being ordered by bucket number, the map yields occupied buckets in ascending order for
    // fill_grid, whatever the order of the events.
    std::map<long long, long long> holder;
    for (std::size_t i = 0; i < n; ++i) {
        const long long b = vb::to_index(assign(vb::host_float(t[i]), start_obj, res_obj));
        auto found = holder.find(b);
        if (found == holder.end()) {
            holder.emplace(b, static_cast<long long>(i));
            continue;
        }
        // The function receives event indexes, not vectors or times. A third event in a bucket
        // meets the winner of the first two: if 1 wins over 0, the next call is (1, 2).
        const long long keep = vb::to_index(reconcile(vb::host_int(found->second), vb::host_int(i)));
        // Any other index would put an event into a bucket it was not assigned to, or point
        // outside the events altogether.
        if (keep != found->second && keep != static_cast<long long>(i))
            vb::raise(vb::exc_ValueError(),
                      "the reconciliation function must return one of the two events it was given");
        found->second = keep;
    }
    std::vector<long long> occupied, owner;
    for (const auto& [b, e] : holder) {
        occupied.push_back(b);
        owner.push_back(e);
    }
    bool too_large = false;
    // A fine resolution over a long span grows quickly: events at 0 and 1,000,000,000 seconds with
    // a resolution of 1 and no limit on runs need 1,000,000,001 buckets, far above kMaxValues.
    std::vector<cw::GridBucket> grid = cw::fill_grid(occupied, owner, max_run, kMaxValues, too_large);
    if (too_large)
        vb::raise(vb::exc_ValueError(), "the time grid would exceed " + std::to_string(kMaxValues) +
                                            " buckets: choose a coarser time_resolution or drop long runs of padding");
    std::vector<long long> origin(grid.size());
    vb::DoubleArray bucket_times = vb::new_doubles(grid.size());
    double* bt = bucket_times.mutable_data();
    for (std::size_t k = 0; k < grid.size(); ++k) {
        origin[k] = grid[k].event;
        // The bucket's own number is used, not its position k, so dropped buckets leave a visible
        // jump: start 10, resolution 2 and numbers 0, 1, 5 give times 10, 12, 20.
        bt[k] = start + static_cast<double>(grid[k].number) * res;
    }
    py::object vectors = gather(padded, origin, grid.size(), -1, static_cast<long long>(n));
    std::vector<std::int64_t> origin64(origin.begin(), origin.end());
    if (vb::truth(self.attr("verbose")))
        py::print(py::str("INFO: {} events on {} time buckets of {} s").format(n, grid.size(), res));
    return py::make_tuple(vectors, bucket_times, vb::to_int64s(origin64.data(), origin64.size()));
}

// ---------------------------------------------------------------- windowing

py::object windows_init(py::object self, py::object wlen, py::object padding_mode, py::object verbose) {
    // Nothing is checked here; fit validates the mode and the length each time it runs.
    self.attr("wlen") = wlen;
    self.attr("padding_mode") = padding_mode;
    self.attr("verbose") = verbose;
    return py::none();
}

// Builds the windows and their index table from the same plan. The table is stored only after
// every check has passed, so a refused call leaves that of the previous fit in place.
py::object windows_fit(py::object self, py::object feavecs, py::object zeroobj, py::object dropz) {
    if (!vb::eq(self.attr("padding_mode"),
                this_module.get("timeEquidistantToWindowed").attr("PADDING_MODE_TAILPADDING")))
        vb::raise(vb::exc_ValueError(),
                  "unknown padding_mode " + py::repr(self.attr("padding_mode")).cast<std::string>());
    const long long wlen = vb::to_index(self.attr("wlen"));
    if (wlen < 1) vb::raise(vb::exc_ValueError(), "wlen must be a positive window length");
    py::object padded = with_padding_row(feavecs, zeroobj);
    // The padding row is not a bucket and must not start a window.
    const std::size_t n = static_cast<std::size_t>(py::len(padded)) - 1;
    const std::size_t width = padded.attr("shape")[py::int_(1)].cast<std::size_t>();
    // Dividing the limit step by step avoids forming n * wlen * width, which could overflow. With
    // width 5 and n 1000 the limit is 10,000,000 and the longest window 10,000. The tests for zero
    // width and zero n keep the divisions defined.
    const std::size_t limit = kMaxValues / (width ? width : 1);
    if (n > 0 && static_cast<unsigned long long>(wlen) > limit / n)
        vb::raise_too_large("wlen", self.attr("wlen"), static_cast<long long>(limit / n));
    // Three buckets and wlen 2 give the windows (0, 1), (1, 2) and (2, marker).
    std::vector<long long> idx = cw::tail_padded_windows(n, static_cast<std::size_t>(wlen));
    py::object windows = gather(padded, idx, n, wlen, static_cast<long long>(n));
    std::vector<std::int64_t> idx64(idx.begin(), idx.end());
    py::object indexes = vb::to_int64s(idx64.data(), n, wlen);
    if (vb::truth(dropz)) {
        // A window all of whose vectors are the padding vector carries nothing.
        py::object pad = padded[py::int_(-1)];
        // The comparison is by value, so a real vector equal to the padding counts as padding too.
        // Axes 1 and 2 are positions and components: one differing component is enough to keep a
        // window.
        py::object keep = windows.attr("__ne__")(pad).attr("any")(py::arg("axis") = py::make_tuple(1, 2));
        windows = windows[keep];
        // The same mask is applied to both arrays so that row i of the indexes still describes
        // window i; after dropping, i is no longer the starting bucket.
        indexes = indexes[keep];
    }
    self.attr("original_indexes_") = indexes;
    if (vb::truth(self.attr("verbose")))
        py::print(py::str("INFO: {} windows of {} positions").format(py::len(windows), wlen));
    return windows;
}

// The attribute does not exist until fit sets it, as the constructor leaves it out.
py::object original_indexes(py::object self) {
    if (!vb::hasattr(self, "original_indexes_")) vb::raise(vb::exc_RuntimeError(), "fit has not been called yet");
    return self.attr("original_indexes_");
}

}  // namespace
}  // namespace velmora::csd_input_adapters

PYBIND11_MODULE(csd_input_adapters, m) {
    using namespace velmora::csd_input_adapters;
    // Must be set before any object is used: buckets_init and windows_fit find their classes
    // through this reference.
    this_module.set(m);
    m.doc() = "Time-stamped event vectors on an equidistant time grid, and fixed-length windows over it.";

    // The default padding_mode and PADDING_MODE_TAILPADDING are written separately and must stay
    // equal, otherwise fit would refuse its own default.
    vb::ClassBuilder(m, "timeEquidistantToWindowed")
        .doc(
            "Windows of `wlen` consecutive grid vectors, one starting at every bucket; windows\n"
            "running past the last bucket are padded at the tail with the padding vector.\n"
            "getOriginalIndexes() gives, per window and position, the bucket index or\n"
            "PADDING_INDEX_MARKER.")
        .attr("PADDING_MODE_TAILPADDING", py::str("tail"))
        .attr("PADDING_INDEX_MARKER", py::int_(kMarker))
        .init({vb::arg("wlen"), vb::arg("padding_mode", py::str("tail")), vb::arg("verbose", false)}, &windows_init)
        .method("fit", {vb::arg("feavecs"), vb::arg("zeroobj", py::none()), vb::arg("dropz", false)}, &windows_fit,
                "The windows (windows x wlen x components); with dropz, windows made only of the\n"
                "padding vector are left out.")
        .method("getOriginalIndexes", {}, &original_indexes,
                "Per window and position of the last fit, the bucket index or PADDING_INDEX_MARKER.")
        .finish();

    py::object bucket_cls =
        vb::ClassBuilder(m, "timeStampedToTimeEquidistant")
            .doc(
                "Event vectors laid onto an equidistant time grid of `time_resolution` seconds that\n"
                "starts at the first event: each event goes to the bucket the assignment function\n"
                "names, two events in one bucket are settled by the reconciliation function, and\n"
                "empty buckets hold `padding_object`.")
            .staticmethod("_min_distance_bucket_assignment_function",
                          {vb::arg("timestamp"), vb::arg("start"), vb::arg("resolution")}, &min_distance_bucket,
                          "The nearest grid point: floor((timestamp - start) / resolution + 0.5).")
            .staticmethod("_default_reconciliation_function", {vb::arg("kept"), vb::arg("new")}, &keep_first,
                          "Keeps the event already in the bucket (the earlier one).")
            .init({vb::arg("time_resolution"), vb::arg("padding_object", py::none()),
                   vb::arg("bucket_assignment_func", py::none()), vb::arg("reconciliation_func", py::none()),
                   vb::arg("verbose", false)},
                  &buckets_init)
            .method("transform",
                    {vb::arg("events"), vb::arg("timestamp_list"), vb::arg("drop_n_consecutive_paddings", py::none())},
                    &buckets_transform,
                    "(vectors, bucket times, origin) over the grid from the first to the last occupied\n"
                    "bucket; origin is the event index of each bucket or PADDING_INDEX_MARKER.  Runs of\n"
                    "empty buckets longer than drop_n_consecutive_paddings keep only that many (their\n"
                    "times stay the true grid times).")
            .finish();
    (void)bucket_cls;
}
