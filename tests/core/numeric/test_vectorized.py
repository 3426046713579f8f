import numpy as np
import pytest

import _npexact_probe as nx
import _vectorized_probe as vx

LENGTHS = [0, 1, 7, 8, 9, 15, 16, 17, 64, 127, 128, 129, 200, 255, 256, 1000, 1031, 8191, 8192, 8193, 20_000,
           70_001, 150_003]


def assert_same(ours, theirs):
    # same bits: equal numbers with equal signs (zeros too), or both NaN
    ours, theirs = float(ours), float(theirs)
    if np.isnan(theirs):
        assert np.isnan(ours)
    else:
        assert ours == theirs and np.signbit(ours) == np.signbit(theirs), (ours, theirs)


def spread(rng, n):
    # magnitudes over many decades, so that the order of the additions shows in the result
    return rng.normal(size=n) * 10.0 ** rng.integers(-8, 9, size=n)


@pytest.fixture
def rng():
    return np.random.default_rng(11)


@pytest.mark.parametrize("numpy_itself", [False, pytest.param(True, marks=pytest.mark.exact_peer_output("numpy"))],
                         ids=["own order", "numpy"])
@pytest.mark.parametrize("n", LENGTHS)
def test_sums_bit_for_bit(rng, n, numpy_itself, ordered_sum):
    # the vector paths take the sums in the core's order (numpy's up to its 2.2 releases)
    total = np.sum if numpy_itself else ordered_sum
    x = spread(rng, n)
    assert_same(vx.sum(x), total(x))
    if n:
        mu = total(x) / n
        assert_same(vx.sum_squared_deviations(x, mu), total((x - mu) ** 2))
        assert_same(vx.sum_squared_deviations(x, mu) / n, np.var(x) if numpy_itself else total((x - mu) ** 2) / n)
    assert_same(vx.sum_squares(x), total(x * x))


@pytest.mark.parametrize("n", [0, 1, 2, 3, 4, 5, 7, 9, 101])
def test_elementwise_centring_and_scaling_match_numpy(rng, n):
    x = spread(rng, n)
    mu = float(np.mean(x)) if n else 0.3
    assert np.array_equal(np.asarray(vx.subtract(x, mu)), x - mu)
    assert np.array_equal(np.asarray(vx.divide(x, 3.7)), x / 3.7)
    with np.errstate(divide="ignore"):
        assert np.array_equal(np.asarray(vx.divide(x, -0.0)), x / -0.0)


@pytest.mark.parametrize("n", [1, 5, 16, 17, 33, 1000, 4099])
def test_extremes_and_their_positions_match_numpy(rng, n):
    x = np.round(rng.normal(size=n), 1)  # ties at the extremes
    assert_same(vx.amin(x), np.min(x))
    assert_same(vx.amax(x), np.max(x))
    assert vx.argmin(x) == np.argmin(x)
    assert vx.argmax(x) == np.argmax(x)
    assert vx.count_above(x, np.mean(x)) == np.sum(x > np.mean(x))
    assert vx.count_below(x, np.mean(x)) == np.sum(x < np.mean(x))


