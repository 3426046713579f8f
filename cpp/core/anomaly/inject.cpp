/*
 * Writes artificial anomalies into a working series and labels the rows they touch. Column and
 * window statistics come from the clean matrix, so earlier injections do not disturb them, while
 * values and labels go to the Work object. Some injectors overwrite a cell and others add to what
 * Work already holds, so the order of injections matters. Signs, picks and multipliers arrive as
 * arrays with one entry per place or segment; nothing here draws random numbers. Segment injectors
 * take runs of rows, which can be built from single cells by sorting each column's rows and
 * walking them.
 */
#include "core/anomaly/inject.hpp"

#include "core/numeric/npexact.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace velmora::core::anomaly {

namespace nx = velmora::core::numeric;

using nx::kNaN;

// Gives v as the chosen store would hold it, still as a double: as an integer -2.7 becomes -2, as
// a boolean 0.3 becomes 1. NaN differs from 0, so it becomes 1 as a boolean.
double stored(Store store, double v) {
    switch (store) {
        case Store::exact: return v;
        case Store::float32: return static_cast<double>(static_cast<float>(v));
        case Store::integer:
            // what an integer copy holds of a finite value; a non-finite one has no integer
            // form (numpy stores an arbitrary value), keep it for the caller's cast
            return std::isfinite(v) ? std::trunc(v) : v;
        case Store::boolean: return v != 0.0 ? 1.0 : 0.0;
    }
    return v;
}

// ---------------------------------------------------------------- column statistics

namespace {
// numpy.max / numpy.min of a column: NaN when it holds a NaN.
double column_extreme(const Clean& X, std::size_t col, bool maximum) {
    // Row 0 is read unconditionally, so the matrix must have at least one row.
    double m = X.at(0, col);
    for (std::size_t r = 0; r < X.rows; ++r) {
        const double v = X.at(r, col);
        if (std::isnan(v)) return kNaN;
        if (maximum ? v > m : v < m) m = v;
    }
    return m;
}
}  // namespace

double column_max(const Clean& X, std::size_t col) { return column_extreme(X, col, true); }
double column_min(const Clean& X, std::size_t col) { return column_extreme(X, col, false); }

// The rows are the half-open range [first, end), and one NaN among them makes the mean NaN. `end`
// must not lie below `first`, because the unsigned count would wrap.
double rows_mean(const Clean& X, std::size_t col, std::size_t first, std::size_t end) {
    const std::size_t n = end - first;
    if (n == 0) return kNaN;
    return nx::sum_of(first, n, [&](std::size_t r) { return X.at(r, col); }) / static_cast<double>(n);
}

double rows_std(const Clean& X, std::size_t col, std::size_t first, std::size_t end) {
    const std::size_t n = end - first;
    if (n == 0) return kNaN;
    const double m = rows_mean(X, col, first, end);
    const double ss = nx::sum_of(first, n, [&](std::size_t r) {
        const double d = X.at(r, col) - m;
        return d * d;
    });
    // Divides by n, not n - 1, as numpy.std does by default: the values 1 and 3 give 1.
    return std::sqrt(ss / static_cast<double>(n));
}

namespace {
std::size_t count_numbers(const Clean& X, std::size_t col, std::size_t first, std::size_t end) {
    std::size_t k = 0;
    for (std::size_t r = first; r < end; ++r) k += std::isnan(X.at(r, col)) ? 0 : 1;
    return k;
}
}  // namespace

double rows_nanmean(const Clean& X, std::size_t col, std::size_t first, std::size_t end) {
    const std::size_t k = count_numbers(X, col, first, end);
    if (k == 0) return kNaN;
    // A NaN is added as 0 but left out of the divisor: 2, NaN, 4 gives 6 / 2 = 3.
    const double s = nx::sum_of(first, end - first, [&](std::size_t r) {
        const double v = X.at(r, col);
        return std::isnan(v) ? 0.0 : v;
    });
    return s / static_cast<double>(k);
}

