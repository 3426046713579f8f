/*
 * Turns row-major tables into row scores, labels and lookup keys. On the distance path,
 * merge_nearest yields ascending distances of the shape log_mean_distance averages; the rows that
 * one flags as zero hold -inf, which lowest_finite skips when it looks for a substitute. Keys from
 * sample_keys let replace_known carry earlier scores over to equal samples. The functions share no
 * state and write into buffers the caller has sized.
 */
#include "core/anomaly/scores.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "core/anomaly/places.hpp"
#include "core/numeric/npexact.hpp"

namespace velmora::core::anomaly {

void conditional_scores(const double* X, std::size_t n, std::size_t d, const double* P, double* out) {
    constexpr double kTwoPi = 2.0 * 3.141592653589793;
    std::vector<double> y0(d), inv2(d), px(d), xp(d);
    for (std::size_t j = 0; j < d; ++j) {
        const double pjj = P[j * d + j];
        // The diagonal of P must be positive: a zero or negative entry makes this term infinite or
        // NaN for its whole column.
        y0[j] = 0.5 * std::log(kTwoPi / pjj);
        const double r = 1.0 / pjj;
        inv2[j] = r * r;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double* x = X + i * d;
        // (P x)_j reads row j of P, (x^T P)_j column j: the same for a symmetric P.
        std::fill(px.begin(), px.end(), 0.0);
        // xp is built up by adding one row of P at a time, which reads P in memory order, so it
        // has to start from zero for each x.
        std::fill(xp.begin(), xp.end(), 0.0);
        for (std::size_t k = 0; k < d; ++k) {
            const double xk = x[k];
            const double* row = P + k * d;
            for (std::size_t j = 0; j < d; ++j) xp[j] += xk * row[j];
        }
        for (std::size_t j = 0; j < d; ++j) {
            const double* row = P + j * d;
            double s = 0.0;
            for (std::size_t k = 0; k < d; ++k) s += row[k] * x[k];
            px[j] = s;
        }
        double* o = out + i * d;
        for (std::size_t j = 0; j < d; ++j) o[j] = y0[j] + 0.5 * (px[j] * xp[j] * inv2[j]);
    }
}

void merge_nearest(const double* train, std::size_t a, const double* batch, std::size_t b, std::size_t m, std::size_t k,
                   double* out) {
    for (std::size_t i = 0; i < m; ++i) {
        const double* ra = train + i * a;
        const double* rb = batch + i * b;
        double* o = out + i * k;
        // Both rows are ascending: a merge keeps the k smallest without sorting.
        std::size_t ia = 0, ib = 0;
        // Training distances 1, 4 and batch distances 2, 3 with k = 3 give 1, 2, 3. On a tie the
        // training value goes first. Once one side runs out the other supplies the rest, so k
        // beyond a + b would read past the end of the training row.
        for (std::size_t r = 0; r < k; ++r) {
            if (ib < b && (ia >= a || rb[ib] < ra[ia]))
                o[r] = rb[ib++];
            else
                o[r] = ra[ia++];
        }
    }
}

void log_mean_distance(const double* D, std::size_t m, std::size_t k, double* out, std::vector<char>& zero) {
    zero.assign(m, 0);
    for (std::size_t i = 0; i < m; ++i) {
        const double mean = numeric::mean(D + i * k, k);
        out[i] = std::log(mean);
        zero[i] = mean == 0.0 ? 1 : 0;
    }
}

double lowest_finite(const double* scores, std::size_t n, const double* floor_candidates, std::size_t f) {
    double low = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(scores[i])) low = std::min(low, scores[i]);
    for (std::size_t i = 0; i < f; ++i)
        if (std::isfinite(floor_candidates[i])) low = std::min(low, floor_candidates[i]);
    // low is still infinite only when no finite value was seen, as with empty inputs.
    return std::isfinite(low) ? low : 0.0;
}

void zscore_labels(const double* s, std::size_t n, double mean, double std, double threshold, double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        double z = (s[i] - mean) / std;
        // z is rewritten in place until it is a label. With threshold 3, z = 2.5 becomes 0 and
        // then 1, while z = -3.5 becomes 1 and then -1; a z of exactly 3 counts as anomalous. NaN
        // fails each comparison and passes through unchanged.
        if (std::fabs(z) < threshold) z = 0.0;
        if (std::fabs(z) > 0.0) z = 1.0;
        // This step must come before the next one: in the other order the normal rows, just set to
        // 1, would be turned into -1 as well.
        if (z == 1.0) z = -1.0;
        if (z == 0.0) z = 1.0;
        out[i] = z;
    }
}

