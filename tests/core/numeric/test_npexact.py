"""The numpy-exact reductions of the core: sums in their own fixed order (pairwise within
buffers of 8192 values, numpy's order up to its 2.2 releases), the two-pass variance, and
the index and interpolation rules of numpy's quantiles.  The order is checked against a
plain-Python restatement everywhere, and against numpy itself at the pinned numpy."""
import math

import numpy as np
import pytest

import _npexact_probe as nx


def assert_same(got, want):
    want = float(want)
    if math.isnan(want):
        assert math.isnan(got)
    else:
        assert got == want
        assert math.copysign(1.0, got) == math.copysign(1.0, want)  # the sign of a zero too


@pytest.fixture(scope="module")
def rng():
    return np.random.default_rng(20240611)


def spread_values(rng, n):
    # Magnitudes over many orders, so that a different summation order shows in the last bits.
    return rng.standard_normal(n) * 10.0 ** rng.integers(-3, 6, n)


def in_order(ordered_sum):
    """sum, mean, var and std as the core takes them: its own order of the sums, the
    elementwise steps (differences, squares, quotients) rounded once each as IEEE does."""
    def var(x, ddof):
        return ordered_sum((x - ordered_sum(x) / len(x)) ** 2) / (len(x) - ddof)

    return {"sum": ordered_sum, "sum_of_squares": lambda x: ordered_sum(x * x),
            "mean": lambda x: ordered_sum(x) / len(x), "var": var, "std": lambda x, ddof: math.sqrt(var(x, ddof))}


def of_numpy(_):
    return {"sum": np.sum, "sum_of_squares": lambda x: np.sum(x * x), "mean": np.mean,
            "var": lambda x, ddof: np.var(x, ddof=ddof), "std": lambda x, ddof: np.std(x, ddof=ddof)}


@pytest.mark.parametrize("reference", [in_order, pytest.param(of_numpy, marks=pytest.mark.exact_peer_output("numpy"))])
@pytest.mark.parametrize("n", [10_000, 100_001, 8192, 8193, 129, 7])
def test_sum_mean_var_std_in_their_order(rng, n, reference, ordered_sum):
    ref = reference(ordered_sum)
    x = spread_values(rng, n)
    assert_same(nx.sum(x), ref["sum"](x))
    assert_same(nx.sum_of_squares(x), ref["sum_of_squares"](x))
    assert_same(nx.mean(x), ref["mean"](x))
    for ddof in (0, 1):
        assert_same(nx.var(x, ddof), ref["var"](x, ddof))
        assert_same(nx.std(x, ddof), ref["std"](x, ddof))
    mu, sd = nx.mean_std(x)
    assert_same(mu, ref["mean"](x))
    assert_same(sd, ref["std"](x, 0))


@pytest.mark.parametrize("n", [10_000, 100_001])
def test_large_sums_take_buffers_of_8192_values(rng, n, ordered_sum):
    # The pairwise sum of the whole array as one buffer differs on these values: only the
    # buffered order gives the core's result.
    x = spread_values(rng, n)
    assert ordered_sum(x, buffer=len(x)) != ordered_sum(x)
    assert_same(nx.sum(x), ordered_sum(x))


@pytest.mark.exact_peer_output("numpy")
@pytest.mark.parametrize("n", [10_000, 100_001])
def test_large_sums_take_numpy_buffers(rng, n, ordered_sum):
    x = spread_values(rng, n)
    assert ordered_sum(x, buffer=len(x)) != float(np.sum(x))
    assert_same(nx.sum(x), np.sum(x))


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("values", [[], [-0.0], [-0.0] * 3, [-0.0] * 8, [1.0, np.inf, -np.inf], [1.0, np.nan]])
def test_sum_and_mean_edge_values(values):
    x = np.array(values, dtype=float)
    with np.errstate(invalid="ignore"):
        assert_same(nx.sum(x), np.sum(x))
        assert_same(nx.mean(x), np.mean(x))


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("ddof", [0, 1, 3, 4])
def test_var_with_ddof_up_to_and_past_the_count(ddof):
    x = np.array([1.0, 2.5, 4.0])
    with np.errstate(divide="ignore", invalid="ignore"):
        assert_same(nx.var(x, ddof), np.var(x, ddof=ddof))
        assert_same(nx.std(x, ddof), np.std(x, ddof=ddof))


