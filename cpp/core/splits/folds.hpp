// Index arithmetic of the time-series cross-validation splitters.
//
// Every splitter cuts the positions 0 .. n-1 of a series into folds, each a pair of
// half-open runs (training positions, test positions).  The planners below check a
// splitter's parameters against the number of rows and describe its folds; they never
// allocate per fold, so a plan of millions of folds costs nothing until the folds are
// asked for one by one.
//
// Parameters arrive as 64-bit integers (callers saturate larger values); the sums and
// products of the checks are taken in 128 bits so that no check can overflow.
#pragma once

#include <cstdint>

namespace velmora::core::splits {

using Index = std::int64_t;
using Wide = __int128;

// Positions begin .. end-1 of the index array; 0 <= begin <= end <= n.
struct Range {
    Index begin = 0;
    Index end = 0;
    Index size() const { return end - begin; }
    bool operator==(const Range& o) const { return begin == o.begin && end == o.end; }
};

struct Fold {
    Range train;
    Range test;
};

// The run a, a+1, ..., b-1 cut to the rows that exist: both ends moved into [0, n],
// empty (begin == end) when a is not below b.
Range clip(Wide a, Wide b, Index n);

// One bound of a fold as a function of the fold number i: base + i * step.
struct Line {
    Wide base = 0;
    Wide step = 0;
    Wide at(Index i) const { return base + static_cast<Wide>(i) * step; }
};

// Folds whose four bounds move linearly with the fold number.
struct Schedule {
    Index n_samples = 0;
    Index count = 0;
    Line train_begin, train_end, test_begin, test_end;
    Fold fold(Index i) const;
};

// Why a plan was refused.  The binding layer turns each into its exception and text.
enum class Failure {
    None,
    TooLarge,          // the splitter's own size check against the number of rows
    TooShort,          // too few admissible test starts (random splitter)
    ZeroStep,          // a run of starts with a step of 0
    ZeroDivision,      // a fold count of 0 used as a divisor
    Negative,          // a row count or fold count below 0 (`param` names it)
    StartsBeforeRow0,  // forward trials reaching before the first row
    StartBeyondEnd,    // anomaly split: test start after the last row
};

struct Plan {
    Failure failure = Failure::None;
    const char* param = nullptr;     // the offending parameter of Failure::Negative
    bool few_training_rows = false;  // holdout: fewer training rows than test rows
    Schedule schedule;
    bool ok() const { return failure == Failure::None; }
};

// Python's floor division and modulo (the divisor must not be 0).
Wide floor_div(Wide a, Wide b);
Wide floor_mod(Wide a, Wide b);

// Number of values of the run start, start+step, ... below stop (step > 0).
Index count_below(Wide start, Wide stop, Wide step);

// One test window of k rows at the end: train 0..n-k-1, test n-k..n-1.
Plan plan_holdout(Index n, Index k);

// P forward trials of h rows whose starts n-P-h+1 .. n-h are one row apart.
Plan plan_forward(Index n, Index P, Index h);

// K adjacent test windows of m rows covering the last K*m rows.
Plan plan_tumbling(Index n, Index K, Index m);

// Training windows of L rows, a gap of g rows, test windows of t rows, advancing by t.
Plan plan_sliding(Index n, Index L, Index t, Index g);

// n_splits + 1 equal blocks; fold k trains on the rows before block k+1 and tests on it.
Plan plan_kfold_sliding(Index n, Index n_splits);

// Anomaly split, first check: no more folds than rows.
Plan check_anomaly_folds(Index n, Index n_folds);
// Anomaly split: n_folds training chunks cut from rows 0..test_start-1 paired with
// n_folds test chunks that end at the last row.
Plan plan_anomaly(Index n, Index n_folds, Index test_start);

// Random forecast splitter: the admissible test starts are low .. high-1.
struct Draw {
    Failure failure = Failure::None;
    const char* param = nullptr;
    Index low = 0;
    Index high = 0;
    bool ok() const { return failure == Failure::None; }
};
Draw plan_random(Index n, Index k, Index w);
// The fold of a drawn start s: train 0..s-1, test s..s+w-1.
Fold random_fold(Index n, Index s, Index w);

// Position of the first of n integers, `stride` elements apart, that equals `value`;
// -1 when none does.
Index first_equal(const std::int64_t* data, Index n, Index stride, std::int64_t value);

}  // namespace velmora::core::splits