@pytest.mark.parametrize("n", [1, 3, 20, 37, 1000])
@pytest.mark.parametrize("where", [0, "middle", -1])
def test_nan_wins_min_max_and_their_positions(rng, n, where):
    x = rng.normal(size=n)
    i = {0: 0, "middle": n // 2, -1: n - 1}[where]
    x[i] = np.nan
    if n > 2:
        x[-2 if i != n - 2 else 0] = np.nan  # a second NaN: the first one is the position
    with np.errstate(invalid="ignore"):
        assert np.isnan(vx.amin(x)) and np.isnan(vx.amax(x))
        assert vx.argmin(x) == np.argmin(x) and vx.argmax(x) == np.argmax(x)
    assert vx.count_nan(x) == np.isnan(x).sum()
    assert vx.has_nan(x)
    assert vx.count_above(x, 0.0) == np.sum(x > 0.0)


@pytest.mark.parametrize("values", [[0.0, -0.0], [-0.0, 0.0], [1.0] + [-0.0, 0.0] * 20, [-1.0] + [0.0, -0.0] * 20])
def test_signed_zero_extremes_are_those_of_the_plain_kernels(values):
    # which of two equal zeros numpy returns depends on its vector layout; both kernels
    # return the first one
    x = np.array(values)
    assert_same(vx.amin(x), nx.amin(x))
    assert_same(vx.amax(x), nx.amax(x))
    assert_same(vx.amin(x), x[np.argmin(x)])
    assert vx.argmin(x) == np.argmin(x) and vx.argmax(x) == np.argmax(x)


def test_nan_scans_and_searches(rng):
    x = rng.normal(size=1003)
    assert vx.count_nan(x) == 0 and not vx.has_nan(x)
    x[[5, 700, 1002]] = np.nan
    assert vx.count_nan(x) == 3 and vx.has_nan(x)
    y = np.array([3.0, 1.0, 2.0, 1.0, 5.0] * 7)
    assert vx.find_first(y, 1.0) == 1 and vx.find_last(y, 1.0) == len(y) - 2
    assert vx.find_first(y, 9.0) == len(y) and vx.find_last(y, 9.0) == len(y)
    assert vx.count_nan(np.array([])) == 0


def layouts(rng, n):
    x = rng.normal(size=n)
    return {
        "random": x,
        "sorted": np.sort(x),
        "reversed": np.sort(x)[::-1].copy(),
        "few values": np.round(rng.normal(size=n)) + 0.0,  # no negative zeros: their order is arbitrary
        "one value": np.full(n, 2.5),
        # the sample lands on the small values only: the bracket misses
        "sample trap": np.where(np.arange(n) % max(n // 1024, 1) == max(n // 1024, 1) // 2, -1e9, x),
        "infinities": np.concatenate([x[: n - 4], [np.inf, -np.inf, np.inf, -0.0]]),
    }


@pytest.mark.parametrize("n", [1, 2, 5, 4096, 4097, 20_000, 100_001])
def test_order_statistics_are_the_sorted_values(rng, n):
    for name, x in layouts(rng, n).items():
        s = np.sort(x)
        for k in sorted({0, n // 4, n // 2, max(n // 2 - 1, 0), n - 1}):
            at_k, nxt = vx.order_stats(x, k)
            assert at_k == s[k], (name, k)
            if k + 1 < n:
                assert nxt == s[k + 1], (name, k)


@pytest.mark.parametrize("n", [1, 2, 7, 5000, 30_001])
@pytest.mark.parametrize("q", [0.0, 0.1, 0.25, 0.5, 0.999, 1.0])
def test_quantile_by_selection_matches_numpy(rng, n, q):
    for name, x in layouts(rng, n).items():
        with np.errstate(invalid="ignore"):
            assert_same(vx.quantile_select(x, q), np.quantile(x, q))


def test_quantile_by_selection_of_nan_or_nothing_is_nan():
    assert np.isnan(vx.quantile_select(np.array([]), 0.5))
    assert np.isnan(vx.quantile_select(np.array([1.0, np.nan, 3.0] * 2000), 0.5))


@pytest.mark.parametrize("n", [0, 1, 2, 5, 6, 9, 100, 1001])
def test_crossings_and_equal_counts(rng, n):
    x = np.round(rng.normal(size=n), 1)
    if n > 3:
        x[3] = np.nan  # a NaN is never at or below the midline
    below = x <= 0.1
    assert vx.count_crossings(x, 0.1) == np.count_nonzero(below[1:] != below[:-1])
    assert vx.count_equal(x, 0.1) == np.count_nonzero(x == 0.1)


@pytest.mark.parametrize("n,k0,count", [(1, 0, 1), (5, 0, 5), (40, 0, 40), (40, 3, 21), (300, 0, 150), (300, 280, 20)])
def test_lag_sums_are_plain_running_sums(rng, n, k0, count):
    x = spread(rng, n)
    got = vx.lag_sums(x, k0, count)
    for j in range(count):
        k = k0 + j
        s = 0.0
        for t in range(n - k):
            s += x[t] * x[t + k]
        assert_same(got[j], s)


def test_moduli_are_the_c_library_hypot_bit_for_bit(rng):
    import ctypes
    import ctypes.util

    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    libm.hypot.restype = ctypes.c_double
    libm.hypot.argtypes = [ctypes.c_double, ctypes.c_double]
    n = 20_000
    re = rng.normal(size=n) * 2.0 ** rng.integers(-600, 600, size=n)
    im = rng.normal(size=n) * 2.0 ** rng.integers(-600, 600, size=n)
    special = [0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, 1e-310, 1.7e308, 1.0, -3.0]
    re[: len(special) ** 2] = np.repeat(special, len(special))
    im[: len(special) ** 2] = np.tile(special, len(special))
    re[200:400] = im[200:400]  # equal parts
    got = vx.moduli(re, im)
    for k in range(n):
        assert_same(got[k], libm.hypot(float(re[k]), float(im[k])))