double rows_nanstd(const Clean& X, std::size_t col, std::size_t first, std::size_t end) {
    const std::size_t k = count_numbers(X, col, first, end);
    if (k == 0) return kNaN;
    const double m = rows_nanmean(X, col, first, end);
    const double ss = nx::sum_of(first, end - first, [&](std::size_t r) {
        const double v = X.at(r, col);
        // The zero replaces the squared deviation, not the value; replacing the value would add m
        // * m for each NaN.
        if (std::isnan(v)) return 0.0;
        const double d = v - m;
        return d * d;
    });
    return std::sqrt(ss / static_cast<double>(k));
}

// ---------------------------------------------------------------- segments

void run_walk(const std::size_t* rows, std::size_t n, std::size_t col, std::vector<Segment>& out) {
    // `rows` must be ascending, since the gap is an unsigned difference and a smaller successor
    // would wrap into a huge one. A repeated row has gap 0 and continues the run. Rows 3, 4, 5, 9,
    // 10 give the segments (3, 5) and (9, 10).
    bool has_start = false, has_end = false;
    std::size_t start = 0, end = 0, next_item = 0;
    // Stays false for a list of one row, which therefore produces no segment.
    bool has_next = false;
    for (std::size_t idx = 0; idx < n; ++idx) {
        if (idx + 1 < n) {
            const std::size_t current_item = rows[idx];
            next_item = rows[idx + 1];
            has_next = true;
            if (!has_start) {
                start = current_item;
                has_start = true;
            }
            if (next_item - current_item > 1) {
                end = current_item;
                has_end = true;
            }
        } else if (has_next) {
            // the last place closes the run it ends
            end = next_item;
            has_end = true;
        }
        if (has_start && has_end && start != end) {
            out.push_back({col, start, end});
            has_start = has_end = false;
        }
    }
}

std::vector<Segment> segments_of(const std::vector<Cell>& places, const std::vector<std::size_t>& column_order) {
    std::unordered_map<std::size_t, std::vector<std::size_t>> by_column;
    for (const Cell& p : places) by_column[p.col].push_back(p.row);
    std::vector<Segment> out;
    // Follows the caller's column order because the map's own order is unspecified. Segments of
    // one column come out next to each other, which lets PerColumn reuse its value. Places in a
    // column missing from `column_order` produce nothing.
    for (std::size_t col : column_order) {
        auto it = by_column.find(col);
        if (it == by_column.end()) continue;
        std::vector<std::size_t>& rows = it->second;
        // run_walk recognises runs only in ascending rows, and the places may come in any order.
        std::stable_sort(rows.begin(), rows.end());
        run_walk(rows.data(), rows.size(), col, out);
    }
    return out;
}

// ---------------------------------------------------------------- point injectors

void extreme(const Clean& X, const std::vector<Cell>& places, const std::int64_t* picks, double factor, Work& w) {
    std::unordered_map<std::size_t, std::pair<double, double>> extremes;
    for (std::size_t k = 0; k < places.size(); ++k) {
        const Cell& p = places[k];
        auto it = extremes.find(p.col);
        // Each column is scanned once, however many places fall in it.
        if (it == extremes.end())
            it = extremes.emplace(p.col, std::make_pair(column_max(X, p.col), column_min(X, p.col))).first;
        // A pick of 0 takes the maximum, any other value the minimum: a column from -2 to 5 with
        // factor 3 writes 15 or -6.
        const double v = picks[k] == 0 ? it->second.first : it->second.second;
        w.set(p.row, p.col, factor * v);
        w.label(p.row);
    }
}

void deviation_shift(const Clean& X, const std::vector<Cell>& places, const std::int64_t* signs, double factor,
                     Work& w) {
    std::unordered_map<std::size_t, double> deviation;
    for (std::size_t k = 0; k < places.size(); ++k) {
        const Cell& p = places[k];
        auto it = deviation.find(p.col);
        if (it == deviation.end()) it = deviation.emplace(p.col, rows_std(X, p.col, 0, X.rows)).first;
        // The shift adds to the working value, so a cell listed twice moves twice, while the
        // deviation remains that of X. Deviation 2, factor 3 and sign -1 lower the cell by 6.
        w.set(p.row, p.col, w.get(p.row, p.col) + (it->second * factor) * static_cast<double>(signs[k]));
        w.label(p.row);
    }
}

