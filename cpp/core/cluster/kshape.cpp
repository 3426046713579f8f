/*
 * Clusters equal-length series by shape with an alternating loop and then measures the resulting
 * model. kshape z-normalises the input, transforms each series once into a Spectra table that all
 * runs share, and drives one Run object per restart. Within a Run, refine() builds centroids from
 * the labels and shifts in force, and assign() then recomputes distances, shifts and labels from
 * those centroids, so each step reads what the other left behind. Distances inside the runs and in
 * the quality measures go through sbd_spectra, which correlates two stored spectra and needs both
 * made with the same L and N. The functions after kshape read only the finished model and rebuild
 * the spectra they need.
 */
#include "core/cluster/kshape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

#include "core/features/fft.hpp"

namespace velmora::core::cluster {

namespace {

using features::cplx;

// Spectra of series zero-padded to a power of two of at least 2L - 1, so that the
// circular cross-correlation holds every linear shift.
struct Spectra {
    std::size_t L = 0, N = 0;
    std::vector<cplx> data;  // rows of N
    // Euclidean norm of each series before its transform; 0 marks an all-zero series, which
    // sbd_spectra treats as a special case.
    std::vector<double> norm;

    // The length must be at least 1, since 2 * length - 1 is unsigned. For length 5 the padding
    // must reach 9, so N is 16.
    Spectra(std::size_t length, std::size_t rows) : L(length), N(features::next_pow2(2 * length - 1)) {
        data.assign(rows * N, cplx(0.0, 0.0));
        norm.assign(rows, 0.0);
    }
    // Replaces a row completely, so a centroid's row can be set again on each iteration. The
    // transform runs in place and leaves values in all N entries, which is why the padding has to
    // be cleared first.
    void set(std::size_t row, const double* x) {
        cplx* p = data.data() + row * N;
        std::fill(p, p + N, cplx(0.0, 0.0));
        double s = 0.0;
        for (std::size_t t = 0; t < L; ++t) {
            p[t] = cplx(x[t], 0.0);
            s += x[t] * x[t];
        }
        norm[row] = std::sqrt(s);
        features::fft_inplace(p, N, false);
    }
    const cplx* row(std::size_t r) const { return data.data() + r * N; }
};

// SBD between a (spectrum a, norm na) and b, with the shift aligning b to a.
double sbd_spectra(const cplx* a, double na, const cplx* b, double nb, std::size_t L, std::size_t N,
                   std::vector<cplx>& buf, long long* shift) {
    // Written as negated comparisons so that a NaN norm also takes this branch. It returns before
    // the division by na * nb below.
    if (!(na > 0.0) || !(nb > 0.0)) {
        if (shift) *shift = 0;
        return 1.0;
    }
    buf.resize(N);
    // Multiplying by the conjugate and transforming back gives, at index s, the sum over t of a[t]
    // * b[t - s], so a positive s moves b to the right.
    for (std::size_t t = 0; t < N; ++t) buf[t] = a[t] * std::conj(b[t]);
    features::fft_inplace(buf.data(), N, true);
    const auto Ls = static_cast<long long>(L);
    double best = -std::numeric_limits<double>::infinity();
    long long where = 0;
    for (long long s = -(Ls - 1); s <= Ls - 1; ++s) {
        // Negative shifts sit at the end of the circular result. With L = 3 and N = 8, the shifts
        // -2, -1, 0, 1, 2 are read from indices 6, 7, 0, 1, 2.
        const std::size_t idx = s >= 0 ? static_cast<std::size_t>(s) : N - static_cast<std::size_t>(-s);
        const double v = buf[idx].real();
        // The strict comparison keeps the first of equal peaks, which is the most negative shift.
        if (v > best) {
            best = v;
            where = s;
        }
    }
    if (shift) *shift = where;
    // The factor 1/N of the inverse transform is applied here to the one value that is kept, not
    // to the whole buffer.
    const double ncc = best / static_cast<double>(N) / (na * nb);
    // Rounding can lift the correlation of matching shapes slightly above 1; the clamp keeps the
    // distance from going negative.
    return std::max(0.0, 1.0 - ncc);
}

// Run before z-normalising, because a single NaN or infinity would spread through the mean to the
// whole series.
void check_finite(const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) throw std::invalid_argument("the series must hold finite values only");
}

// State of one restart. X and xs are references and must outlive the Run. centroids and cs hold
// the same k series as values and as spectra, so they are changed together through set_centroid.
// Row i, column c of dist and shifts describes series i against centroid c as of the last
// assign().
struct Run {
    std::size_t n, L, k;
    bool eigen;
    const std::vector<double>& X;  // z-normalised rows
    const Spectra& xs;
    std::vector<double> centroids;
    Spectra cs;
    std::vector<int> labels;
    std::vector<double> dist;       // n x k
    std::vector<long long> shifts;  // n x k
    std::vector<cplx> buf;

