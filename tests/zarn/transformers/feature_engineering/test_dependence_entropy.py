"""Entropy and complexity features: the delay embedding, permutation and SVD entropy,
approximate entropy and the Katz and Petrosian fractal dimensions."""
import math

import numpy as np
import pytest

from scipy.spatial import cKDTree

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F
from velmora.utils.messages.messages import Messages

EMBEDDING_ENTROPIES = [F.perm_entropy, F.svd_entropy]


def delay_matrix(x, order, delay):
    rows = len(x) - (order - 1) * delay
    return np.array([x[i * delay : i * delay + rows] for i in range(order)]).T


def perm_reference(x, order=3, delay=1, normalize=False):
    m = delay_matrix(np.asarray(x, float), order, delay)
    codes = (np.argsort(m, axis=1, kind="stable") * order ** np.arange(order)).sum(axis=1)
    _, counts = np.unique(codes, return_counts=True)
    p = counts / counts.sum()
    pe = -np.sum(p * np.log2(p))
    return pe / np.log2(math.factorial(order)) if normalize else pe


def svd_reference(x, order=3, delay=1, normalize=False):
    w = np.linalg.svd(delay_matrix(np.asarray(x, float), order, delay), compute_uv=False)
    w = w / w.sum()
    e = -np.sum(w * np.log2(w))
    return e / np.log2(order) if normalize else e


def apen_reference(x, m, r):
    """Approximate entropy by the definition: every template against every template."""
    x = np.asarray(x, float)
    n = len(x)

    def phi(k):
        t = np.array([x[i : i + k] for i in range(n - k + 1)])
        c = np.array([np.sum(np.max(np.abs(t - row), axis=1) <= r) for row in t]) / (n - k + 1.0)
        return np.sum(np.log(c)) / (n - k + 1.0)

    return abs(phi(m + 1) - phi(m))


def apen_tree_reference(x, m, r):
    """The same counts from a k-d tree under the Chebyshev metric (fast enough for long series)."""
    x = np.asarray(x, float)
    n = len(x)

    def phi(k):
        t = np.lib.stride_tricks.sliding_window_view(x, k)
        c = cKDTree(t).query_ball_point(t, r, p=np.inf, return_length=True) / (n - k + 1.0)
        return np.sum(np.log(c)) / (n - k + 1.0)

    return abs(phi(m + 1) - phi(m))


def katz_reference(x):
    x = np.asarray(x, float)
    dists = np.abs(np.diff(x))
    ll = dists.sum()
    ln = np.log10(ll / dists.mean())
    d = np.max(np.abs(x[1:] - x[0]))
    return ln / (ln + np.log10(d / ll))


def petrosian_reference(x):
    x = np.asarray(x, float)
    n = len(x)
    diff = np.diff(x)
    n_delta = np.sum(diff[1:-1] * diff[:-2] < 0)
    return np.log10(n) / (np.log10(n) + np.log10(n / (n + 0.4 * n_delta)))


@pytest.fixture
def noise():
    return np.random.default_rng(31).normal(size=400)


# ------------------------------------------------------------------ the delay embedding


def test_time_delay_embed():
    x = np.arange(6.0)
    out = F._time_delay_embed(x, order=3, delay=2)
    np.testing.assert_array_equal(out, [[0, 2, 4], [1, 3, 5]])
    assert out.dtype == np.float64
    np.testing.assert_array_equal(F._time_delay_embed([1, 2, 3, 4]), [[1, 2, 3], [2, 3, 4]])


@pytest.mark.parametrize(
    "n, order, delay, message_id",
    [
        (2, 3, 1, "VELMORA0021E"),  # shorter than order * delay
        (5, 3, 2, "VELMORA0021E"),  # one delay vector would fit, the length test still refuses
        (5, 3, 0, "VELMORA0022E"),
        (5, 2, -1, "VELMORA0022E"),
        (5, 1, 1, "VELMORA0023E"),
        (5, 0, 1, "VELMORA0023E"),
    ],
)
def test_embedding_checks(n, order, delay, message_id):
    text = Messages.get_message(message_id=message_id)
    x = np.arange(float(n))
    for call in (lambda: F._time_delay_embed(x, order, delay),
                 lambda: F.perm_entropy(x, order, delay),
                 lambda: F.svd_entropy(x, order, delay)):
        with pytest.raises(ValueError) as info:
            call()
        assert info.value.args == (text,)


