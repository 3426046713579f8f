/*
 * Finds, for each length-m window of a series, its nearest other window by z-normalised distance,
 * working in correlations and turning them into distances last. prepare must run first: its means,
 * inverse norms and adjustments feed all three searches. stomp walks the diagonals of the pair
 * matrix, stamp computes sampled rows by FFT, and scrimp_plus_plus seeds with rows and goes on
 * with diagonals. Workers share the read-only windows and write to a Best of their own, which
 * finish merges. discords, motifs and fluss then read a finished profile or its index.
 */
#include "core/profile/matrix_profile.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/features/fft.hpp"

namespace velmora::core::profile {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Correlations are kept with the constant/invalid adjustments added; anything below this
// involves an invalid window and is no match.
constexpr double kNoMatch = -2.0;
// Along a diagonal the covariance is updated step by step; it is recomputed exactly every
// this many steps so rounding cannot build up over long series.
constexpr std::size_t kRefresh = 4096;
// Diagonals processed side by side by one worker.
constexpr std::size_t kLanes = 8;

// Zero threads means the hardware count, which may itself be reported as 0, hence the floor of 1.
// The result is never 0, even for an empty work list, so callers can rely on parts[0]: 8 threads
// for 3 items give 3, for 0 items 1.
unsigned worker_count(unsigned threads, std::size_t work_items) {
    unsigned t = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    if (work_items < static_cast<std::size_t>(t)) t = static_cast<unsigned>(std::max<std::size_t>(1, work_items));
    return t;
}

// Best correlation (with adjustments) and partner per window, for one worker.
struct Best {
    std::vector<double> corr;
    // An index of -1 means no pair has been accepted yet; the first finite correlation beats the
    // starting -infinity.
    std::vector<std::int64_t> index;
    explicit Best(std::size_t l) : corr(l, -kInf), index(l, -1) {}
    // Ties go to the smaller partner position, so the result does not depend on the order
    // in which the workers met the pairs.
    inline void update(std::size_t i, std::size_t j, double r) {
        const auto jj = static_cast<std::int64_t>(j);
        // A NaN correlation fails both comparisons and leaves the entry as it was.
        if (r > corr[i] || (r == corr[i] && jj < index[i])) {
            corr[i] = r;
            index[i] = jj;
        }
    }
};

// Merges the workers' results under the same tie rule as Best::update, so the split of work does
// not show. A correlation c becomes the distance sqrt(2m(1 - c)): m = 8 and c = 0.875 give sqrt(16
// * 0.125), about 1.41.
MatrixProfile finish(const Windows& w, std::vector<Best>& parts) {
    MatrixProfile out;
    out.distance.assign(w.l, kInf);
    out.index.assign(w.l, -1);
    const double two_m = 2.0 * static_cast<double>(w.m);
    for (std::size_t i = 0; i < w.l; ++i) {
        double r = -kInf;
        std::int64_t idx = -1;
        for (const Best& b : parts) {
            if (b.corr[i] > r || (b.corr[i] == r && b.index[i] >= 0 && b.index[i] < idx)) {
                r = b.corr[i];
                idx = b.index[i];
            }
        }
        // Windows without a usable partner keep distance infinity and index -1. The threshold
        // separates the two cases clearly: a valid pair stays near -1 or above, while a pair with
        // an invalid window reaches at most -4 + 0.5 = -3.5.
        if (idx < 0 || !(r >= kNoMatch)) continue;
        // Rounding can lift a correlation slightly above 1, which would make the square root's
        // argument negative.
        const double c = std::min(r, 1.0);
        out.distance[i] = std::sqrt(std::max(0.0, two_m * (1.0 - c)));
        out.index[i] = idx;
    }
    return out;
}

// The sum of products of deviations, not divided by m. The inverse norms come from undivided sums
// too, so cov * invnorm[i] * invnorm[j] is the correlation. It costs m steps, against a constant
// cost for the update through Steps.
double exact_cov(const Windows& w, std::size_t i, std::size_t j) {
    const double* a = w.x.data() + i;
    const double* b = w.x.data() + j;
    const double ma = w.mean[i], mb = w.mean[j];
    double s = 0.0;
    for (std::size_t t = 0; t < w.m; ++t) s += (a[t] - ma) * (b[t] - mb);
    return s;
}

// Differences that carry the covariance of windows (i-1, j-1) to (i, j):
// cov(i, j) = cov(i-1, j-1) + df[i] dg[j] + df[j] dg[i].
struct Steps {
    // Entry 0 stays zero because window 0 has no predecessor. Example with m = 2 and x = 1, 3, 2,
    // 6: cov(0, 1) = -1, df[1] = 0.5, dg[1] = -1.5, df[2] = 1.5, dg[2] = 2.5, so cov(1, 2) = -1 +
    // 1.25 - 2.25 = -2, as the direct sum gives.
    std::vector<double> df, dg;
    explicit Steps(const Windows& w) : df(w.l, 0.0), dg(w.l, 0.0) {
        for (std::size_t i = 1; i < w.l; ++i) {
            df[i] = 0.5 * (w.x[i + w.m - 1] - w.x[i - 1]);
            dg[i] = (w.x[i + w.m - 1] - w.mean[i]) + (w.x[i - 1] - w.mean[i - 1]);
        }
    }
};

// Four-double vectors; the helpers below are always inlined into their callers, so the
// vector arguments never cross a call boundary (no ABI concern).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double v4d __attribute__((vector_size(32)));
// The integer lanes are as wide as the doubles, so a comparison of two v4d yields a mask that can
// be combined with index comparisons and used to select in either type.
typedef long long v4l __attribute__((vector_size(32)));

__attribute__((always_inline)) inline v4d load4(const double* p) {
    v4d v;
    // memcpy allows any address; the callers load from arbitrary positions j, which need not be
    // 32-byte aligned.
    std::memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((always_inline)) inline v4l load4(const std::int64_t* p) {
    v4l v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void store4(double* p, v4d v) { std::memcpy(p, &v, sizeof v); }
__attribute__((always_inline)) inline void store4(std::int64_t* p, v4l v) { std::memcpy(p, &v, sizeof v); }

// Column update of four neighbouring windows j .. j+3 from row i.
__attribute__((always_inline)) inline void column_update(Best& b, std::size_t j, v4d r, long long i) {
    v4d old = load4(b.corr.data() + j);
    v4l oldi = load4(b.index.data() + j);
    v4l iv = {i, i, i, i};
    // The tie rule of Best::update applied per lane: each comparison gives all ones or all zeros,
    // and a NaN in r keeps the old pair. Correlation and index must be selected with the same mask
    // to stay matched.
    v4l take = (r > old) | ((r == old) & (iv < oldi));
    store4(b.corr.data() + j, take ? r : old);
    store4(b.index.data() + j, take ? iv : oldi);
}

// Eight diagonals k .. k+7 side by side over the rows where all eight have a cell.
__attribute__((target_clones("avx2", "default"))) std::size_t diagonal_block(const Windows& w, const Steps& s, Best& b,
                                                                             std::size_t k, double cov_init[kLanes]) {
    const std::size_t l = w.l;
    // Needs l - k of at least 8, or the unsigned subtraction would wrap; diagonal_group checks
    // this. With l = 20 and k = 3 there are 10 rows, and the last cell of row 9 is window 9 + 3 +
    // 7 = 19.
    const std::size_t rows = l - k - (kLanes - 1);  // i + k + 7 < l
    const double* df = s.df.data();
    const double* dg = s.dg.data();
    const double* inv = w.invnorm.data();
    const double* adj = w.adjust.data();
    v4d c0 = load4(cov_init), c1 = load4(cov_init + 4);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t j = i + k;
        if (i > 0) {
            // The test uses the absolute row number, as diagonal_tail does, so a diagonal is
            // refreshed at the same rows whichever of the two handles it. Row 0 needs no refresh
            // since cov_init is already exact there.
            if (i % kRefresh == 0) {
                double fresh[kLanes];
                for (std::size_t q = 0; q < kLanes; ++q) fresh[q] = exact_cov(w, i, j + q);
                c0 = load4(fresh);
                c1 = load4(fresh + 4);
            } else {
                const double dfi = df[i], dgi = dg[i];
                // Lane q belongs to diagonal k + q, so one step moves all lanes from row i-1 to
                // row i, each reading its own column entry at j + q. The row's df and dg are
                // shared by the eight lanes.
                c0 += dfi * load4(dg + j) + load4(df + j) * dgi;
                c1 += dfi * load4(dg + j + 4) + load4(df + j + 4) * dgi;
            }
        }
        const double ii = inv[i], ai = adj[i];
        v4d r0 = c0 * ii * load4(inv + j) + ai + load4(adj + j);
        v4d r1 = c1 * ii * load4(inv + j + 4) + ai + load4(adj + j + 4);
        // The eight columns are distinct entries and can be updated as vectors. On the row side
        // all eight values compete for the single entry i, so those go one after another below.
        column_update(b, j, r0, static_cast<long long>(i));
        column_update(b, j + 4, r1, static_cast<long long>(i));
        double rr[kLanes];
        store4(rr, r0);
        store4(rr + 4, r1);
        for (std::size_t q = 0; q < kLanes; ++q) b.update(i, j + q, rr[q]);
    }
    // The covariances of the last row are handed back so that the caller can carry each diagonal
    // on.
    store4(cov_init, c0);
    store4(cov_init + 4, c1);
    return rows;
}

// One diagonal k from row `from` (whose covariance is `cov`) to its end.
void diagonal_tail(const Windows& w, const Steps& s, Best& b, std::size_t k, std::size_t from, double cov) {
    const std::size_t l = w.l;
    for (std::size_t i = from; i + k < l; ++i) {
        const std::size_t j = i + k;
        // The row `from` uses the covariance passed in; stepping there as well would apply its
        // update twice.
        if (i > from) {
            if (i % kRefresh == 0)
                cov = exact_cov(w, i, j);
            else
                cov += s.df[i] * s.dg[j] + s.df[j] * s.dg[i];
        }
        const double r = cov * w.invnorm[i] * w.invnorm[j] + w.adjust[i] + w.adjust[j];
        // Correlation is symmetric and only cells with j > i are visited, so each one has to serve
        // both windows.
        b.update(i, j, r);
        b.update(j, i, r);
    }
}

// Diagonals k .. k+lanes-1 (lanes <= 8), every cell.
void diagonal_group(const Windows& w, const Steps& s, Best& b, std::size_t k) {
    const std::size_t l = w.l;
    // l - k is the number of diagonals left, at least 1 for the starts in use. With l = 20 and k =
    // 15 only 5 remain, and they are run singly from row 0.
    const std::size_t lanes = std::min(kLanes, l - k);
    double cov[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t q = 0; q < lanes; ++q) cov[q] = exact_cov(w, 0, k + q);
    std::size_t from = 0;
    if (lanes == kLanes && l - k > kLanes) {
        const std::size_t rows = diagonal_block(w, s, b, k, cov);
        // cov holds the covariances at row rows-1; the tails go on from there.
        for (std::size_t q = 0; q < lanes; ++q) {
            const std::size_t i = rows;
            const std::size_t j = i + k + q;
            // The block stops where the longest offset runs out, which leaves 7 - q cells on
            // diagonal k + q. For q = 7 there are none, and j equals l.
            if (j >= l) continue;
            // cov[q] belongs to row rows - 1, so it takes one step, or a fresh sum on a refresh
            // row, before the tail can start at row `rows`.
            double c = (i % kRefresh == 0) ? exact_cov(w, i, j) : cov[q] + s.df[i] * s.dg[j] + s.df[j] * s.dg[i];
            diagonal_tail(w, s, b, k + q, i, c);
        }
        return;
    }
    for (std::size_t q = 0; q < lanes; ++q) diagonal_tail(w, s, b, k + q, from, cov[q]);
}

// Runs `groups` (diagonal starts) on worker threads, in the given order, until the list
// ends or the deadline passes (a deadline of zero: none).
void run_diagonals(const Windows& w, const Steps& s, std::vector<Best>& parts, const std::vector<std::size_t>& groups,
                   std::chrono::steady_clock::time_point deadline, bool timed) {
    // The atomic counter gives each group to exactly one worker, and each worker writes only to
    // its own Best, so no lock is needed.
    std::atomic<std::size_t> next{0};
    auto work = [&](Best& b) {
        for (;;) {
            // The deadline is tested before a group is claimed, so a group once begun is finished
            // and the overrun is at most about one group per worker.
            if (timed && std::chrono::steady_clock::now() >= deadline) return;
            const std::size_t g = next.fetch_add(1);
            if (g >= groups.size()) return;
            diagonal_group(w, s, b, groups[g]);
        }
    };
    if (parts.size() == 1) {
        work(parts[0]);
        return;
    }
    std::vector<std::thread> pool;
    // The calling thread acts as worker 0, so one thread fewer than parts is started. All are
    // joined before returning because they refer to locals of this function.
    for (std::size_t t = 1; t < parts.size(); ++t) pool.emplace_back(work, std::ref(parts[t]));
    work(parts[0]);
    for (auto& th : pool) th.join();
}

std::vector<std::size_t> diagonal_starts(const Windows& w) {
    std::vector<std::size_t> g;
    // Starts just past the exclusion zone: m = 10 gives a zone of 3 and starts 4, 12, 20 and so
    // on. The list is empty when no two windows lie far enough apart.
    for (std::size_t k = exclusion_zone(w.m) + 1; k < w.l; k += kLanes) g.push_back(k);
    return g;
}

// Sliding dot products of window q with every window, through one FFT of the series.
class Mass {
public:
    explicit Mass(const Windows& w) : w_(w) {
        // The product of the two sequences has n + m - 1 terms; a transform at least that long
        // keeps the circular convolution from wrapping onto the values read later.
        size_ = features::next_pow2(w.n + w.m);
        xf_.assign(size_, features::cplx(0.0, 0.0));
        for (std::size_t t = 0; t < w.n; ++t) xf_[t] = features::cplx(w.x[t], 0.0);
        features::fft_inplace(xf_.data(), size_, false);
    }
    // Correlations (with adjustments) of window q with every window into `r`.
    void correlations(std::size_t q, std::vector<double>& r, std::vector<features::cplx>& buf) const {
        // Nothing in the object changes here; r and buf belong to the caller, so several workers
        // can share one Mass as long as each brings its own.
        const std::size_t m = w_.m;
        buf.assign(size_, features::cplx(0.0, 0.0));
        // Reversing the window turns convolution into sliding dot products: term j + m - 1 of the
        // result is the sum over t of x[q + t] * x[j + t].
        for (std::size_t t = 0; t < m; ++t) buf[t] = features::cplx(w_.x[q + m - 1 - t], 0.0);
        features::fft_inplace(buf.data(), size_, false);
        for (std::size_t t = 0; t < size_; ++t) buf[t] *= xf_[t];
        features::fft_inplace(buf.data(), size_, true);
        // The division by the transform length happens here, which relies on the inverse transform
        // not having applied it.
        const double scale = 1.0 / static_cast<double>(size_);
        r.resize(w_.l);
        const double md = static_cast<double>(m);
        for (std::size_t j = 0; j < w_.l; ++j) {
            const double qt = buf[j + m - 1].real() * scale;
            // Subtracting m times both means gives the same quantity as exact_cov. For the windows
            // (1, 3) and (3, 2), 9 - 2 * 2 * 2.5 = -1.
            const double cov = qt - md * w_.mean[q] * w_.mean[j];
            r[j] = cov * w_.invnorm[q] * w_.invnorm[j] + w_.adjust[q] + w_.adjust[j];
        }
    }

private:
    // Held by reference, so the Windows must outlive this object.
    const Windows& w_;
    std::size_t size_ = 0;
    std::vector<features::cplx> xf_;
};

// Row q against every window outside its exclusion zone, both ways.
void update_row(const Windows& w, Best& b, std::size_t q, const std::vector<double>& r) {
    const std::size_t excl = exclusion_zone(w.m);
    for (std::size_t j = 0; j < w.l; ++j) {
        // The larger position comes first in the subtraction because the type is unsigned.
        const std::size_t gap = j > q ? j - q : q - j;
        if (gap <= excl) continue;
        b.update(q, j, r[j]);
        b.update(j, q, r[j]);
    }
}

void run_rows(const Windows& w, const Mass& mass, std::vector<Best>& parts, const std::vector<std::size_t>& rows) {
    std::atomic<std::size_t> next{0};
    auto work = [&](Best& b) {
        // The scratch vectors live outside the loop so that a worker reuses their storage from row
        // to row.
        std::vector<double> r;
        std::vector<features::cplx> buf;
        for (;;) {
            const std::size_t g = next.fetch_add(1);
            if (g >= rows.size()) return;
            mass.correlations(rows[g], r, buf);
            update_row(w, b, rows[g], r);
        }
    };
    if (parts.size() == 1) {
        work(parts[0]);
        return;
    }
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < parts.size(); ++t) pool.emplace_back(work, std::ref(parts[t]));
    work(parts[0]);
    for (auto& th : pool) th.join();
}

}  // namespace

