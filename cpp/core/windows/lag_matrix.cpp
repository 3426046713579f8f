/*
 * Copies values from a row-major matrix into window rows as a Plan directs, then rescales those
 * rows in place. Offset builders supply the row distances a Gather reads at. fill does the copying
 * and trusts its plan, so bounds have to be settled beforehand, which is what plan_fits tests.
 * fill_shifted writes the rows near the ends itself and hands the interior to fill as a plan of
 * one-row windows. Scaling works on rows already filled: frame_of measures a block, apply rewrites
 * it, and unscale_rows undoes the target part from the stored ref and sd.
 */
#include "core/windows/lag_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace velmora::core::windows {

namespace {

// Below this many output bytes per thread, starting a thread costs more than it saves.
constexpr std::size_t kBytesPerThread = std::size_t{8} << 20;

// Offsets {-3, -2, -1} with step 1 form a run, {-3, -1} do not. An empty gather is rejected too,
// which is what lets fill read offsets[0] of a run without a further check.
bool is_run(const Gather& g) {
    if (g.step != 1 || g.offsets.empty()) return false;
    for (std::size_t k = 1; k < g.offsets.size(); ++k)
        if (g.offsets[k] != g.offsets[k - 1] + 1) return false;
    return true;
}

// Runs body(begin, end) over [0, n) split into `parts` contiguous ranges, the first
// on the calling thread.
template <class Body>
void split_work(std::size_t n, unsigned parts, Body body) {
    // With n of 0 the body still runs once, on an empty range.
    if (parts <= 1 || n < 2) {
        body(std::size_t{0}, n);
        return;
    }
    parts = static_cast<unsigned>(std::min<std::size_t>(parts, n));
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    // Rounding up makes the ranges cover all of n, but can leave late parts empty: n = 5 in 4
    // parts gives a chunk of 2, ranges [0, 2), [2, 4), [4, 5), and nothing for the fourth, which
    // starts no thread.
    const std::size_t chunk = (n + parts - 1) / parts;
    for (unsigned p = 1; p < parts; ++p) {
        const std::size_t b = std::min(n, p * chunk), e = std::min(n, b + chunk);
        // Each thread gets its own copy of b, e and body. References held inside body still point
        // at the caller's locals, so the joins below must come before this function returns.
        if (b < e) workers.emplace_back([=] { body(b, e); });
    }
    body(0, std::min(n, chunk));
    for (auto& t : workers) t.join();
}

// One thread per full 8 MiB of output, within the cap: with max_threads = 4, 20 MiB gets 2
// threads, 40 MiB gets 4, and anything below 16 MiB stays on one.
unsigned thread_count(std::size_t bytes, unsigned max_threads) {
    if (max_threads <= 1) return 1;
    const std::size_t by_size = bytes / kBytesPerThread;
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(max_threads, by_size)));
}

}  // namespace

std::size_t window_count(std::size_t n, std::size_t lookback, std::size_t horizon) {
    // The first test guards the subtraction in the second, since unsigned n - lookback would wrap
    // if lookback were larger. For n = 10, lookback = 3, horizon = 2 the count is 6, for anchors 3
    // to 8.
    if (lookback > n || horizon > n - lookback) return 0;
    return n - lookback - horizon + 1;
}

std::vector<std::ptrdiff_t> lookback_offsets(std::size_t L) {
    std::vector<std::ptrdiff_t> o(L);
    // Both operands are made signed before subtracting, because the result is negative for every
    // k.
    for (std::size_t k = 0; k < L; ++k) o[k] = static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(L);
    return o;
}

std::vector<std::ptrdiff_t> horizon_offsets(std::size_t P) {
    std::vector<std::ptrdiff_t> o(P);
    for (std::size_t k = 0; k < P; ++k) o[k] = static_cast<std::ptrdiff_t>(k);
    return o;
}