@pytest.mark.parametrize("fn", EMBEDDING_ENTROPIES)
def test_embedding_guards(fn):
    for x in ([], [np.nan, np.nan]):
        got = fn(x)
        assert type(got) is float and math.isnan(got)
    with pytest.raises(TypeError):
        fn(np.arange(10.0), order=3.0)


# ------------------------------------------------------------------ permutation entropy


def test_perm_entropy_worked_values():
    x = [4, 7, 9, 10, 6, 11, 3]
    expected = -(2 * 0.4 * math.log2(0.4) + 0.2 * math.log2(0.2))
    assert F.perm_entropy(x) == pytest.approx(expected, rel=1e-14)
    assert F.perm_entropy(x, normalize=True) == pytest.approx(expected / math.log2(6), rel=1e-14)


def test_perm_entropy_of_an_increasing_series_is_negative_zero():
    for normalize in (False, True):
        got = F.perm_entropy(np.arange(10.0), normalize=normalize)
        assert got == 0.0 and math.copysign(1.0, got) == -1.0


@pytest.mark.parametrize("order, delay", [(3, 1), (4, 2), (5, 3), (7, 1)])
def test_perm_entropy_matches_the_reference(noise, order, delay):
    for normalize in (False, True):
        assert F.perm_entropy(noise, order, delay, normalize) == pytest.approx(
            perm_reference(noise, order, delay, normalize), rel=1e-12)


def test_perm_entropy_ranks_ties_by_position():
    x = [1, 1, 1, 2, 2, 1, 3, 3, 0, 0]
    assert F.perm_entropy(x) == pytest.approx(perm_reference(x), rel=1e-14)


def test_perm_entropy_of_large_orders():
    x = np.random.default_rng(2).normal(size=200)
    # 17^17 no longer fits the 64-bit pattern codes; the patterns are still told apart
    assert F.perm_entropy(x, order=17) == pytest.approx(math.log2(200 - 16), rel=1e-12)
    assert F.perm_entropy(x, order=16) == pytest.approx(math.log2(200 - 15), rel=1e-12)


# ------------------------------------------------------------------ SVD entropy


@pytest.mark.parametrize("order, delay", [(2, 1), (3, 1), (4, 3), (6, 2)])
def test_svd_entropy_matches_numpy(noise, order, delay):
    for normalize in (False, True):
        assert F.svd_entropy(noise, order, delay, normalize) == pytest.approx(
            svd_reference(noise, order, delay, normalize), rel=1e-12)


@pytest.mark.parametrize(
    "x, order, expected",
    [
        ([1, 0, 0, 1], 2, 1.0),  # two equal singular values
        ([1, 2, 3], 3, 0.0),  # one delay vector, one singular value
    ],
)
def test_svd_entropy_worked_values(x, order, expected):
    for normalize in (False, True):
        assert F.svd_entropy(np.asarray(x, float), order, normalize=normalize) == expected


def test_svd_entropy_zero_singular_value_adds_nothing():
    # rows [1, 1] three times: singular values sqrt(6) and exactly 0
    got = F.svd_entropy(np.ones(4), order=2)
    assert got == 0.0
    assert F.svd_entropy(np.zeros(6)) != F.svd_entropy(np.zeros(6))  # no spread at all: 0 / 0


def test_svd_entropy_refuses_nan_values_like_numpy():
    with pytest.raises(np.linalg.LinAlgError):
        F.svd_entropy([1.0, np.nan, 2.0, 3.0, 4.0], ignore_nan=False)
    assert F.svd_entropy([1.0, np.nan, 2.0, 3.0, 4.0]) == pytest.approx(svd_reference([1, 2, 3, 4]), rel=1e-12)


def test_embedding_entropies_of_ten_thousand_points():
    x = np.random.default_rng(41).normal(size=10_000).cumsum()
    assert F.perm_entropy(x, 5, 2) == pytest.approx(perm_reference(x, 5, 2), rel=1e-12)
    assert F.svd_entropy(x, 5, 2) == pytest.approx(svd_reference(x, 5, 2), rel=1e-10)


# ------------------------------------------------------------------ approximate entropy