// A quarter of the window length rounded up: m = 8 gives 2 and m = 9 gives 3. Partners at a gap up
// to and including this value are excluded.
std::size_t exclusion_zone(std::size_t m) { return (m + 3) / 4; }

Windows prepare(const double* x, std::size_t n, std::size_t m) {
    if (m < 2) throw std::invalid_argument("the window length must be at least 2");
    // At least m + 1 values guarantee two windows or more.
    if (n < m + 1) throw std::invalid_argument("the series must be longer than the window length");
    Windows w;
    w.n = n;
    w.m = m;
    w.l = n - m + 1;
    w.x.resize(n);
    // bad_before counts the non-finite values ahead of a position, so two lookups tell whether a
    // window holds one. equal_run is the length of the run of equal finite values ending at a
    // position: for 5, 5, 5, 7 it reads 1, 2, 3, 1, so with m = 3 only window 0 is constant.
    std::vector<std::size_t> bad_before(n + 1, 0), equal_run(n, 1);
    for (std::size_t t = 0; t < n; ++t) {
        const bool ok = std::isfinite(x[t]);
        // A single NaN or infinity would spread through the rolling sums and the whole FFT; zero
        // stands in for it, and the windows touching it are marked invalid below.
        w.x[t] = ok ? x[t] : 0.0;
        bad_before[t + 1] = bad_before[t] + (ok ? 0 : 1);
        if (t > 0 && ok && std::isfinite(x[t - 1]) && x[t] == x[t - 1]) equal_run[t] = equal_run[t - 1] + 1;
    }
    w.mean.resize(w.l);
    w.invnorm.assign(w.l, 0.0);
    w.adjust.assign(w.l, 0.0);
    const double md = static_cast<double>(m);
    double mean = 0.0, m2 = 0.0;
    for (std::size_t i = 0; i < w.l; ++i) {
        if (i % 1024 == 0) {
            // Exact two-pass figures now and then; rolling updates in between.
            double s = 0.0;
            for (std::size_t t = 0; t < m; ++t) s += w.x[i + t];
            mean = s / md;
            m2 = 0.0;
            for (std::size_t t = 0; t < m; ++t) m2 += (w.x[i + t] - mean) * (w.x[i + t] - mean);
        } else {
            const double xin = w.x[i + m - 1], xout = w.x[i - 1];
            const double next = mean + (xin - xout) / md;
            // Uses the new mean for the entering value and the old one for the leaving value, so
            // `mean` may only be replaced afterwards. From (1, 3) to (3, 2): the mean goes from 2
            // to 2.5, and the squares from 2 to 2 + 1 * (2 - 2.5 + 1 - 2) = 0.5.
            m2 += (xin - xout) * (xin - next + xout - mean);
            mean = next;
        }
        w.mean[i] = mean;
        const bool invalid = bad_before[i + m] != bad_before[i];
        const bool constant = !invalid && equal_run[i + m - 1] >= m;
        if (invalid) {
            // invnorm stays 0 for invalid and constant windows, so their covariance term vanishes
            // and the adjustments alone decide the result.
            w.adjust[i] = -4.0;
        } else if (constant) {
            // Two constant windows add up to 1 and get distance 0; a constant and an ordinary one
            // get 0.5, which is a distance of sqrt(m).
            w.adjust[i] = 0.5;
        } else {
            double v = m2;
            // Rounding in the rolling update can bring a small positive sum to zero or below, so
            // it is recomputed directly before the window is treated as constant.
            if (!(v > 0.0)) {
                double s = 0.0;
                for (std::size_t t = 0; t < m; ++t) s += w.x[i + t];
                const double mu = s / md;
                v = 0.0;
                for (std::size_t t = 0; t < m; ++t) v += (w.x[i + t] - mu) * (w.x[i + t] - mu);
            }
            w.invnorm[i] = v > 0.0 ? 1.0 / std::sqrt(v) : 0.0;
            if (!(v > 0.0)) w.adjust[i] = 0.5;
        }
    }
    return w;
}

