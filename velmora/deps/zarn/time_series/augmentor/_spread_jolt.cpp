// velmora.deps.zarn.time_series.augmentor._spread_jolt: an augmentor that roughens chosen
// columns over short segments: inside a segment every value's step from its predecessor
// becomes `outlier_factor` times what it was (core/anomaly `roughen`).  The segments are
// the (start, end) row pairs of `timestamps`, or, when that is the empty list, one segment
// of 10 rows at a row drawn from the host's `random` module (reseeded with random_state
// for every column, so every column of a call gets the same rows; a numpy generator gives
// one integer seed per call).  Values keep their
// column's dtype.
#include "bind/reading.hpp"
#include "core/numeric/number_text.hpp"
#include "bind/seeds.hpp"
#include "bind/toolkit.hpp"
#include "core/anomaly/inject.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
namespace vb = velmora::bind;
namespace ca = velmora::core::anomaly;

namespace velmora::spread_jolt {

vb::ModuleRef this_module;

namespace {

using Segments = std::vector<std::pair<long long, long long>>;

// The seed of the host's generator: a numpy generator gives an integer, its next draw
// (drawn once per call, so that every column of a transform still gets the same rows);
// anything else is handed on as given.
py::object drawn_seed(py::object random_state) {
    if (random_state.is_none() || vb::is_integer(random_state)) return random_state;
    if (vb::hasattr(random_state, "integers"))
        return random_state.attr("integers")(0, py::int_(std::int64_t{1} << 32));
    // numpy's RandomState; Python's random.Random (a randint of its own) is refused as a seed
    if (py::isinstance(random_state, this_module.get("np").attr("random").attr("RandomState")))
        return random_state.attr("randint")(0, py::int_(std::int64_t{1} << 32), py::arg("dtype") = "int64");
    return random_state;
}

void seed_host(py::object random, py::object random_state) {
    try {
        random.attr("seed")(vb::host_seed(random_state));
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e) || !e.matches(PyExc_TypeError)) throw;
        vb::raise(vb::exc_TypeError(),
                  "random_state must be None, a seed of Python's random module (an integer, a float, a text or "
                  "bytes) or a numpy random generator, got " +
                      py::repr(random_state).cast<std::string>());
    }
}

Segments segments_of(py::object timestamps, std::size_t n, py::object random_state) {
    Segments out;
    if (vb::eq(timestamps, py::list())) {
        py::object random = this_module.get("random");
        if (n < 10)
            vb::raise(vb::exc_ValueError(),
                      "SpreadJolt: X has " + std::to_string(n) + (n == 1 ? " row" : " rows") +
                          ", fewer than the 10 rows of its random segment; give timestamps as (start, end) row "
                          "pairs for shorter segments");
        if (!random_state.is_none()) seed_host(random, random_state);
        // a start among the first n - 10 rows; 10 rows hold the segment at row 0 alone
        const long long starts = n > 10 ? static_cast<long long>(n) - 10 : 1;
        const long long start =
            vb::to_index(random.attr("choice")(vb::import_attr("builtins", "range")(starts)));
        out.push_back({start, start + 10});
        return out;
    }
    py::object it = vb::iter_of(timestamps), item;
    while (vb::next_item(it, item)) {
        std::vector<py::object> pair = vb::unpack(item, 2);
        const long long start = vb::to_index(pair[0]), end = vb::to_index(pair[1]);
        if (start < 0 || end > static_cast<long long>(n))
            vb::raise(vb::exc_IndexError(), "segment (" + std::to_string(start) + ", " + std::to_string(end) +
                                                ") lies outside the " + std::to_string(n) + " rows");
        out.push_back({start, end});
    }
    return out;
}

// An integer column can only take whole steps.
void check_factor_for(const py::array& values, double factor) {
    const char kind = values.dtype().kind();
    if ((kind == 'i' || kind == 'u') && factor != std::floor(factor))
        vb::raise(vb::exc_TypeError(),
                  "outlier_factor must be a whole number to roughen integer values, got " + velmora::core::numeric::fixed_text(factor, 6));
    if (kind == 'b') vb::raise(vb::exc_TypeError(), "boolean values cannot be roughened");
}

// Roughens `column` (a one-dimensional view or array, written in place) and returns it.
py::object roughen_column(py::object column, py::object timestamps, double factor, py::object random_state) {
    py::array arr = py::reinterpret_borrow<py::array>(column);
    check_factor_for(arr, factor);
    const std::size_t n = static_cast<std::size_t>(arr.shape(0));
    const Segments segments = segments_of(timestamps, n, random_state);
    vb::DoubleArray values = vb::as_doubles(column.attr("copy")());
    double* x = values.mutable_data();
    std::vector<bool> changed(n, false);
    for (const auto& [start, end] : segments) {
        ca::roughen(x, n, static_cast<std::size_t>(start), static_cast<std::size_t>(end), factor);
        for (long long r = start; r < end; ++r) changed[static_cast<std::size_t>(r)] = true;
    }
    std::vector<std::int64_t> rows;
    for (std::size_t r = 0; r < n; ++r)
        if (changed[r]) rows.push_back(static_cast<std::int64_t>(r));
    if (!rows.empty()) {
        py::array_t<std::int64_t> index(static_cast<py::ssize_t>(rows.size()), rows.data());
        vb::DoubleArray written = vb::new_doubles(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) written.mutable_data()[k] = x[rows[k]];
        column[index] = written;
    }
    return column;
}