@pytest.mark.parametrize(
    "x, m, r, expected",
    [
        ([1, 2, 1, 2, 1], 1, 0.2, abs(math.log(0.5) - (3 * math.log(0.6) + 2 * math.log(0.4)) / 5)),
        ([1.0, 1.1], 1, 0.2, 0.0),
        ([1.0, 5.0], 1, 0.2, math.log(2)),
        ([0.1, 0.2, 0.1, 0.2, 0.1], 1, 0.2, 0.0),  # r is not rescaled with the series
        ([3, 3, 3, 3, 3, 3], 2, 0.0, 0.0),
    ],
)
def test_approximate_entropy_worked_values(x, m, r, expected):
    assert F.approximate_entropy(np.asarray(x, float), m, r) == pytest.approx(expected, rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("m, r", [(1, 0.2), (2, 0.5), (3, 1.5), (2, 0.0)])
def test_approximate_entropy_matches_the_reference(m, r):
    x = np.round(np.random.default_rng(m).normal(size=150), 1)
    assert F.approximate_entropy(x, m, r) == pytest.approx(apen_reference(x, m, r), rel=1e-12)


@pytest.mark.parametrize("m, r", [(1, 0.2), (2, 0.2), (3, 0.5)])
def test_approximate_entropy_of_ten_thousand_points(m, r):
    x = np.random.default_rng(43).normal(size=10_000)
    assert F.approximate_entropy(x, m, r) == pytest.approx(apen_tree_reference(x, m, r), rel=1e-12)


@pytest.mark.parametrize(
    "x, m",
    [
        ([], 1),
        ([np.nan], 1),
        ([2.0], 1),  # no template of length m + 1
        ([1.0, 2.0], 2),
        ([1.0, 2.0, 3.0], 5),
    ],
)
def test_approximate_entropy_of_a_series_no_longer_than_m_is_nan(x, m):
    got = F.approximate_entropy(x, m)
    assert type(got) is float and math.isnan(got)


def test_approximate_entropy_argument_checks():
    with pytest.raises(ValueError, match="m must be a positive integer"):
        F.approximate_entropy([1.0, 2.0, 3.0], 0)
    with pytest.raises(TypeError):
        F.approximate_entropy([1.0, 2.0, 3.0], 1.0)
    # a negative tolerance matches nothing, not even a template itself
    assert math.isnan(F.approximate_entropy([1.0, 2.0, 3.0], 1, -0.5))


def test_approximate_entropy_with_nan_kept():
    x = [1.0, 2.0, np.nan, 1.0, 2.0, 1.5]
    with np.errstate(divide="ignore", invalid="ignore"):
        expected = apen_reference(x, 1, 0.6)
    got = F.approximate_entropy(x, 1, 0.6, ignore_nan=False)
    assert (math.isnan(got) and math.isnan(expected)) or got == pytest.approx(expected)


# ------------------------------------------------------------------ fractal dimensions


@pytest.mark.parametrize(
    "x, expected",
    [
        ([0, 1, 2, 3], 1.0),
        ([0, 1, 0], math.inf),
        ([2, 2, 2], math.nan),
        ([5.0], math.nan),  # a single value has no step to measure
        ([], math.nan),
    ],
)
def test_katz_fd_worked_values(x, expected):
    got = F.katz_fd(np.asarray(x, float))
    assert got == expected or (math.isnan(expected) and math.isnan(got))


@pytest.mark.parametrize(
    "x, expected",
    [
        ([4.0], math.nan),
        ([1, 2], 1.0),
        ([0, 1, 0], 1.0),  # the only pair of differences is the last one, not examined
        ([0, 1, 0, 1], math.log10(4) / (math.log10(4) + math.log10(4 / 4.4))),
    ],
)
def test_petrosian_fd_worked_values(x, expected):
    got = F.petrosian_fd(np.asarray(x, float))
    assert got == pytest.approx(expected, rel=1e-14) or (math.isnan(expected) and math.isnan(got))


@pytest.mark.parametrize("n", [2, 3, 10, 257, 10_000])
def test_fractal_dimensions_match_the_reference(n):
    x = np.random.default_rng(n).normal(size=n).cumsum()
    with np.errstate(invalid="ignore"):
        expected = katz_reference(x)  # two values: log10(1) / 0, NaN
    assert F.katz_fd(x) == pytest.approx(expected, rel=1e-12, nan_ok=True)
    assert F.petrosian_fd(x) == pytest.approx(petrosian_reference(x), rel=1e-12)


def test_fractal_dimensions_with_nan_kept():
    x = [0.0, 1.0, np.nan, 3.0, 1.0, 2.0]
    assert math.isnan(F.katz_fd(x, ignore_nan=False))
    assert F.petrosian_fd(x, ignore_nan=False) == pytest.approx(petrosian_reference(x), rel=1e-14)
    got = F.katz_fd([np.nan, np.nan])
    assert type(got) is float and math.isnan(got)