QUANTILE_CASES = [
    ([1.0, np.inf], 1.0),  # the last value twice, weighted from index -1: inf - inf
    ([1.0, np.inf], 0.75),
    ([1.0, np.inf], 0.0),
    ([-np.inf, 1.0], 0.0),
    ([-np.inf, 1.0, np.inf], 1.0),
    ([1.0, 2.0, np.inf], 0.5),
    ([-0.0], 0.5),
    ([-0.0], 1.0),
    ([-0.0, -0.0], 1.0),
    ([5.0], 0.3),
    ([1.0, 2.0, 3.0, 4.0], 0.0),
    ([1.0, 2.0, 3.0, 4.0], 1.0),
    ([1.0, 2.0, 3.0, 4.0], 0.5),
    ([0.1, 0.7, 0.2, 0.4, 0.9], 0.3),
    ([3.0, 1.0, 2.0], 0.999999),
    ([1.0, np.nan, 3.0], 0.5),
    ([np.nan], 0.0),
]


@pytest.mark.parametrize("values,q", QUANTILE_CASES)
def test_quantile_and_percentile_match_numpy(values, q):
    x = np.array(values)
    with np.errstate(invalid="ignore"):
        assert_same(nx.quantile(x, q), np.quantile(x, q))
        assert_same(nx.percentile(x, q * 100.0), np.percentile(x, q * 100.0))


@pytest.mark.parametrize(
    "values,q",
    [([1.0, 2.0, 3.0, 4.0], 50.0), ([1.0, 2.0, 3.0, 4.0, 5.0, 6.0], 50.0), ([1.0, 2.0, 3.0], 25.0),
     ([1.0, 2.0, 3.0], 75.0), ([4.0], 95.0), ([2.0, np.nan], 5.0), ([-1.0, 0.5, 7.0, 3.0, 2.0], 100.0)],
)
def test_nearest_percentile_rounds_half_to_even(values, q):
    x = np.array(values)
    assert_same(nx.percentile_nearest(x, q), np.percentile(x, q, method="nearest"))


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize(
    "values",
    [[3.0, 1.0, 2.0], [4.0, 1.0, 3.0, 2.0], [-0.0], [-0.0, -0.0], [1.0, np.inf], [-np.inf, np.inf],
     [1.0, np.nan, 2.0], [0.1, 0.2], []],
)
def test_median_matches_numpy(values):
    x = np.array(values, dtype=float)
    with np.errstate(invalid="ignore"):
        want = np.median(x)
    assert_same(nx.median(x), want)
    assert_same(nx.median_sorted(x), want)


@pytest.mark.parametrize(
    "values",
    [[3.0, 1.0, 1.0, 5.0, 5.0], [2.0, np.nan, 1.0, np.nan], [np.nan, 1.0], [-np.inf, np.inf, 0.0], [7.0]],
)
def test_extremes_and_their_positions_match_numpy(values):
    x = np.array(values)
    assert_same(nx.amin(x), np.min(x))
    assert_same(nx.amax(x), np.max(x))
    assert nx.argmin(x) == np.argmin(x)
    assert nx.argmax(x) == np.argmax(x)


@pytest.mark.parametrize("n,parts", [(10, 3), (7, 7), (5, 8), (100, 6), (0, 2)])
def test_chunk_bounds_follow_array_split(n, parts):
    chunks = np.array_split(np.arange(n), parts)
    bounds = np.cumsum([0] + [len(c) for c in chunks]).tolist()
    assert nx.chunk_bounds(n, parts) == bounds