// Visits all pairs outside the exclusion zone without a time limit; the empty deadline is ignored
// because `timed` is false.
MatrixProfile stomp(const Windows& w, unsigned threads) {
    std::vector<std::size_t> groups = diagonal_starts(w);
    std::vector<Best> parts(worker_count(threads, groups.size()), Best(w.l));
    Steps s(w);
    run_diagonals(w, s, parts, groups, {}, false);
    return finish(w, parts);
}

// With fewer than all rows the distances can only be too large, rounding aside, since some pairs
// go unseen. Windows not sampled still receive matches, because update_row writes both ways.
MatrixProfile stamp(const Windows& w, double sampling, unsigned threads, std::uint64_t seed) {
    std::vector<std::size_t> rows(w.l);
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    std::mt19937_64 rng(seed);
    std::shuffle(rows.begin(), rows.end(), rng);
    std::size_t count = w.l;
    // NaN also enters this branch and counts as 0. A share of 0.1 of 95 windows gives ceil(9.5) =
    // 10 rows, and at least one row is run.
    if (!(sampling >= 1.0)) {
        const double c = std::ceil((sampling > 0.0 ? sampling : 0.0) * static_cast<double>(w.l));
        count = std::max<std::size_t>(1, std::min<std::size_t>(w.l, static_cast<std::size_t>(c)));
    }
    rows.resize(count);
    std::vector<Best> parts(worker_count(threads, count), Best(w.l));
    Mass mass(w);
    run_rows(w, mass, parts, rows);
    return finish(w, parts);
}

