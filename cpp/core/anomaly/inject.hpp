// Synthetic anomalies written into a copy of clean data, with a label per row (1 normal,
// -1 anomalous).  The kernels work on a row-major float64 image of the data: `X` is the
// clean data (only read; every statistic comes from it), `Work` the copy being corrupted.
// Random draws are made by the caller (from the generator its contract names) and handed
// in, one per place or per segment, in the order the kernels use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core::anomaly {

// One cell of the data: element 0 of a place is its row, element 1 its column.
struct Cell {
    std::size_t row = 0;
    std::size_t col = 0;
};

// Rows [start, end) of one column.
struct Segment {
    std::size_t col = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - start; }
};

// The clean data, read only.
struct Clean {
    const double* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    double at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

// How a written value is held by the copy's element type: float64 keeps it, float32
// rounds it, integer types drop the fraction, booleans keep its truth.  A cell read back
// after a write must give what the copy holds.
enum class Store { exact, float32, integer, boolean };
double stored(Store store, double v);

// The copy being corrupted, with the labels.  Every write is recorded in `touched` (as
// row * cols + col) when it is given, so a caller whose copy is not float64 can hand the
// written cells over afterwards.
class Work {
public:
    Work(double* data, std::size_t rows, std::size_t cols, Store store, std::int64_t* labels,
         std::vector<std::size_t>* touched)
        : data_(data), rows_(rows), cols_(cols), store_(store), labels_(labels), touched_(touched) {}
    double get(std::size_t r, std::size_t c) const { return data_[r * cols_ + c]; }
    void set(std::size_t r, std::size_t c, double v) {
        data_[r * cols_ + c] = stored(store_, v);
        if (touched_) touched_->push_back(r * cols_ + c);
    }
    void label(std::size_t r) { labels_[r] = -1; }
    void label(std::size_t first, std::size_t end) {
        for (std::size_t r = first; r < end; ++r) labels_[r] = -1;
    }
    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }

private:
    double* data_;
    std::size_t rows_, cols_;
    Store store_;
    std::int64_t* labels_;
    std::vector<std::size_t>* touched_;
};

// ---------------------------------------------------------------- column statistics
// numpy's values on a column (or rows [first, end) of it): plain ones propagate NaN,
// nan* ones skip it (NaN when nothing is left).

double column_max(const Clean& X, std::size_t col);
double column_min(const Clean& X, std::size_t col);
double rows_mean(const Clean& X, std::size_t col, std::size_t first, std::size_t end);
double rows_std(const Clean& X, std::size_t col, std::size_t first, std::size_t end);
double rows_nanmean(const Clean& X, std::size_t col, std::size_t first, std::size_t end);
double rows_nanstd(const Clean& X, std::size_t col, std::size_t first, std::size_t end);

// ---------------------------------------------------------------- segments

// The run walk over one column's row positions sorted ascending: a run of places on rows
// that follow one another (steps of 0 or 1) gives the segment from its first row up to,
// not including, its last; a lone place followed by a gap keeps its row as the start of
// the column's next segment, which then also covers the rows of the gap; a lone last
// place after a released segment, or a column's only place, gives nothing.
void run_walk(const std::size_t* rows, std::size_t n, std::size_t col, std::vector<Segment>& out);

// The segments of every column, columns in `column_order`, each column's places in their
// given order stably sorted by row.
std::vector<Segment> segments_of(const std::vector<Cell>& places, const std::vector<std::size_t>& column_order);

// ---------------------------------------------------------------- point injectors

// At each place, factor times the column's maximum (pick 0) or minimum (pick 1).
void extreme(const Clean& X, const std::vector<Cell>& places, const std::int64_t* picks, double factor, Work& w);

// At each place, the copy's value moved by sign * factor * the column's standard deviation.
void deviation_shift(const Clean& X, const std::vector<Cell>& places, const std::int64_t* signs, double factor,
                     Work& w);

// At each place, the mean of the clean rows r - 10 .. r + 9 of its column (clipped) plus
// sign * factor * their standard deviation (at least 1).
void localized_extreme(const Clean& X, const std::vector<Cell>& places, const std::int64_t* signs, double factor,
                       Work& w);

// The first row of a level shift anchored at `row` of `rows`: an anchor in the first 70
// per cent of the series is moved to between 70 and 89 per cent of it.
std::size_t level_shift_start(std::size_t row, std::size_t rows);

// Rows start .. end of the anchor's column moved by sign * the largest of 3, the column's
// NaN-skipping mean and the copy's value at `start` times factor; those rows labelled.
void level_shift(const Clean& X, std::size_t col, std::size_t start, std::int64_t sign, double factor, Work& w);

// ---------------------------------------------------------------- segment injectors

// Each segment gets a straight ramp from factor * the column's minimum to factor * the
// larger of 1 and its maximum (numpy.linspace's values), times the segment's sign, added.
void trend(const Clean& X, const std::vector<Segment>& segments, const std::int64_t* signs, double factor, Work& w);

// Each segment's clean row-to-row steps (0 for row 0), times the segment's multiplier
// times half the column's range, added; the rows whose value changed are labelled.
void jitter(const Clean& X, const std::vector<Segment>& segments, const double* multipliers, Work& w);

// Each segment replaced by 0, or (with_mean) by the mean of its clean rows and the row
// before it.
void flat_line(const Clean& X, const std::vector<Segment>& segments, bool with_mean, Work& w);

// The segment's rows replaced by `values` (one per row).
void replace(const Segment& segment, const double* values, Work& w);

// numpy.linspace(start, stop, num)[k].
double linspace_at(double start, double stop, std::size_t num, std::size_t k);

// ---------------------------------------------------------------- augmentation

// Rows [start, end) of x made rougher: each row's step from its predecessor (0 for row 0)
// becomes factor times what it was, all steps taken from x before the change.
void roughen(double* x, std::size_t n, std::size_t start, std::size_t end, double factor);

}  // namespace velmora::core::anomaly