    // Centroids start as zeros with norm 0 and shifts start at 0, so a refine() made before any
    // assign() stacks the members unshifted.
    Run(std::size_t n_, std::size_t L_, std::size_t k_, bool eigen_, const std::vector<double>& X_, const Spectra& xs_)
        : n(n_),
          L(L_),
          k(k_),
          eigen(eigen_),
          X(X_),
          xs(xs_),
          centroids(k_ * L_, 0.0),
          cs(L_, k_),
          labels(n_, 0),
          dist(n_ * k_, 1.0),
          shifts(n_ * k_, 0) {}

    void set_centroid(std::size_t c, const double* v) {
        std::copy(v, v + L, centroids.begin() + static_cast<std::ptrdiff_t>(c * L));
        cs.set(c, v);
    }

    // The centroid goes first and the series second, so the shift moves the series onto the
    // centroid, which is the direction refine() applies.
    double distance_to(std::size_t i, std::size_t c, long long* shift) {
        return sbd_spectra(cs.row(c), cs.norm[c], xs.row(i), xs.norm[i], L, cs.N, buf, shift);
    }

    // Labels from the nearest centroids; true when they changed.
    bool assign() {
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            int best = 0;
            for (std::size_t c = 0; c < k; ++c) {
                dist[i * k + c] = distance_to(i, c, &shifts[i * k + c]);
                // A tie stays with the lower cluster index. When all distances are equal, as with
                // all-zero centroids, every series lands in cluster 0 and keep_all_clusters()
                // refills the others.
                if (dist[i * k + c] < dist[i * k + static_cast<std::size_t>(best)]) best = static_cast<int>(c);
            }
            if (labels[i] != best) changed = true;
            labels[i] = best;
        }
        // The call has to stand on the left: with changed first, || would skip it whenever a label
        // had changed, and emptied clusters would stay empty.
        return keep_all_clusters() || changed;
    }

    // An emptied cluster takes the member farthest from its own centroid among clusters
    // that have more than one member.
    bool keep_all_clusters() {
        bool moved = false;
        std::vector<std::size_t> size(k, 0);
        for (int lab : labels) ++size[static_cast<std::size_t>(lab)];
        for (std::size_t c = 0; c < k; ++c) {
            if (size[c] > 0) continue;
            // The value n means that no candidate has been found yet.
            std::size_t far = n;
            for (std::size_t i = 0; i < n; ++i) {
                const auto own = static_cast<std::size_t>(labels[i]);
                // Taking the only member of a cluster would just empty another one. This also
                // protects a series moved a moment ago, whose new cluster has size 1.
                if (size[own] < 2) continue;
                if (far == n || dist[i * k + own] > dist[far * k + static_cast<std::size_t>(labels[far])]) far = i;
            }
            if (far == n) break;  // cannot happen while k <= n
            --size[static_cast<std::size_t>(labels[far])];
            // From here on the series' own distance is read from column c, its distance to the
            // centroid c still has from before; the next refine() makes that series the centroid's
            // only member.
            labels[far] = static_cast<int>(c);
            ++size[c];
            moved = true;
        }
        return moved;
    }