MatrixProfile scrimp_plus_plus(const Windows& w, double step, double runtime_seconds, unsigned threads,
                               std::uint64_t seed) {
    // Taken on entry, so the seeding stage counts against the time limit although it is not itself
    // cut short.
    const auto start = std::chrono::steady_clock::now();
    std::mt19937_64 rng(seed);
    const std::size_t excl = exclusion_zone(w.m);
    // The step is a fraction of the window length: 0.25 with m = 50 gives a stride of 12. Anything
    // below one window, or NaN, becomes 1, and the upper cap keeps the cast in range.
    double sd = std::floor((step > 0.0 ? step : 0.0) * static_cast<double>(w.m));
    const std::size_t stride = sd >= 1.0 ? static_cast<std::size_t>(std::min(sd, 1e15)) : 1;
    Steps s(w);
    Mass mass(w);

    // PreSCRIMP: a distance profile every `stride` windows, each refined along the diagonal
    // of its nearest match for `stride` steps both ways.
    std::vector<std::size_t> pre;
    for (std::size_t q = 0; q < w.l; q += stride) pre.push_back(q);
    std::shuffle(pre.begin(), pre.end(), rng);
    Best seedbest(w.l);
    {
        std::vector<double> r;
        std::vector<features::cplx> buf;
        for (std::size_t q : pre) {
            mass.correlations(q, r, buf);
            update_row(w, seedbest, q, r);
            // The best partner so far, which may stem from an earlier row or refinement. Moving
            // along the diagonal keeps the gap between the two windows, so the refinement cannot
            // enter the exclusion zone.
            const std::int64_t jj = seedbest.index[q];
            if (jj < 0) continue;
            const auto j = static_cast<std::size_t>(jj);
            const double cov0 = exact_cov(w, q, j);
            double cov = cov0;
            for (std::size_t t = 1; t < stride && q + t < w.l && j + t < w.l; ++t) {
                const std::size_t a = q + t, c = j + t;
                cov += s.df[a] * s.dg[c] + s.df[c] * s.dg[a];
                const double rr = cov * w.invnorm[a] * w.invnorm[c] + w.adjust[a] + w.adjust[c];
                seedbest.update(a, c, rr);
                seedbest.update(c, a, rr);
            }
            cov = cov0;
            for (std::size_t t = 1; t < stride && t <= q && t <= j; ++t) {
                const std::size_t a = q - t + 1, c = j - t + 1;  // from (a, c) back to (a-1, c-1)
                // Undoes the step that led to (a, c). For q = 5, j = 20 and t = 1 it removes the
                // step into (5, 20) and leaves the covariance of (4, 19); t <= q and t <= j keep
                // both positions at 0 or above.
                cov -= s.df[a] * s.dg[c] + s.df[c] * s.dg[a];
                const double rr = cov * w.invnorm[a - 1] * w.invnorm[c - 1] + w.adjust[a - 1] + w.adjust[c - 1];
                seedbest.update(a - 1, c - 1, rr);
                seedbest.update(c - 1, a - 1, rr);
            }
        }
    }
    (void)excl;
    // SCRIMP: the diagonals in random order while time remains.
    std::vector<std::size_t> groups = diagonal_starts(w);
    // With a random order, a search stopped early has covered diagonals spread over all gaps
    // instead of only the short ones.
    std::shuffle(groups.begin(), groups.end(), rng);
    std::vector<Best> parts(worker_count(threads, groups.size()), Best(w.l));
    // Worker 0 continues from the seeded matches, so they take part in the merge even if no
    // diagonal is run.
    parts[0] = std::move(seedbest);
    // A negative or NaN limit means no limit, while 0 leaves just the seeding result. The cap
    // below keeps huge or infinite limits from overflowing the clock's integer duration.
    const bool timed = runtime_seconds >= 0.0;
    const auto deadline = timed ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(std::min(runtime_seconds, 1e9)))
                                : start;
    run_diagonals(w, s, parts, groups, deadline, timed);
    return finish(w, parts);
}

