/*
 * Checks splitter parameters and turns them into closed-form fold descriptions. A planner runs its
 * checks in a fixed order and returns either the first failure met or a Schedule whose four bounds
 * are linear in the fold number. Schedule::fold later evaluates those bounds for one fold and cuts
 * them to the existing rows through clip. The random splitter instead gets a range of test starts,
 * and random_fold builds the fold of one start.
 */
#include "core/splits/folds.hpp"

namespace velmora::core::splits {

namespace {

// The narrowing cast is reached only with v in 0 .. n, so it loses no bits.
Index clamp_to(Wide v, Index n) {
    if (v < 0) return 0;
    if (v > n) return n;
    return static_cast<Index>(v);
}

// The schedule keeps a count of 0, so a refused plan describes no folds.
Plan refuse(Index n, Failure failure, const char* param = nullptr) {
    Plan p;
    p.failure = failure;
    p.param = param;
    p.schedule.n_samples = n;
    return p;
}

Line constant(Wide base) { return Line{base, 0}; }

}  // namespace

Range clip(Wide a, Wide b, Index n) {
    Range r;
    r.begin = clamp_to(a, n);
    r.end = clamp_to(b, n);
    // A reversed run collapses onto its clamped begin: clip(5, 3, 10) gives 5 .. 5.
    if (r.end < r.begin) r.end = r.begin;
    return r;
}

Fold Schedule::fold(Index i) const {
    Fold f;
    f.train = clip(train_begin.at(i), train_end.at(i), n_samples);
    f.test = clip(test_begin.at(i), test_end.at(i), n_samples);
    return f;
}

Wide floor_div(Wide a, Wide b) {
    Wide q = a / b;
    // C++ division truncates toward zero, so an inexact quotient of operands with opposite signs
    // is one too high: -7 / 2 gives -3, lowered to -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

Wide floor_mod(Wide a, Wide b) { return a - floor_div(a, b) * b; }

Index count_below(Wide start, Wide stop, Wide step) {
    if (step <= 0 || start >= stop) return 0;
    // Rounds the quotient up: start 4, stop 10, step 4 gives 9 / 4 = 2, the values 4 and 8.
    return static_cast<Index>((stop - start + step - 1) / step);
}

Plan plan_holdout(Index n, Index k) {
    if (k > n) return refuse(n, Failure::TooLarge);
    if (k < 0) return refuse(n, Failure::Negative, "n_test_size");
    Plan p;
    p.few_training_rows = (n - k) < k;
    const Wide s = static_cast<Wide>(n) - k;
    p.schedule = Schedule{n, 1, constant(0), constant(s), constant(s), constant(n)};
    return p;
}

Plan plan_forward(Index n, Index P, Index h) {
    if (P > n) return refuse(n, Failure::TooLarge);
    if (P < 0) return refuse(n, Failure::Negative, "n_prediction");
    if (h < 0) return refuse(n, Failure::Negative, "prediction_step");
    // The first test window starts at n - P - h + 1; below row 0 it would not exist.
    if (P > 0 && static_cast<Wide>(P) + h - 1 > n) return refuse(n, Failure::StartsBeforeRow0);
    // With n = 10, P = 3, h = 2 the starts are 6, 7, 8 and the last test window is 8 .. 9.
    const Wide s0 = static_cast<Wide>(n) - P - h + 1;
    Plan p;
    p.schedule = Schedule{n, P, constant(0), Line{s0, 1}, Line{s0, 1}, Line{s0 + h, 1}};
    return p;
}

Plan plan_tumbling(Index n, Index K, Index m) {
    const Wide covered = static_cast<Wide>(K) * m;
    // Equality is refused too, so the first fold keeps at least one training row. The product is
    // tested before the signs: K = -2, m = -5 with n = 10 reports TooLarge.
    if (covered >= n) return refuse(n, Failure::TooLarge);
    if (m == 0) return refuse(n, Failure::ZeroStep);
    if (K < 0) return refuse(n, Failure::Negative, "n_splits");
    if (m < 0) return refuse(n, Failure::Negative, "split_size");
    const Wide s0 = static_cast<Wide>(n) - covered;
    Plan p;
    p.schedule = Schedule{n, count_below(s0, n, m), constant(0), Line{s0, m}, Line{s0, m}, Line{s0 + m, m}};
    return p;
}

Plan plan_sliding(Index n, Index L, Index t, Index g) {
    if (static_cast<Wide>(L) + t + g > n) return refuse(n, Failure::TooLarge);
    if (t == 0) return refuse(n, Failure::ZeroStep);
    if (L < 0) return refuse(n, Failure::Negative, "training_len");
    if (t < 0) return refuse(n, Failure::Negative, "test_len");
    if (g < 0) return refuse(n, Failure::Negative, "time_gap");
    // Test starts (before the gap) run from L up to n - g in steps of t.
    Plan p;
    // With n = 10, L = 4, t = 2, g = 1 there are 3 folds. The last trains on rows 4 .. 7, and its
    // test bounds 9 and 11 are cut by clip to the single row 9.
    p.schedule =
        Schedule{n,          count_below(L, static_cast<Wide>(n) - g, t), Line{0, t},
                 Line{L, t}, Line{static_cast<Wide>(L) + g, t},           Line{static_cast<Wide>(L) + g + t, t}};
    return p;
}

Plan plan_kfold_sliding(Index n, Index n_splits) {
    const Wide n_folds = static_cast<Wide>(n_splits) + 1;
    if (n_folds > n) return refuse(n, Failure::TooLarge);
    if (n_folds == 0) return refuse(n, Failure::ZeroDivision);
    if (n_folds < 0) return refuse(n, Failure::Negative, "n_splits");
    const Wide size = n / n_folds;  // >= 1: 1 <= n_folds <= n
    const Wide rest = n % n_folds;
    // The remainder lengthens the training run, which slides by size and keeps s0 rows: n = 11
    // with 3 splits gives size 2, s0 = 5 and test starts 5, 7, 9.
    const Wide s0 = size + rest;
    Plan p;
    p.schedule =
        Schedule{n, count_below(s0, n, size), Line{0, size}, Line{s0, size}, Line{s0, size}, Line{s0 + size, size}};
    return p;
}

// Zero or negative fold counts can pass here; plan_anomaly refuses them.
Plan check_anomaly_folds(Index n, Index n_folds) {
    if (n_folds > n) return refuse(n, Failure::TooLarge);
    Plan p;
    p.schedule.n_samples = n;
    return p;
}

Plan plan_anomaly(Index n, Index n_folds, Index test_start) {
    if (n_folds == 0) return refuse(n, Failure::ZeroDivision);
    if (n_folds < 0) return refuse(n, Failure::Negative, "n_splits");
    if (test_start < 0) return refuse(n, Failure::Negative, "test start");
    const Wide train_size = floor_div(test_start, n_folds);
    if (train_size == 0) return refuse(n, Failure::ZeroStep);
    if (test_start > n) return refuse(n, Failure::StartBeyondEnd);
    const Wide tail = static_cast<Wide>(n) - test_start;
    const Wide test_size = floor_div(tail, n_folds);
    if (test_size == 0) return refuse(n, Failure::ZeroStep);
    // The leftover rows of the tail sit at its start and belong to no fold.
    const Wide s0 = static_cast<Wide>(test_start) + floor_mod(tail, n_folds);
    Plan p;
    // With n = 20, 3 folds and test_start 10, both chunk sizes are 3: training starts at 0, 3, 6
    // and testing at 11, 14, 17, leaving rows 9 and 10 unused.
    p.schedule = Schedule{n,
                          count_below(s0, n, test_size),
                          Line{0, train_size},
                          Line{train_size, train_size},
                          Line{s0, test_size},
                          Line{s0 + test_size, test_size}};
    return p;
}

Draw plan_random(Index n, Index k, Index w) {
    Draw d;
    if (w > n) {
        d.failure = Failure::TooLarge;
        return d;
    }
    const Index low = n / 2;
    // Equals high - low, the number of distinct starts on offer: n = 10, w = 3 gives 2, the starts
    // 5 and 6.
    const Wide admissible = static_cast<Wide>(n) - w - low;
    if (admissible < k) {
        d.failure = Failure::TooShort;
        return d;
    }
    if (k < 0) {
        d.failure = Failure::Negative;
        d.param = "n_splits";
        return d;
    }
    if (w < 0) {
        d.failure = Failure::Negative;
        d.param = "pred_win";
        return d;
    }
    d.low = low;
    d.high = n - w;
    return d;
}

Fold random_fold(Index n, Index s, Index w) {
    Fold f;
    f.train = clip(0, s, n);
    f.test = clip(s, static_cast<Wide>(s) + w, n);
    return f;
}

Index first_equal(const std::int64_t* data, Index n, Index stride, std::int64_t value) {
    for (Index i = 0; i < n; ++i)
        if (data[i * stride] == value) return i;
    return -1;
}

}  // namespace velmora::core::splits