void localized_extreme(const Clean& X, const std::vector<Cell>& places, const std::int64_t* signs, double factor,
                       Work& w) {
    for (std::size_t k = 0; k < places.size(); ++k) {
        const Cell& p = places[k];
        // The window holds up to 10 rows before the place and 9 after it, cut at the ends of the
        // data: of 100 rows, row 4 uses rows 0 to 13 and row 95 uses 85 to 99. The test keeps the
        // unsigned subtraction from wrapping.
        const std::size_t first = p.row >= 10 ? p.row - 10 : 0;
        const std::size_t end = std::min(p.row + 10, X.rows);
        double local_std = rows_std(X, p.col, first, end);
        if (!(local_std > 1.0)) local_std = 1.0;  // a NaN spread counts as 1 too
        const double local_mean = rows_mean(X, p.col, first, end);
        // The floor of 1 on the spread moves a point even where its surroundings are flat: a
        // window constant at 5 with factor 3 and sign 1 gives 3 * 1 + 5 = 8.
        w.set(p.row, p.col, static_cast<double>(signs[k]) * factor * local_std + local_mean);
        w.label(p.row);
    }
}

// Keeps a start that lies at 70 percent of the series or later and maps an earlier one to between
// 70 and 89 percent, preserving rough order. Row 20 of 200 is at 10 percent; 10 * 28 / 100
// truncates to 2, so the start becomes 72 percent, row 144. `rows` must not be zero, as it is a
// divisor.
std::size_t level_shift_start(std::size_t row, std::size_t rows) {
    std::size_t start = row > 1 ? row : 1;
    const double n = static_cast<double>(rows);
    long long dist = static_cast<long long>(static_cast<double>(start) / n * 100.0);
    if (dist < 1) dist = 1;
    if (dist < 70) {
        const long long selected = 70 + static_cast<long long>(static_cast<double>(dist * 28) / 100.0);
        start = static_cast<std::size_t>(static_cast<double>(selected) * n / 100.0);
    }
    return start;
}

void level_shift(const Clean& X, std::size_t col, std::size_t start, std::int64_t sign, double factor, Work& w) {
    // The magnitude is the largest of 3, the column's mean without NaN, and the scaled working
    // value at `start`, which must be an existing row. A NaN candidate fails its comparison and is
    // passed over. Mean 4, value 5 and factor 2 give 10, so sign -1 lowers every row from `start`
    // on by 10.
    double magnitude = 3.0;
    const double mean = rows_nanmean(X, col, 0, X.rows);
    if (mean > magnitude) magnitude = mean;
    const double product = w.get(start, col) * factor;
    if (product > magnitude) magnitude = product;
    const double shift = magnitude * static_cast<double>(sign);
    for (std::size_t r = start; r < X.rows; ++r) w.set(r, col, w.get(r, col) + shift);
    w.label(start, X.rows);
}

// ---------------------------------------------------------------- segment injectors

double linspace_at(double start, double stop, std::size_t num, std::size_t k) {
    // The last point is returned exactly, since k * step + start could miss it by rounding. From 0
    // to 10 with num = 5 the points are 0, 2.5, 5, 7.5 and 10.
    if (num > 1 && k == num - 1) return stop;
    const double delta = stop - start;
    if (num <= 1) return static_cast<double>(k) * delta + start;
    const double div = static_cast<double>(num - 1);
    const double step = delta / div;
    const double kk = static_cast<double>(k);
    // For a tiny delta, delta / div can underflow to 0; dividing k first keeps the ramp from
    // collapsing onto its start.
    const double y = step == 0.0 ? (kk / div) * delta : kk * step;
    return y + start;
}

namespace {
// A statistic of the segment's column, worked out once per run of segments of one column
// (the segments come grouped by column).
template <class F>
class PerColumn {
public:
    explicit PerColumn(F f) : f_(f) {}
    double operator()(std::size_t col) {
        // `has_` is needed because col_ starts at 0, a real column: without it a first call for
        // column 0 would return 0.0 and never run f_. Only the latest column is remembered, so
        // ungrouped segments cost repeated scans but still get correct values.
        if (!has_ || col != col_) {
            value_ = f_(col);
            col_ = col;
            has_ = true;
        }
        return value_;
    }

private:
    F f_;
    std::size_t col_ = 0;
    bool has_ = false;
    double value_ = 0.0;
};
}  // namespace