// No exclusion zone is applied, so q itself and its close neighbours appear with their small
// distances. q must be below w.l; invalid windows stay at infinity.
std::vector<double> distance_profile(const Windows& w, std::size_t q) {
    Mass mass(w);
    std::vector<double> r;
    std::vector<features::cplx> buf;
    mass.correlations(q, r, buf);
    const double two_m = 2.0 * static_cast<double>(w.m);
    std::vector<double> d(w.l, kInf);
    for (std::size_t j = 0; j < w.l; ++j)
        if (r[j] >= kNoMatch) d[j] = std::sqrt(std::max(0.0, two_m * (1.0 - std::min(r[j], 1.0))));
    return d;
}

// Picks the largest finite distance again and again, the first position winning ties, and blanks
// its surroundings each time. Fewer than k positions come back when the candidates run out.
std::vector<std::size_t> discords(const double* profile, std::size_t l, std::size_t excl, std::size_t k) {
    std::vector<char> blanked(l, 0);
    std::vector<std::size_t> out;
    while (out.size() < k) {
        std::size_t best = l;
        for (std::size_t i = 0; i < l; ++i)
            if (!blanked[i] && std::isfinite(profile[i]) && (best == l || profile[i] > profile[best])) best = i;
        if (best == l) break;
        out.push_back(best);
        const std::size_t lo = best > excl ? best - excl : 0;
        // Capping excl at l keeps the addition from overflowing for a huge zone. With l = 10, excl
        // = 2 and best = 1, positions 0 to 3 are blanked.
        const std::size_t hi = std::min(l - 1, best + std::min(excl, l));
        for (std::size_t i = lo; i <= hi; ++i) blanked[i] = 1;
    }
    return out;
}

