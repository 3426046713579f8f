// k-Shape: clustering of equal-length series by shape.
//
// Series are z-normalised first (a constant series becomes all zeros).  The distance is
// the shape-based distance SBD(x, y) = 1 - max_w CC_w(x, y) / (||x|| ||y||), the cross
// correlation taken over every shift w by FFT (1 when either series is all zeros).  Each
// iteration aligns the members of a cluster to its centroid at their best shift and takes
// as the new centroid the z-normalised leading eigenvector of Q^T S Q (S = A^T A of the
// aligned members A, Q = I - 11^T / L), or the z-normalised mean of the aligned members.
// Iterations stop when the labels repeat or after `max_iter`; of `runs` runs the one with
// the smallest sum of squared distances is kept.  Every cluster keeps at least one member:
// an emptied cluster takes the member farthest from its own centroid among clusters that
// have more than one.  See docs/matrix-profile-kshape.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core::cluster {

enum class Init { Random, Zero, PlusPlus };

struct KShapeModel {
    std::size_t k = 0, length = 0, count = 0;
    std::vector<double> series;     // count x length, z-normalised training series
    std::vector<double> centroids;  // k x length
    std::vector<int> labels;        // count
    std::vector<double> distances;  // count: SBD of each series to its centroid
    double sum_squares = 0.0;       // sum of squared SBDs
    int iterations = 0;
};

// z-normalised copy of x (population standard deviation; zeros when constant).
void znormalise(const double* x, std::size_t n, double* out);

// Shape-based distance of x and y (both of length L); `shift`, when given, receives the
// shift s that aligns y to x (y[t - s] matches x[t]).
double sbd(const double* x, const double* y, std::size_t L, long long* shift = nullptr);

// y shifted by s with zeros filled in: out[t] = y[t - s].
void shift_series(const double* y, std::size_t L, long long s, double* out);

// One clustering of `count` series of `length` values (row-major) into k clusters.
// Throws std::invalid_argument for k < 1, k > count, length < 1, non-finite values.
KShapeModel kshape(const double* X, std::size_t count, std::size_t length, std::size_t k, std::size_t runs,
                   bool use_eigen, Init init, std::uint64_t seed, int max_iter = 100);

// Mean SBD of the members of each cluster to its centroid.
std::vector<double> intra_cluster_distances(const KShapeModel& model);
// k x k SBDs between centroids.
std::vector<double> inter_cluster_distances(const KShapeModel& model);
// Mean silhouette of the members of each cluster (SBD between members; a member alone in
// its cluster has silhouette 0).
std::vector<double> silhouette_coefficients(const KShapeModel& model);
// Nearest centroid of a series of the model's length (z-normalised first).
std::size_t assign(const KShapeModel& model, const double* x, double* distance = nullptr);
// Silhouette of a new series against the training members, with its nearest cluster.
double silhouette_of(const KShapeModel& model, const double* x, std::size_t cluster);

}  // namespace velmora::core::cluster