namespace {
// Column means of A (n x d), summed over the rows in order.
void column_means(const double* A, std::size_t n, std::size_t d, std::vector<double>& mean) {
    mean.assign(d, 0.0);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < d; ++j) mean[j] += A[r * d + j];
    for (std::size_t j = 0; j < d; ++j) mean[j] /= static_cast<double>(n);
}

// Subtracts the column means again where they are not close to 0 (numpy.allclose(m, 0)).
void recentre(double* A, std::size_t n, std::size_t d, std::vector<double>& mean) {
    column_means(A, n, d, mean);
    bool close = true;
    // A single column out of tolerance makes the subtraction run for all columns. A NaN mean also
    // fails this test.
    for (double m : mean) close = close && std::fabs(m) <= 1e-8;
    if (close) return;
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < d; ++j) A[r * d + j] -= mean[j];
}
}  // namespace

void standardise_columns(const double* X, std::size_t n, std::size_t d, double* out) {
    std::vector<double> mean, scale(d, 0.0), again;
    column_means(X, n, d, mean);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < d; ++j) {
            const double c = X[r * d + j] - mean[j];
            out[r * d + j] = c;
            scale[j] += c * c;
        }
    constexpr double kTiny = 10.0 * std::numeric_limits<double>::epsilon();
    for (std::size_t j = 0; j < d; ++j) {
        scale[j] = std::sqrt(scale[j] / static_cast<double>(n));
        // A constant column has deviation 0; dividing by 1 instead leaves its centred values near
        // 0 rather than NaN.
        if (scale[j] < kTiny) scale[j] = 1.0;
    }
    // The deviations were taken from the first centring and are not recomputed after this
    // correction.
    recentre(out, n, d, again);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < d; ++j) out[r * d + j] /= scale[j];
    recentre(out, n, d, again);
}

void row_mean_squared_error(const double* A, const double* B, std::size_t m, std::size_t k, double* out) {
    std::vector<double> sq(k);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < k; ++j) {
            const double e = A[i * k + j] - B[i * k + j];
            sq[j] = e * e;
        }
        out[i] = numeric::mean(sq.data(), k);
    }
}

namespace {
// Chains one value into the hash: the previous hash is combined with the value's bits and mixed,
// so the order of values matters. splitmix64 advances its argument, hence the local state, which
// is then dropped.
std::uint64_t fold_in(std::uint64_t h, double v) {
    v += 0.0;  // -0.0 is 0.0
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    std::uint64_t state = h ^ bits;
    return splitmix64(state);
}
}  // namespace

void sample_keys(const double* W, std::size_t n, std::size_t w, const double* y, std::size_t k, std::uint64_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        // The start value depends on both widths, so w = 2, k = 1 and w = 1, k = 2 begin
        // differently even when the three numbers are the same. Keys are comparable only between
        // calls with equal w and k.
        std::uint64_t h = 0x6A09E667F3BCC909ULL ^ (w * 0x100000001B3ULL + k);
        for (std::size_t j = 0; j < w; ++j) h = fold_in(h, W[i * w + j]);
        for (std::size_t j = 0; j < k; ++j) h = fold_in(h, y[i * k + j]);
        out[i] = h;
    }
}

std::size_t replace_known(const std::uint64_t* keys, std::size_t n, const std::uint64_t* known, std::size_t m,
                          const double* known_scores, double* scores) {
    std::unordered_map<std::uint64_t, std::size_t> at;
    at.reserve(m);
    // emplace leaves an existing entry alone, so for known keys 7, 9, 7 the key 7 stays with index
    // 0.
    for (std::size_t i = 0; i < m; ++i) at.emplace(known[i], i);
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto found = at.find(keys[i]);
        // Samples with an unknown key keep the score they came with and are not counted; repeated
        // samples count once each.
        if (found == at.end()) continue;
        scores[i] = known_scores[found->second];
        ++replaced;
    }
    return replaced;
}

}  // namespace velmora::core::anomaly