bool plan_fits(const MatrixView& x, const Plan& plan) {
    // Returning here also keeps windows - 1 below from wrapping at zero.
    if (plan.windows == 0) return true;
    const auto first = static_cast<std::ptrdiff_t>(plan.first_anchor);
    // Moving to the next window shifts every source row by one, so checking the first and last
    // anchors covers all the windows between them.
    const auto last = static_cast<std::ptrdiff_t>(plan.first_anchor + plan.windows - 1);
    for (const Gather& g : plan.gathers) {
        if (g.column >= x.cols || g.row >= plan.rows_per_window) return false;
        if (!g.offsets.empty()) {
            // Position of the last value written: pos 1, step 3 and 4 offsets end at 10, so the
            // row needs a width of at least 11.
            const std::size_t end = g.pos + (g.offsets.size() - 1) * g.step;
            if (end >= plan.width) return false;
        }
        for (std::ptrdiff_t off : g.offsets) {
            if (first + off < 0 || last + off >= static_cast<std::ptrdiff_t>(x.rows)) return false;
        }
    }
    return true;
}

// Neither reads nor writes are bounds-checked here; out must already hold windows *
// rows_per_window * width doubles.
void fill(const MatrixView& x, const Plan& plan, double* out, unsigned max_threads) {
    const std::size_t R = plan.rows_per_window, W = plan.width;
    if (plan.windows == 0 || R == 0 || W == 0) return;
    const unsigned threads = thread_count(plan.windows * R * W * sizeof(double), max_threads);

    // Column-major copies of the columns read by runs: a run is then one memcpy.  A
    // one-column input with unit stride is already its own column.
    std::vector<char> run(plan.gathers.size());
    // Maps an input column to its index among the copies, -1 when it has none, so several runs
    // over one column share a single copy.
    std::vector<int> slot(x.cols, -1);
    std::vector<std::size_t> copied;
    for (std::size_t k = 0; k < plan.gathers.size(); ++k) {
        run[k] = is_run(plan.gathers[k]);
        if (run[k] && slot[plan.gathers[k].column] < 0) {
            slot[plan.gathers[k].column] = static_cast<int>(copied.size());
            copied.push_back(plan.gathers[k].column);
        }
    }
    const bool in_place = x.cols == 1 && x.row_stride == 1;
    std::vector<double> columns(in_place ? 0 : copied.size() * x.rows);
    if (!in_place && !copied.empty()) {
        // Split by rows: each thread writes only its own indices r within every copied column, so
        // the writes never overlap.
        split_work(x.rows, thread_count(columns.size() * sizeof(double), max_threads),
                   [&](std::size_t b, std::size_t e) {
                       for (std::size_t r = b; r < e; ++r) {
                           const double* src = x.data + r * x.row_stride;
                           for (std::size_t s = 0; s < copied.size(); ++s) columns[s * x.rows + r] = src[copied[s]];
                       }
                   });
    }
    auto column_of = [&](std::size_t c) -> const double* {
        return in_place ? x.data : columns.data() + static_cast<std::size_t>(slot[c]) * x.rows;
    };

    split_work(plan.windows, threads, [&](std::size_t wb, std::size_t we) {
        for (std::size_t w = wb; w < we; ++w) {
            const std::size_t anchor = plan.first_anchor + w;
            double* block = out + w * R * W;
            for (std::size_t k = 0; k < plan.gathers.size(); ++k) {
                const Gather& g = plan.gathers[k];
                double* dst = block + g.row * W + g.pos;
                if (run[k]) {
                    // A run at anchor 5 with offsets -3 to -1 starts at row 2 of its column and
                    // copies rows 2, 3 and 4 in one go.
                    const double* src = column_of(g.column) + (static_cast<std::ptrdiff_t>(anchor) + g.offsets[0]);
                    std::memcpy(dst, src, g.offsets.size() * sizeof(double));
                } else {
                    for (std::size_t j = 0; j < g.offsets.size(); ++j)
                        dst[j * g.step] = x.at(
                            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(anchor) + g.offsets[j]), g.column);
                }
            }
        }
    });
}

