// Matrix profile of one series: for every window of length m, the z-normalised
// Euclidean distance to its nearest non-trivial match and that match's position.
//
// Conventions (docs/matrix-profile-kshape.md):
// - windows start at 0 .. l-1 with l = n - m + 1; m >= 2 and l >= 2;
// - exclusion zone: a match j of window i is trivial when |i - j| <= ceil(m / 4);
// - a constant window (all values equal) is at distance 0 from another constant window
//   and at sqrt(m) from any other window;
// - a window holding a NaN or an infinite value has no distance to anything: its profile
//   value is +inf and its index -1, and it is no match for any other window;
// - a window without any finite match (a series too short for the exclusion zone) also
//   gets +inf and -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core::profile {

struct MatrixProfile {
    std::vector<double> distance;     // l values; +inf where no match
    std::vector<std::int64_t> index;  // l values; -1 where no match
};

// ceil(m / 4), the default exclusion zone.
std::size_t exclusion_zone(std::size_t m);

// Per-window statistics shared by every algorithm below.
struct Windows {
    std::size_t n = 0, m = 0, l = 0;
    std::vector<double> x;        // the series, non-finite values replaced by 0
    std::vector<double> mean;     // window means of x
    std::vector<double> invnorm;  // 1 / ||window - mean||, 0 for constant or invalid windows
    std::vector<double> adjust;   // added to every correlation: 0.5 constant, -4 invalid, 0 else
};

// Statistics of the windows of x (n values, window m).  Throws std::invalid_argument when
// m < 2 or n < m + 1.
Windows prepare(const double* x, std::size_t n, std::size_t m);

// Exact profile by diagonal traversal (STOMP's update along every diagonal), on `threads`
// worker threads (0: the processor count).
MatrixProfile stomp(const Windows& w, unsigned threads = 0);

// STAMP: distance profiles (MASS, by FFT) of a random fraction `sampling` of the windows,
// in random order; sampling >= 1 takes every window and gives the exact profile.
MatrixProfile stamp(const Windows& w, double sampling, unsigned threads, std::uint64_t seed);

// SCRIMP++: PreSCRIMP (distance profiles every floor(step * m) windows, refined along
// their diagonals) followed by the diagonals in random order until `runtime_seconds`
// have passed (a negative runtime: every diagonal, the exact profile).
MatrixProfile scrimp_plus_plus(const Windows& w, double step, double runtime_seconds, unsigned threads,
                               std::uint64_t seed);

// Distance profile of window q against every window (MASS): l distances, +inf for
// invalid windows; the exclusion zone is not applied.
std::vector<double> distance_profile(const Windows& w, std::size_t q);

// Up to k discords: the largest finite profile values, each blanking `excl` positions on
// either side of itself.  Positions in the order found.
std::vector<std::size_t> discords(const double* profile, std::size_t l, std::size_t excl, std::size_t k);

struct Motifs {
    std::vector<std::vector<std::size_t>> groups;  // positions, nearest first
    std::vector<double> distances;                 // the profile value of each motif
};

// Up to max_motifs motifs: the unused window with the smallest finite profile value and
// the windows within radius * that value of it (distance profile), nearest first, none
// within `excl` of another member, at most max_neighbors members (< 0: no cap).
Motifs motifs(const Windows& w, const double* profile, std::size_t max_motifs, double radius, long long max_neighbors,
              std::size_t excl);

// FLUSS corrected arc curve of a profile index (l entries, negative: no match).  With
// m > 0 the first and last 5 m values are set to 1.
std::vector<double> fluss(const std::int64_t* index, std::size_t l, long long m);

}  // namespace velmora::core::profile