    // Recomputes each centroid from its members, stacked in A as nc rows of L values after
    // shifting each to the old centroid. The shifts must come from an assign() made with the
    // centroids still in place here.
    void refine() {
        std::vector<double> A, v(L), w, z(L), aligned(L);
        for (std::size_t c = 0; c < k; ++c) {
            A.clear();
            for (std::size_t i = 0; i < n; ++i) {
                if (static_cast<std::size_t>(labels[i]) != c) continue;
                const long long s = cs.norm[c] > 0.0 ? shifts[i * k + c] : 0;
                shift_series(X.data() + i * L, L, s, aligned.data());
                A.insert(A.end(), aligned.begin(), aligned.end());
            }
            const std::size_t nc = A.size() / L;
            // A cluster without members keeps its previous centroid.
            if (nc == 0) continue;
            // The sum serves in place of the mean: both branches rescale v afterwards, so the
            // factor 1 / nc makes no difference.
            std::fill(v.begin(), v.end(), 0.0);
            for (std::size_t r = 0; r < nc; ++r)
                for (std::size_t t = 0; t < L; ++t) v[t] += A[r * L + t];
            if (eigen) {
                // Leading eigenvector of Q A^T A Q by power iteration, started from the
                // current centroid (or the members' mean); when that start gives nothing
                // (it lies in the null space), from the member of largest centred norm,
                // which cannot.  Members that are all constant give a zero centroid.
                if (cs.norm[c] > 0.0)
                    std::copy(centroids.begin() + static_cast<std::ptrdiff_t>(c * L),
                              centroids.begin() + static_cast<std::ptrdiff_t>((c + 1) * L), v.begin());
                // Power iteration centres only its results, so the start has to be centred
                // beforehand to count as multiplied by Q.
                centre_unit(v);
                // The order of the && matters: largest_member overwrites v with the new start
                // before the second iteration reads it.
                if (!power_iteration(A, nc, v, w, z) && !(largest_member(A, nc, v) && power_iteration(A, nc, v, w, z)))
                    std::fill(v.begin(), v.end(), 0.0);
                // The sign that agrees with the members.
                double agree = 0.0;
                // An eigenvector is defined only up to its sign, and the opposite sign would give
                // a mirrored centroid. The summed dot product with the members decides which one
                // to keep.
                for (std::size_t r = 0; r < nc; ++r)
                    for (std::size_t t = 0; t < L; ++t) agree += A[r * L + t] * v[t];
                if (agree < 0.0)
                    for (double& e : v) e = -e;
            }
            std::vector<double> zc(L);
            // Turns the unit vector into one of unit variance; for L = 4, entries of 0.5 and -0.5
            // become 1 and -1. A zero v stays zero, and that centroid is then at distance 1 from
            // every series.
            znormalise(v.data(), L, zc.data());
            set_centroid(c, zc.data());
        }
    }

    // Power iteration for the leading eigenvector of Q A^T A Q (A: nc rows of L), from v
    // (centred, unit or zero).  False when v is zero or maps to zero.
    bool power_iteration(const std::vector<double>& A, std::size_t nc, std::vector<double>& v, std::vector<double>& w,
                         std::vector<double>& z) const {
        if (norm2(v) == 0.0) return false;
        // w holds A v and z then becomes A^T w, so a step costs about nc * L operations and the L
        // x L matrix is never formed.
        w.assign(nc, 0.0);
        for (int it = 0; it < 1000; ++it) {
            for (std::size_t r = 0; r < nc; ++r) {
                double s = 0.0;
                for (std::size_t t = 0; t < L; ++t) s += A[r * L + t] * v[t];
                w[r] = s;
            }
            std::fill(z.begin(), z.end(), 0.0);
            for (std::size_t r = 0; r < nc; ++r)
                for (std::size_t t = 0; t < L; ++t) z[t] += w[r] * A[r * L + t];
            // This is the left-hand Q; the right-hand one needs no work because v is already
            // centred. Scaling to unit length keeps the values from growing from step to step.
            centre_unit(z);
            if (norm2(z) == 0.0) return false;
            double diff = 0.0;
            for (std::size_t t = 0; t < L; ++t) diff += (z[t] - v[t]) * (z[t] - v[t]);
            v.swap(z);
            // Compares a squared length, so iteration ends once v moves by less than 1e-10.
            // Reaching the 1000 steps without that still counts as success.
            if (diff < 1e-20) break;
        }
        return true;
    }

    // v = the centred member of largest norm, scaled to unit length; false when every
    // member is constant.
    bool largest_member(const std::vector<double>& A, std::size_t nc, std::vector<double>& v) const {
        double best = 0.0;
        std::vector<double> row(L);
        for (std::size_t r = 0; r < nc; ++r) {
            std::copy(A.begin() + static_cast<std::ptrdiff_t>(r * L),
                      A.begin() + static_cast<std::ptrdiff_t>((r + 1) * L), row.begin());
            double mean = 0.0;
            for (double e : row) mean += e;
            mean /= static_cast<double>(L);
            double s = 0.0;
            for (double e : row) s += (e - mean) * (e - mean);
            // Starting from 0 with a strict comparison, constant rows are not taken, and best
            // stays 0 when there is nothing else.
            if (s > best) {
                best = s;
                v = row;
            }
        }
        centre_unit(v);
        return best > 0.0;
    }

