// Lag matrices: the windows of a multivariate series laid out as regression rows.
//
// A window is named by its anchor row i.  Its lookback is the rows before i
// ([i - L, i)), its horizon the rows from i on ([i, i + P)).  A lag matrix has one
// block of `rows_per_window` consecutive output rows per window, windows in anchor
// order; each output row is filled by gathers, each copying the values of one input
// column at fixed offsets from the anchor (negative offsets reach into the lookback,
// 0 .. P-1 into the horizon) to evenly spaced positions of the row.
//
// The same plan serves every layout the window transformers need:
//   - one row per window with the lags of several columns side by side
//     (one gather per column, offsets -L .. -1, step 1);
//   - horizon targets interleaved step by step, target t of step j at j*T + t
//     (one gather per target, offsets 0 .. P-1, position t, step T);
//   - one row per (window, target) pair, T rows per window (gathers on rows 0 .. T-1).
//
// The input is a row-major matrix of doubles read through a row stride, so a
// C-contiguous array is used in place.  Gathers whose offsets are consecutive and
// ascending with step 1 (every lag block and every horizon block of one column) are
// copied with memcpy from a column-major copy of their column; the others go value
// by value.  Large matrices are filled by several threads, each writing its own
// windows, so the result does not depend on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core::windows {

// Row-major input: value (r, c) is data[r * row_stride + c].
struct MatrixView {
    const double* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t row_stride = 0;
    double at(std::size_t r, std::size_t c) const { return data[r * row_stride + c]; }
};

// Values of input column `column` at rows anchor + offsets[k], written to output row
// (window block start + row) at positions pos + k * step.
struct Gather {
    std::size_t column = 0;
    std::vector<std::ptrdiff_t> offsets;
    std::size_t row = 0;
    std::size_t pos = 0;
    std::size_t step = 1;
};

struct Plan {
    std::size_t first_anchor = 0;     // anchor of window 0; window w has anchor first_anchor + w
    std::size_t windows = 0;          // number of windows
    std::size_t rows_per_window = 1;  // output rows per window
    std::size_t width = 0;            // values per output row
    std::vector<Gather> gathers;
};

// Number of windows with `lookback` rows before the anchor and `horizon` rows from it
// inside a series of n rows: n - lookback - horizon + 1, or 0 when that is not
// positive.  Anchors run from `lookback` to n - horizon.
std::size_t window_count(std::size_t n, std::size_t lookback, std::size_t horizon);

// Lags 0 .. L-1 (lag k is the row anchor - 1 - k) as offsets, oldest first:
// -L, -L+1, ..., -1.
std::vector<std::ptrdiff_t> lookback_offsets(std::size_t L);
// Horizon steps 0 .. P-1 as offsets 0, 1, ..., P-1.
std::vector<std::ptrdiff_t> horizon_offsets(std::size_t P);

// Checks that every gather stays inside the input and the output row; returns false
// when one does not (the caller builds plans from validated parameters, so this is a
// guard against a plan that would read or write out of bounds).
bool plan_fits(const MatrixView& x, const Plan& plan);

// Fills out (plan.windows * plan.rows_per_window rows of plan.width values,
// row-major, contiguous).  Positions no gather writes are left as they were.
// `max_threads` caps the worker threads (0 or 1: the calling thread only); small
// matrices always use the calling thread.
void fill(const MatrixView& x, const Plan& plan, double* out, unsigned max_threads = 1);

// Worker threads for fill() and fill_shifted() on large matrices: at most 4 (the matrix
// is memory-bound beyond that), or the cap in VELMORA_WINDOW_THREADS, never more than
// the machine has.
unsigned default_threads();

// ---------------------------------------------------------------- shifted rows

// One output row per input row (no window is dropped): output row t, for
// t = first_row .. x.rows - 1, is filled by the gathers as a window anchored at t (offsets
// relative to t itself, so 0 is the row, -1 the row before, +1 the row after), and a
// value whose source row lies outside the data is NaN, as are positions no gather
// writes.  This is the layout of pandas shifts joined side by side
// (concat([df.shift(-o) for o in offsets], axis=1)).  Rows whose every source row lies
// inside go through fill(); only the rows near the ends are read value by value.
// out holds (x.rows - first_row) rows of `width` values, row-major; gathers' `row` is
// ignored.
void fill_shifted(const MatrixView& x, const std::vector<Gather>& gathers, std::size_t width, std::size_t first_row,
                  double* out, unsigned max_threads = 1);

// True when the last tail_rows rows of x (rows x cols, row-major, contiguous) equal the
// tail_rows x cols matrix `tail` value for value, a NaN matching a NaN (the rows kept
// from a training series are recognised at the end of that series even when they hold
// gaps); false when x has fewer rows.
bool ends_with_rows(const double* x, std::size_t rows, std::size_t cols, const double* tail, std::size_t tail_rows);

// Offsets of the trailing window of L rows that ends at the row: -(L-1), ..., -1, 0.
std::vector<std::ptrdiff_t> trailing_offsets(std::size_t L);
// Offsets of the h rows after the row: 1, ..., h.
std::vector<std::ptrdiff_t> following_offsets(std::size_t h);
// One gather per column 0 .. n_cols - 1 at `offsets`: block k of the row (n_cols values
// from pos + k * n_cols) holds every column, in order, at offset k.
std::vector<Gather> column_blocks(std::size_t n_cols, const std::vector<std::ptrdiff_t>& offsets, std::size_t pos = 0);

// ---------------------------------------------------------------- window scaling

// How a block of values is expressed relative to its own window.
enum class Reference {
    None,  // values kept
    Last,  // minus the block's most recent value (its last position)
    Mean,  // minus the block's mean
};

// A run of `count` values of an output row, with the reference and scale taken from
// the run itself.
struct Segment {
    std::size_t pos = 0;
    std::size_t count = 0;
};

// For every row r of the n_rows x width matrix `rows`:
//   - the first segment (the row's own block) gives the row's reference ref[r]
//     (Reference kind) and, with `scaled`, its scale sd[r] (population standard
//     deviation of the block; 1 where it is 0 or not finite); an empty block gives
//     reference 0 and scale 1;
//   - every segment is replaced by (value - its reference) / its scale, each segment
//     with the reference and scale of its own values;
//   - the targets of the row, targets[r * target_width .. +target_width), are replaced
//     by (value - ref[r]) / sd[r].
// ref and sd receive one value per row (either may be null when not wanted).
void scale_rows(double* rows, std::size_t n_rows, std::size_t width, const Segment* segments, std::size_t n_segments,
                Reference kind, bool scaled, double* targets, std::size_t target_width, double* ref, double* sd);

// Inverse of the target scaling: values[r * width + k] = values[...] * sd[r] + ref[r].
void unscale_rows(double* values, std::size_t n_rows, std::size_t width, const double* ref, const double* sd);

}  // namespace velmora::core::windows