unsigned default_threads() {
    unsigned cap = 4;
    // Text that does not parse as a number yields 0 and, like a negative value, leaves the cap at
    // 4; larger requests stop at 64.
    if (const char* env = std::getenv("VELMORA_WINDOW_THREADS")) {
        const long v = std::strtol(env, nullptr, 10);
        if (v > 0) cap = static_cast<unsigned>(std::min(v, 64L));
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::min(cap, std::thread::hardware_concurrency()));
}

void fill_shifted(const MatrixView& x, const std::vector<Gather>& gathers, std::size_t width, std::size_t first_row,
                  double* out, unsigned max_threads) {
    const std::size_t n = x.rows;
    if (first_row >= n || width == 0) return;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto sn = static_cast<std::ptrdiff_t>(n);
    // Rows [lo, hi) read only rows inside the data.
    std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(first_row), hi = sn;
    std::size_t written = 0;
    for (const Gather& g : gathers) {
        written += g.offsets.size();
        for (std::ptrdiff_t off : g.offsets) {
            // t + off >= 0 needs t >= -off, and t + off < n needs t < n - off. With n = 10,
            // first_row 0 and offsets -2 and 1, the interior is [2, 9), leaving rows 0, 1 and 9 as
            // edges.
            lo = std::max(lo, -off);
            hi = std::min(hi, sn - off);
        }
    }
    auto row_of = [&](std::size_t t) { return out + (t - first_row) * width; };
    auto edge_row = [&](std::size_t t) {
        double* row = row_of(t);
        std::fill(row, row + width, nan);
        for (const Gather& g : gathers) {
            for (std::size_t k = 0; k < g.offsets.size(); ++k) {
                const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(t) + g.offsets[k];
                if (s >= 0 && s < sn) row[g.pos + k * g.step] = x.at(static_cast<std::size_t>(s), g.column);
            }
        }
    };
    // No row has all its sources inside, as with n = 3 and offsets -2 and 2 (lo = 2, hi = 1).
    // Leaving here keeps hi - lo positive for the unsigned casts below.
    if (lo >= hi) {
        for (std::size_t t = first_row; t < n; ++t) edge_row(t);
        return;
    }
    for (std::size_t t = first_row; t < static_cast<std::size_t>(lo); ++t) edge_row(t);
    for (std::size_t t = static_cast<std::size_t>(hi); t < n; ++t) edge_row(t);
    Plan plan;
    plan.first_anchor = static_cast<std::size_t>(lo);
    plan.windows = static_cast<std::size_t>(hi - lo);
    plan.rows_per_window = 1;
    plan.width = width;
    plan.gathers = gathers;
    // Each window is a single row here, so any other row index would write into a later row's
    // space.
    for (Gather& g : plan.gathers) g.row = 0;
    double* inner = row_of(static_cast<std::size_t>(lo));
    // Gathers may leave positions unwritten (fewer values than the row holds): those are NaN.
    if (written < width) std::fill(inner, inner + plan.windows * width, nan);
    fill(x, plan, inner, max_threads);
}

bool ends_with_rows(const double* x, std::size_t rows, std::size_t cols, const double* tail, std::size_t tail_rows) {
    // Keeps the unsigned rows - tail_rows below from wrapping. A tail of zero rows matches any x.
    if (tail_rows > rows) return false;
    const double* a = x + (rows - tail_rows) * cols;
    for (std::size_t i = 0; i < tail_rows * cols; ++i)
        if (!(a[i] == tail[i] || (std::isnan(a[i]) && std::isnan(tail[i])))) return false;
    return true;
}

std::vector<std::ptrdiff_t> trailing_offsets(std::size_t L) {
    std::vector<std::ptrdiff_t> o(L);
    for (std::size_t k = 0; k < L; ++k) o[k] = static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(L - 1);
    return o;
}