    // The squared norm, without the root; callers only test it against 0.
    static double norm2(const std::vector<double>& v) {
        double s = 0.0;
        for (double e : v) s += e * e;
        return s;
    }
    // Subtracts the mean and scales to unit length. A vector that is zero after centring is left
    // at zero, which is what the norm2 tests in power_iteration detect.
    static void centre_unit(std::vector<double>& v) {
        double mean = 0.0;
        for (double e : v) mean += e;
        mean /= static_cast<double>(v.size());
        double s = 0.0;
        for (double& e : v) {
            e -= mean;
            s += e * e;
        }
        if (s > 0.0) {
            s = 1.0 / std::sqrt(s);
            for (double& e : v) e *= s;
        }
    }

    // Uses the distances of the last assign(). If none was made (Init::Zero with max_iter 0), each
    // distance is still its starting 1.0 and the sum equals n.
    double sse() const {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = dist[i * k + static_cast<std::size_t>(labels[i])];
            s += d * d;
        }
        return s;
    }
};

}  // namespace

void znormalise(const double* x, std::size_t n, double* out) {
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) mean += x[i];
    mean /= static_cast<double>(n);
    double var = 0.0;
    for (std::size_t i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
    var /= static_cast<double>(n);
    const double sd = std::sqrt(var);
    // Constancy is tested on the values themselves, since rounding in the mean can leave a tiny
    // nonzero deviation that the division would blow up into a false shape. A single value counts
    // as constant. For 1, 2, 3 the deviation is about 0.816 and the result about -1.225, 0, 1.225.
    bool constant = true;
    for (std::size_t i = 1; i < n && constant; ++i) constant = x[i] == x[0];
    for (std::size_t i = 0; i < n; ++i) out[i] = (constant || !(sd > 0.0)) ? 0.0 : (x[i] - mean) / sd;
}

// Works on the values as given: the norms cancel a positive scale factor, but an offset still
// counts. For x = 0, 0, 1 and y = 1, 0, 0 the shift is 2 and the distance 0.
double sbd(const double* x, const double* y, std::size_t L, long long* shift) {
    Spectra s(L, 2);
    s.set(0, x);
    s.set(1, y);
    std::vector<cplx> buf;
    return sbd_spectra(s.row(0), s.norm[0], s.row(1), s.norm[1], L, s.N, buf, shift);
}

// With y = 1, 2, 3, a shift of 1 gives 0, 1, 2 and a shift of -1 gives 2, 3, 0. The output must
// not overlap y, as entries are read after others have been written.
void shift_series(const double* y, std::size_t L, long long s, double* out) {
    const auto Ls = static_cast<long long>(L);
    for (long long t = 0; t < Ls; ++t) {
        const long long src = t - s;
        out[t] = (src >= 0 && src < Ls) ? y[src] : 0.0;
    }
}