py::object one_column(py::object x, py::object timestamps, py::object outlier_factor, py::object random_state) {
    py::object arr = vb::writeable(this_module.get("np").attr("asarray")(x));
    if (py::reinterpret_borrow<py::array>(arr).ndim() != 1)
        vb::raise(vb::exc_ValueError(), "x must be one-dimensional");
    if (vb::eq(timestamps, py::list())) random_state = drawn_seed(random_state);
    return roughen_column(arr, timestamps, vb::to_real(outlier_factor), random_state);
}

py::object transform(py::object self, py::object X) {
    // our own array: the chosen columns are roughened in it, X stays as it was
    py::array arr = vb::owned_array(X);
    py::object data = arr;
    if (arr.ndim() != 2)
        vb::raise(vb::exc_ValueError(),
                  "X must be a two-dimensional array, got " + std::to_string(arr.ndim()) + " dimension(s)");
    const long long cols = static_cast<long long>(arr.shape(1));
    // the feature and target columns, each once, in the order of a set of them
    py::set chosen;
    for (const char* name : {"feature_columns", "target_columns"}) {
        py::object it = vb::iter_of(self.attr(name)), c;
        while (vb::next_item(it, c)) {
            long long k = vb::to_index(c);
            if (k < 0) k += cols;
            if (k < 0 || k >= cols)
                vb::raise(vb::exc_IndexError(), "column " + vb::message_text(c) +
                                                    " is outside the data of " + std::to_string(cols) + " columns");
            chosen.add(py::int_(k));
        }
    }
    if (py::len(chosen) == 0)
        vb::raise(vb::exc_ValueError(), "no column to roughen: feature_columns and target_columns are both empty");
    const double factor = vb::to_real(self.attr("outlier_factor"));
    py::object timestamps = self.attr("timestamps"), random_state = self.attr("random_state");
    if (vb::eq(timestamps, py::list())) random_state = drawn_seed(random_state);
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    for (py::handle c : chosen) {
        py::object column = data[py::make_tuple(all_rows, c)];  // a view: written in place
        roughen_column(column, timestamps, factor, random_state);
    }
    return data;
}

}  // namespace
}  // namespace velmora::spread_jolt

PYBIND11_MODULE(_spread_jolt, m) {
    namespace sj = velmora::spread_jolt;
    sj::this_module.set(m);
    m.attr("np") = vb::import("numpy");
    m.attr("random") = vb::import("random");
    py::object base = vb::import_from("velmora.deps.zarn.time_series.augmentor._base", "BaseAugmentor");
    m.attr("BaseAugmentor") = base;

    vb::def(m, "_spread_jolt",
            {vb::arg("x"), vb::arg("timestamps"), vb::arg("outlier_factor"), vb::arg("random_state")}, &sj::one_column,
            "Roughen the one-dimensional x in place over the segments of timestamps (the empty list: one\n"
            "random segment of 10 rows) and return it, its dtype kept.");

    py::list features, targets, timestamps;  // made once, shared by every instance that omits them
    features.append(0);
    targets.append(0);
    vb::ClassBuilder(m, "SpreadJolt", {base})
        .doc(
            "Roughen the feature and target columns over segments: each step from the previous row\n"
            "becomes outlier_factor times what it was.  timestamps: (start, end) row pairs, or the\n"
            "empty list for one segment of 10 rows at a random row (the host's random module,\n"
            "reseeded with random_state unless it is None).")
        .init({vb::arg("feature_columns", features), vb::arg("target_columns", targets),
               vb::arg("timestamps", timestamps), vb::arg("outlier_factor", 8), vb::arg("random_state", 1)},
              [](py::object self, py::object feature_columns, py::object target_columns, py::object timestamps_,
                 py::object outlier_factor, py::object random_state) {
                  self.attr("outlier_factor") = outlier_factor;
                  self.attr("feature_columns") = feature_columns;
                  self.attr("target_columns") = target_columns;
                  self.attr("random_state") = random_state;
                  self.attr("timestamps") = timestamps_;
                  sj::this_module.get("BaseAugmentor").attr("__init__")(self);
              })
        .method("transform", {vb::arg("X")}, &sj::transform,
                "A copy of X with the feature and target columns roughened; X is not changed.")
        .finish();
}