void trend(const Clean& X, const std::vector<Segment>& segments, const std::int64_t* signs, double factor, Work& w) {
    PerColumn max_of([&](std::size_t c) { return column_max(X, c); });
    PerColumn min_of([&](std::size_t c) { return column_min(X, c); });
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const Segment& g = segments[s];
        const double mx = max_of(g.col);
        // The maximum is raised to at least 1 before scaling; the minimum has no such floor. For a
        // column from 0 to 4, factor 0.5 and g.size() of 3, the rows gain 0, 1 and 2 times the
        // sign.
        const double max_val = (mx > 1.0 ? mx : 1.0) * factor;
        const double min_val = min_of(g.col) * factor;
        const double sign = static_cast<double>(signs[s]);
        for (std::size_t r = g.start; r < g.end; ++r)
            w.set(r, g.col, w.get(r, g.col) + linspace_at(min_val, max_val, g.size(), r - g.start) * sign);
        // every modified row is labelled, its first row included
        w.label(g.start, g.end);
    }
}

void jitter(const Clean& X, const std::vector<Segment>& segments, const double* multipliers, Work& w) {
    PerColumn half_range_of([&](std::size_t c) { return std::fabs(column_max(X, c) - column_min(X, c)) / 2.0; });
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const Segment& g = segments[s];
        const double half_range = half_range_of(g.col);
        const double r_factor = multipliers[s] * half_range;
        for (std::size_t r = g.start; r < g.end; ++r) {
            // The step comes from X, not w, so the change made to row r - 1 does not feed into row
            // r. With a column from 0 to 4 and a multiplier of 0.5, r_factor is 1 and a step of 3
            // adds 3.
            const double step = r == 0 ? 0.0 : X.at(r, g.col) - X.at(r - 1, g.col);
            const double before = w.get(r, g.col);
            w.set(r, g.col, before + r_factor * step);
            // Only a row whose value moved holds an anomaly: a multiplier of 0, a flat step,
            // row 0 or a constant column leave the value as it was and the row normal.
            const double after = w.get(r, g.col);
            // Compares the value read back from w, so the label follows what w holds. NaN never
            // equals itself and needs its own test.
            const bool same = after == before || (std::isnan(after) && std::isnan(before));
            if (!same) w.label(r);
        }
    }
}

void flat_line(const Clean& X, const std::vector<Segment>& segments, bool with_mean, Work& w) {
    for (const Segment& g : segments) {
        double value = 0.0;
        // The mean includes the row just before the segment where there is one: rows 5 to 7 are
        // set to the clean mean of rows 4 to 7.
        if (with_mean) value = rows_mean(X, g.col, g.start > 0 ? g.start - 1 : 0, g.end);
        for (std::size_t r = g.start; r < g.end; ++r) w.set(r, g.col, value);
        w.label(g.start, g.end);
    }
}

void replace(const Segment& segment, const double* values, Work& w) {
    // `values` is indexed from the segment's start, so it must hold at least end - start numbers.
    for (std::size_t r = segment.start; r < segment.end; ++r) w.set(r, segment.col, values[r - segment.start]);
    w.label(segment.start, segment.end);
}

// ---------------------------------------------------------------- augmentation

void roughen(double* x, std::size_t n, std::size_t start, std::size_t end, double factor) {
    if (end > n) end = n;
    if (start >= end) return;
    // All steps are taken before x changes; in a single pass x[i - 1] would already be altered
    // when row i reads it.
    std::vector<double> steps(end - start);
    for (std::size_t i = start; i < end; ++i) steps[i - start] = i == 0 ? 0.0 : x[i] - x[i - 1];
    // A factor of 1 changes nothing. With factor 3 over the whole array, 1, 2, 4 has steps 0, 1, 2
    // and becomes 1, 4, 8; the additions do not accumulate along the series.
    for (std::size_t i = start; i < end; ++i) x[i] += (factor - 1.0) * steps[i - start];
}

}  // namespace velmora::core::anomaly