std::vector<std::ptrdiff_t> following_offsets(std::size_t h) {
    std::vector<std::ptrdiff_t> o(h);
    for (std::size_t k = 0; k < h; ++k) o[k] = static_cast<std::ptrdiff_t>(k + 1);
    return o;
}

// With 2 columns, offsets {-1, 0} and pos 0, column 0 fills positions 0 and 2, and column 1 fills
// 1 and 3.
std::vector<Gather> column_blocks(std::size_t n_cols, const std::vector<std::ptrdiff_t>& offsets, std::size_t pos) {
    std::vector<Gather> gathers(n_cols);
    for (std::size_t c = 0; c < n_cols; ++c) {
        gathers[c].column = c;
        gathers[c].offsets = offsets;
        gathers[c].pos = pos + c;
        gathers[c].step = n_cols;
    }
    return gathers;
}

// ---------------------------------------------------------------- window scaling

namespace {

struct Frame {
    double ref = 0.0;
    double sd = 1.0;
};

// The deviation is taken around the mean whatever the reference is. For {1, 3, 5} with Last and
// scaling, ref is 5 and sd is sqrt(8 / 3), about 1.633, so the 1 becomes about -2.449.
Frame frame_of(const double* v, std::size_t n, Reference kind, bool scaled) {
    Frame f;
    if (n == 0) return f;
    double mean = 0.0;
    if (kind == Reference::Mean || scaled) {
        for (std::size_t k = 0; k < n; ++k) mean += v[k];
        mean /= static_cast<double>(n);
    }
    if (kind == Reference::Mean) f.ref = mean;
    if (kind == Reference::Last) f.ref = v[n - 1];
    if (scaled) {
        double ss = 0.0;
        for (std::size_t k = 0; k < n; ++k) ss += (v[k] - mean) * (v[k] - mean);
        const double sd = std::sqrt(ss / static_cast<double>(n));
        // A flat (or broken) window has no spread to divide by: keep its scale.
        f.sd = (sd > 0.0 && std::isfinite(sd)) ? sd : 1.0;
    }
    return f;
}

void apply(double* v, std::size_t n, const Frame& f) {
    if (f.sd == 1.0) {
        for (std::size_t k = 0; k < n; ++k) v[k] -= f.ref;
    } else {
        for (std::size_t k = 0; k < n; ++k) v[k] = (v[k] - f.ref) / f.sd;
    }
}

}  // namespace

void scale_rows(double* rows, std::size_t n_rows, std::size_t width, const Segment* segments, std::size_t n_segments,
                Reference kind, bool scaled, double* targets, std::size_t target_width, double* ref, double* sd) {
    for (std::size_t r = 0; r < n_rows; ++r) {
        double* row = rows + r * width;
        Frame own;
        for (std::size_t s = 0; s < n_segments; ++s) {
            double* v = row + segments[s].pos;
            // The frame must be measured before apply overwrites the values. For the same reason
            // segments should not overlap: a later one would measure values already scaled.
            const Frame f = frame_of(v, segments[s].count, kind, scaled);
            if (s == 0) own = f;
            apply(v, segments[s].count, f);
        }
        if (targets) apply(targets + r * target_width, target_width, own);
        if (ref) ref[r] = own.ref;
        if (sd) sd[r] = own.sd;
    }
}

// Works in place and needs both ref and sd, unlike scale_rows where they may be null. The order
// reverses apply: with ref 5 and sd 2, 1.5 becomes 3 and then 8.
void unscale_rows(double* values, std::size_t n_rows, std::size_t width, const double* ref, const double* sd) {
    for (std::size_t r = 0; r < n_rows; ++r) {
        double* v = values + r * width;
        for (std::size_t k = 0; k < width; ++k) v[k] = v[k] * sd[r] + ref[r];
    }
}

}  // namespace velmora::core::windows