// Each round takes the smallest unused finite distance as a centre and gathers the windows similar
// to it. `profile` must hold w.l values.
Motifs motifs(const Windows& w, const double* profile, std::size_t max_motifs, double radius, long long max_neighbors,
              std::size_t excl) {
    Motifs out;
    const std::size_t l = w.l;
    std::vector<char> used(l, 0);
    Mass mass(w);
    std::vector<double> r;
    std::vector<features::cplx> buf;
    const double two_m = 2.0 * static_cast<double>(w.m);
    auto block = [&](std::size_t c) {
        const std::size_t lo = c > excl ? c - excl : 0;
        const std::size_t hi = std::min(l - 1, c + std::min(excl, l));
        for (std::size_t i = lo; i <= hi; ++i) used[i] = 1;
    };
    while (out.groups.size() < max_motifs) {
        std::size_t best = l;
        for (std::size_t i = 0; i < l; ++i)
            if (!used[i] && std::isfinite(profile[i]) && (best == l || profile[i] < profile[best])) best = i;
        if (best == l) break;
        mass.correlations(best, r, buf);
        std::vector<std::pair<double, std::size_t>> cand;
        // The radius is relative to the centre's own distance: radius 3 and distance 0.5 admit
        // windows up to 1.5. A centre at distance 0 therefore admits only others at exactly 0.
        const double limit = radius * profile[best];
        for (std::size_t j = 0; j < l; ++j) {
            if (used[j] || !(r[j] >= kNoMatch)) continue;
            // The centre is set to exactly 0 because FFT rounding could give it a small positive
            // distance and fail it against a tight limit.
            const double d = j == best ? 0.0 : std::sqrt(std::max(0.0, two_m * (1.0 - std::min(r[j], 1.0))));
            if (d <= limit || j == best) cand.emplace_back(d, j);
        }
        // Nearest first, then by position, so the greedy choice below keeps the closest of several
        // overlapping windows.
        std::sort(cand.begin(), cand.end());
        std::vector<std::size_t> group;
        for (const auto& c : cand) {
            // A negative max_neighbors means no limit; the centre counts towards the limit when it
            // is taken.
            if (max_neighbors >= 0 && group.size() >= static_cast<std::size_t>(max_neighbors)) break;
            bool near = false;
            for (std::size_t g : group) near = near || (g > c.second ? g - c.second : c.second - g) <= excl;
            if (near) continue;
            group.push_back(c.second);
        }
        for (std::size_t g : group) block(g);
        // The centre can be missing from the group, when max_neighbors is 0 or an equally distant
        // neighbour was taken first. Blocking it regardless makes sure the outer loop moves on.
        block(best);
        out.groups.push_back(std::move(group));
        out.distances.push_back(profile[best]);
    }
    return out;
}