KShapeModel kshape(const double* Xin, std::size_t count, std::size_t length, std::size_t k, std::size_t runs,
                   bool use_eigen, Init init, std::uint64_t seed, int max_iter) {
    if (length < 1) throw std::invalid_argument("the series must hold at least one value");
    if (k < 1) throw std::invalid_argument("the number of clusters must be at least 1");
    if (k > count) throw std::invalid_argument("the number of clusters must not exceed the number of series");
    check_finite(Xin, count * length);
    if (runs < 1) runs = 1;
    KShapeModel best;
    best.k = k;
    best.length = length;
    best.count = count;
    best.series.resize(count * length);
    for (std::size_t i = 0; i < count; ++i) znormalise(Xin + i * length, length, best.series.data() + i * length);
    Spectra xs(length, count);
    for (std::size_t i = 0; i < count; ++i) xs.set(i, best.series.data() + i * length);

    // One generator serves all runs in turn, so restarts differ from one another while the same
    // seed repeats the whole sequence.
    std::mt19937_64 rng(seed);
    bool have = false;
    for (std::size_t run = 0; run < runs; ++run) {
        // The Run refers to best.series, so the code that keeps a better run fills the fields of
        // best one by one and leaves series untouched.
        Run r(count, length, k, use_eigen, best.series, xs);
        std::uniform_int_distribution<std::size_t> pick(0, count - 1);
        if (init == Init::Zero) {
            // Zero centroids and random labels, every cluster given one member first.
            std::vector<std::size_t> order(count);
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::shuffle(order.begin(), order.end(), rng);
            std::uniform_int_distribution<int> lab(0, static_cast<int>(k) - 1);
            // No assign() follows here: against zero centroids every distance is 1, which would
            // replace these random labels. The first refine() turns them into centroids instead.
            for (std::size_t i = 0; i < count; ++i) r.labels[order[i]] = i < k ? static_cast<int>(i) : lab(rng);
        } else if (init == Init::Random) {
            // k distinct series, picked at random, as the first centroids.
            std::vector<std::size_t> order(count);
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::shuffle(order.begin(), order.end(), rng);
            for (std::size_t c = 0; c < k; ++c) r.set_centroid(c, best.series.data() + order[c] * length);
            // refine() reads labels and shifts, so both must be set from the seed centroids before
            // the main loop.
            r.assign();
        } else {
            // k-means++ seeding with the shape-based distance.
            std::vector<double> d2(count, std::numeric_limits<double>::infinity());
            std::vector<cplx> buf;
            std::size_t first = pick(rng);
            r.set_centroid(0, best.series.data() + first * length);
            for (std::size_t c = 1; c < k; ++c) {
                double total = 0.0;
                for (std::size_t i = 0; i < count; ++i) {
                    const double d = sbd_spectra(r.cs.row(c - 1), r.cs.norm[c - 1], xs.row(i), xs.norm[i], length, xs.N,
                                                 buf, nullptr);
                    // d2 keeps the squared distance to the nearest seed so far, so only the newest
                    // centroid, c - 1, has to be compared.
                    d2[i] = std::min(d2[i], d * d);
                    total += d2[i];
                }
                std::size_t chosen = 0;
                if (total > 0.0) {
                    std::uniform_real_distribution<double> u(0.0, total);
                    double target = u(rng), acc = 0.0;
                    // Used if the running sum never reaches the target.
                    chosen = count - 1;
                    for (std::size_t i = 0; i < count; ++i) {
                        acc += d2[i];
                        // Draws a series with probability proportional to d2. With d2 = 0, 0.2,
                        // 0.6 and a target of 0.5, the sums 0, 0.2, 0.8 select index 2. The second
                        // condition excludes series at distance 0 even when the target is 0.
                        if (acc >= target && d2[i] > 0.0) {
                            chosen = i;
                            break;
                        }
                    }
                } else {
                    // All series match a seed exactly, so there are no weights to draw by and any
                    // series will do.
                    chosen = pick(rng);
                }
                r.set_centroid(c, best.series.data() + chosen * length);
            }
            r.assign();
        }
        int it = 0;
        for (; it < max_iter; ++it) {
            r.refine();
            if (!r.assign()) {
                // The break skips the loop's own increment, so the last round is counted here:
                // labels that repeat in the third round give 3 iterations.
                ++it;
                break;
            }
        }
        const double s = r.sse();
        // The first run is taken whatever its sum, as sum_squares starts at 0; later ones must be
        // strictly better, so ties keep the earlier run.
        if (!have || s < best.sum_squares) {
            have = true;
            best.sum_squares = s;
            best.centroids = r.centroids;
            best.labels = r.labels;
            best.distances.assign(count, 0.0);
            for (std::size_t i = 0; i < count; ++i)
                best.distances[i] = r.dist[i * k + static_cast<std::size_t>(r.labels[i])];
            best.iterations = it;
        }
    }
    return best;
}

std::vector<double> intra_cluster_distances(const KShapeModel& model) {
    std::vector<double> sum(model.k, 0.0), n(model.k, 0.0);
    for (std::size_t i = 0; i < model.count; ++i) {
        sum[static_cast<std::size_t>(model.labels[i])] += model.distances[i];
        n[static_cast<std::size_t>(model.labels[i])] += 1.0;
    }
    // A cluster without members reports 0.
    for (std::size_t c = 0; c < model.k; ++c) sum[c] = n[c] > 0 ? sum[c] / n[c] : 0.0;
    return sum;
}

