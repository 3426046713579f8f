/*
 * Turns the rows a caller hands to a predict into a checked two-dimensional block of doubles, or
 * raises ValueError saying what was wanted. FutureRowsWanted carries the request through each
 * step: by_name first puts a frame's columns in fitted order, then future_rows checks shape,
 * number type and finiteness, in that order. look_ahead_rows fills in such a request from a window
 * length and a column list and trims the result, while refuse_rows_over_X borrows the same checks
 * to turn rows away. Nothing is kept between calls.
 */
#include "bind/future_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "bind/feature_names.hpp"
#include "bind/gil.hpp"
#include "bind/numpy.hpp"
#include "bind/toolkit.hpp"
#include "core/numeric/npexact.hpp"

namespace velmora::bind {

namespace {

// Going through a tuple makes a shape held in another kind of sequence print the same way, as (3,
// 2).
std::string shape_text(py::handle shape) { return py::str(py::tuple(py::reinterpret_borrow<py::object>(shape))); }

[[noreturn]] void refuse_shape(const FutureRowsWanted& want, const std::string& got) {
    if (want.width == 0)
        raise(exc_ValueError(),
              "supporting_features must be None: the forecaster has no " + want.kind + "; got " + "shape " + got);
    raise(exc_ValueError(), "supporting_features must have shape (" + std::to_string(want.steps) + ", " +
                                std::to_string(want.width) +
                                "): one row per forecast step (more rows are cut) and one " + "column per " +
                                want.kind + " " + want.order + "; got " + got);
}

}  // namespace

py::object by_name(py::handle rows, const FutureRowsWanted& want) {
    py::object given = py::reinterpret_borrow<py::object>(rows);
    if (!want.owner || want.width == 0 || frame_feature_names(given).is_none()) return given;
    // Names may be a null object (never set) or None (what fitted_names_at gives when it finds
    // none); both fall back to reading by position.
    if (!want.names || want.names.is_none()) {
        warn_one_sided_names(want.owner, false, true, "supporting_features");
        return given;
    }
    return columns_by_name(want.owner, given, want.names, "supporting_features", want.kind);
}

// One unusable position gives None for the whole list, so a caller never gets fewer names than
// positions. With kept names a, b, c, positions [2, 0] give [c, a], while [3] or [-1] give None:
// negatives do not count from the end.
py::object fitted_names_at(py::handle self, py::handle positions) {
    py::object kept = bind::getattr(self, "feature_names_in_", py::none());
    if (kept.is_none() || positions.is_none()) return py::none();
    const long long n = static_cast<long long>(py::len(kept));
    py::list out;
    for (py::handle p : positions) {
        long long i = -1;
        if (!try_index(p, i) || i < 0 || i >= n) return py::none();
        out.append(kept[py::int_(i)]);
    }
    return std::move(out);
}

py::object future_rows(py::handle rows, const FutureRowsWanted& want) {
    py::object given = by_name(rows, want);
    // A frame read by its names: its columns are named by them, not by their place in the
    // fitted order, which need not be theirs in the frame.
    const bool named = want.owner && want.names && !want.names.is_none() && !frame_feature_names(rows).is_none();
    if (bind::hasattr(given, "toarray") && !py::isinstance(given, import("numpy").attr("ndarray")))
        given = given.attr("toarray")();  // a sparse matrix
    py::object as_array = owned_array(given);
    const long long ndim = to_index(as_array.attr("ndim"));
    if (ndim == 1 && want.width == 1) as_array = as_array.attr("reshape")(-1, 1);
    // ndim still holds the count from before the reshape, so a vector passes only when one column
    // is wanted. Past this line the array has two dimensions, which the reads of shape(0) and
    // shape(1) rely on.
    if (ndim < 1 || ndim > 2 || (ndim == 1 && want.width != 1)) refuse_shape(want, shape_text(as_array.attr("shape")));
    DoubleArray a;
    try {
        a = as_doubles(as_array);
    } catch (py::error_already_set& e) {
        // Only failed conversions are reworded; any other error, such as an interrupt, goes on
        // unchanged.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        raise(exc_ValueError(), "supporting_features must hold numbers, one per forecast step and " + want.kind + ": " +
                                    py::str(e.value()).cast<std::string>());
    }
    const long long n = static_cast<long long>(a.shape(0)), m = static_cast<long long>(a.shape(1));
    if (n < want.steps || m != want.width) refuse_shape(want, shape_text(a.attr("shape")));
    // At least `steps` rows are checked, and no more than exist: with steps 3 and read 5, a block
    // of 4 rows has all 4 checked; with read -1, only the first 3.
    const long long read = std::min(n, want.read < 0 ? want.steps : std::max(want.read, want.steps));
    const auto cells = static_cast<std::size_t>(read * m);
    const std::size_t at = without_gil(cells, [&] { return core::numeric::first_non_finite(a.data(), cells); });
    if (at < cells) {
        const double v = a.data()[at];
        // Cells are counted row by row: with 3 columns, cell 7 is row 2, column 1. A width of 0
        // never reaches this division, since there are then no cells to find.
        const std::size_t c = at % static_cast<std::size_t>(m);
        raise(exc_ValueError(),
              "supporting_features holds " + std::string(std::isnan(v) ? "NaN" : "an infinite value") + " at row " +
                  std::to_string(at / static_cast<std::size_t>(m)) + ", column " +
                  (named ? "'" + py::str(want.names[py::int_(static_cast<long long>(c))]).cast<std::string>() + "'"
                         : std::to_string(c)) +
                  " (counting from 0; " + want.kind + " " +
                  want.order + "): every forecast step needs a finite value in every column");
    }
    return std::move(a);
}

py::object look_ahead_rows(py::handle rows, py::handle pred_win, py::handle columns, py::handle owner) {
    FutureRowsWanted want;
    if (owner) {
        want.owner = owner;
        want.names = fitted_names_at(owner, columns);
    }
    want.steps = to_index(pred_win);
    want.width = static_cast<long long>(py::len(columns));
    want.kind = "look-ahead column";
    want.order = str_of(columns).cast<std::string>();
    py::object checked = future_rows(rows, want);
    // Rows past the window were allowed by the shape check, so they are cut here.
    return checked[steal_result(PySlice_New(nullptr, py::int_(want.steps).ptr(), nullptr))];
}

void refuse_rows_over_X(py::handle rows, const std::string& kind, bool has_columns, const std::string& how) {
    if (rows.is_none()) return;
    FutureRowsWanted none;
    none.kind = kind;
    if (!has_columns) {
        // Steps and width are both 0 in this request, so the refusal comes from the shape check
        // alone, with the "must be None" wording.
        future_rows(rows, none);  // refuses any block that carries a value
        return;
    }
    // Rows without a shape, such as a plain list, are refused too; the message then leaves the
    // shape out.
    py::object shape = bind::getattr(rows, "shape", py::none());
    raise(exc_ValueError(), "supporting_features must be None for " + how + ": it takes the values of the " + kind +
                                "s from the rows of X" +
                                (shape.is_none() ? std::string() : "; got shape " + shape_text(shape)));
}

}  // namespace velmora::bind