// Treats each match as an arc between a window and its partner and counts the arcs passing over
// each position. Adding 1 at the lower end and taking 1 off at the upper lets one running sum do
// this: index 2, 3, 0, 1 gives marks 2, 2, -2, -2 and counts 2, 4, 2, 0.
std::vector<double> fluss(const std::int64_t* index, std::size_t l, long long m) {
    std::vector<double> mark(l + 1, 0.0);
    for (std::size_t i = 0; i < l; ++i) {
        const std::int64_t j = index[i];
        // Windows without a match have index -1 and contribute no arc.
        if (j < 0 || static_cast<std::size_t>(j) >= l) continue;
        const auto ju = static_cast<std::size_t>(j);
        mark[std::min(i, ju)] += 1.0;
        mark[std::max(i, ju)] -= 1.0;
    }
    std::vector<double> cac(l, 1.0);
    double ac = 0.0;
    const double ld = static_cast<double>(l);
    for (std::size_t i = 0; i < l; ++i) {
        ac += mark[i];
        const double id = static_cast<double>(i);
        // The count expected if partners were placed at random, a parabola that peaks mid-series:
        // l = 100 gives 50 at i = 50. Ratios well below 1 mark places few matches cross. At i = 0
        // it is 0, so the division is skipped.
        const double iac = 2.0 * id * (ld - id) / ld;
        cac[i] = iac > 0.0 ? std::min(ac / iac, 1.0) : 1.0;
    }
    if (m > 0) {
        const double edge = 5.0 * static_cast<double>(m);
        // Few arcs can span positions near the ends, which makes the ratio unreliable there, so 5m
        // values at each end become 1. Comparing before the cast keeps e at most l, and l - 1 - i
        // cannot wrap.
        const std::size_t e = edge >= ld ? l : static_cast<std::size_t>(edge);
        for (std::size_t i = 0; i < e; ++i) {
            cac[i] = 1.0;
            cac[l - 1 - i] = 1.0;
        }
    }
    return cac;
}

}  // namespace velmora::core::profile