std::vector<double> inter_cluster_distances(const KShapeModel& model) {
    const std::size_t k = model.k, L = model.length;
    Spectra cs(L, k);
    for (std::size_t c = 0; c < k; ++c) cs.set(c, model.centroids.data() + c * L);
    std::vector<double> out(k * k, 0.0);
    std::vector<cplx> buf;
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = a + 1; b < k; ++b) {
            const double d = sbd_spectra(cs.row(a), cs.norm[a], cs.row(b), cs.norm[b], L, cs.N, buf, nullptr);
            // The distance is computed once per pair and mirrored; the diagonal keeps its initial
            // 0.
            out[a * k + b] = out[b * k + a] = d;
        }
    return out;
}

namespace {

// Mean SBD of spectrum (row, norm) to the members of every cluster.
std::vector<double> mean_to_clusters(const KShapeModel& model, const Spectra& xs, const cplx* row, double norm,
                                     std::size_t skip, std::vector<cplx>& buf) {
    std::vector<double> sum(model.k, 0.0), n(model.k, 0.0);
    for (std::size_t j = 0; j < model.count; ++j) {
        // Leaves out the series itself, whose distance to itself would pull its own cluster's mean
        // down.
        if (j == skip) continue;
        const auto c = static_cast<std::size_t>(model.labels[j]);
        sum[c] += sbd_spectra(row, norm, xs.row(j), xs.norm[j], model.length, xs.N, buf, nullptr);
        n[c] += 1.0;
    }
    for (std::size_t c = 0; c < model.k; ++c)
        sum[c] = n[c] > 0 ? sum[c] / n[c] : std::numeric_limits<double>::quiet_NaN();
    return sum;
}

// a is the mean distance within the own cluster and b the smallest mean to another one. With a =
// 0.2 and b = 0.5 the result is 0.3 / 0.5 = 0.6. It is 0 when either is missing, as with a lone
// member or a single cluster.
double silhouette_from(const std::vector<double>& means, std::size_t own) {
    const double a = means[own];
    double b = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < means.size(); ++c)
        if (c != own && std::isfinite(means[c])) b = std::min(b, means[c]);
    if (!std::isfinite(a) || !std::isfinite(b)) return 0.0;
    const double mx = std::max(a, b);
    return mx > 0.0 ? (b - a) / mx : 0.0;
}

}  // namespace

// Compares each series with all the others, so the work grows with the square of the count, one
// inverse transform per pair.
std::vector<double> silhouette_coefficients(const KShapeModel& model) {
    Spectra xs(model.length, model.count);
    for (std::size_t i = 0; i < model.count; ++i) xs.set(i, model.series.data() + i * model.length);
    std::vector<double> sum(model.k, 0.0), n(model.k, 0.0);
    std::vector<cplx> buf;
    for (std::size_t i = 0; i < model.count; ++i) {
        const auto own = static_cast<std::size_t>(model.labels[i]);
        const std::vector<double> means = mean_to_clusters(model, xs, xs.row(i), xs.norm[i], i, buf);
        sum[own] += silhouette_from(means, own);
        n[own] += 1.0;
    }
    for (std::size_t c = 0; c < model.k; ++c) sum[c] = n[c] > 0 ? sum[c] / n[c] : 0.0;
    return sum;
}

// The centroids are already z-normalised, so only x is normalised here. Ties go to the lower
// index. Each sbd call transforms the centroid again, which matters when many series are assigned.
std::size_t assign(const KShapeModel& model, const double* x, double* distance) {
    check_finite(x, model.length);
    std::vector<double> z(model.length);
    znormalise(x, model.length, z.data());
    std::size_t best = 0;
    double bd = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < model.k; ++c) {
        const double d = sbd(model.centroids.data() + c * model.length, z.data(), model.length);
        if (d < bd) {
            bd = d;
            best = c;
        }
    }
    if (distance) *distance = bd;
    return best;
}

double silhouette_of(const KShapeModel& model, const double* x, std::size_t cluster) {
    Spectra xs(model.length, model.count + 1);
    for (std::size_t i = 0; i < model.count; ++i) xs.set(i, model.series.data() + i * model.length);
    std::vector<double> z(model.length);
    znormalise(x, model.length, z.data());
    // The new series takes the extra row after the training ones. Passing its index as the one to
    // skip matches no training series, so all of them enter the means.
    xs.set(model.count, z.data());
    std::vector<cplx> buf;
    const std::vector<double> means =
        mean_to_clusters(model, xs, xs.row(model.count), xs.norm[model.count], model.count, buf);
    return silhouette_from(means, cluster);
}

}  // namespace velmora::core::cluster
