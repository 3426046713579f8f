"""Sigma-band features, outlier-dependence tests and burstiness on worked cases."""
import math

import numpy as np
import pytest

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

NAN = float("nan")


def is_nan(v):
    return isinstance(v, float) and math.isnan(v)


def test_constant_series():
    x = [5, 5, 5]
    assert F.ratio_beyond_r_sigma(x) == 0.0
    assert F.proportion_within_std_mean(x) == 1.0
    assert F.proportion_within_std_median(x) == 1.0
    assert F.large_standard_deviation(x) == 0
    assert is_nan(F.high_low_mu(x))
    assert is_nan(F.p_left(x))


@pytest.mark.parametrize("r, want", [(1, 0.25), (2.0, 0.0)])
def test_ratio_beyond_r_sigma(r, want):
    assert F.ratio_beyond_r_sigma([0, 0, 0, 10], r) == want


def test_ratio_beyond_r_sigma_is_strict():
    # deviations 1, 1 and std 1: exactly r * std is not beyond
    assert F.ratio_beyond_r_sigma([0, 2], 1.0) == 0.0
    assert F.ratio_beyond_r_sigma([0, 2], 0.999) == 1.0
    with pytest.raises(TypeError):
        F.ratio_beyond_r_sigma([0.0, 2.0], "2")


@pytest.mark.parametrize("x, p, by_mean, by_median", [
    ([1, 2, 3], 1, 1 / 3, 1 / 3),  # mean band [1.18, 2.82]; median band 2 +- 1 / 1.35
    ([1, 2, 3, 4, 100], 1, 0.8, 0.6),  # mean band 22 +- 39.01; median band 3 +- 2 / 1.35
    ([1, 2, 3, 4, 100], 0.5, 0.4, 0.2),
    ([0, 2], 1, 1.0, 0.0),  # values on the mean band's edges are inside
])
def test_proportions_are_shares_of_values(x, p, by_mean, by_median):
    assert F.proportion_within_std_mean(x, p) == pytest.approx(by_mean)
    assert F.proportion_within_std_median(x, p) == pytest.approx(by_median)


def test_proportion_within_std_median_uses_the_robust_sigma():
    rng = np.random.default_rng(0)
    x = rng.normal(0.0, 1.0, 20001)
    # for normal data IQR / 1.35 estimates the standard deviation: about 68 % within one sigma
    assert F.proportion_within_std_median(x) == pytest.approx(0.6827, abs=0.01)
    mu = np.median(x)
    sig = (np.quantile(x, 0.75) - np.quantile(x, 0.25)) / 1.35
    assert F.proportion_within_std_median(x, 2) == np.mean((x >= mu - 2 * sig) & (x <= mu + 2 * sig))


def test_proportions_with_a_band_that_cannot_be_laid_out_are_nan():
    for bad in ("1", None, [1], 1j):
        assert is_nan(F.proportion_within_std_mean([1.0, 2.0], bad))
        assert is_nan(F.proportion_within_std_median([1.0, 2.0], bad))


def test_proportions_with_a_kept_nan():
    x = [1.0, 2.0, NAN, 3.0]
    assert F.proportion_within_std_mean(x, ignore_nan=False) == 0.0
    assert F.proportion_within_std_median(x, ignore_nan=False) == 0.0
    assert F.ratio_beyond_r_sigma(x, ignore_nan=False) == 0.0
    assert F.large_standard_deviation(x, ignore_nan=False) == 0
    assert is_nan(F.high_low_mu(x, ignore_nan=False))
    assert is_nan(F.p_left(x, ignore_nan=False))
    assert is_nan(F.p_left(x, 1.5, ignore_nan=False))  # nothing left to check the level against


@pytest.mark.parametrize("x, r, want", [([0, 1], 0.25, 1), ([0, 1], 2.0, 0), ([0, 1], 0.5, 0), ([3], 2.0, 0)])
def test_large_standard_deviation(x, r, want):
    got = F.large_standard_deviation(x, r)
    assert got == want and type(got) is int


def test_high_low_mu():
    assert F.high_low_mu([1, 2, 3, 10]) == 3.0
    assert is_nan(F.high_low_mu([4.0]))


def test_p_left():
    assert F.p_left([1, 2, 3, 4, 5], 0.1) == pytest.approx(math.sqrt(2))
    for th in (1.5, -0.5):
        with pytest.raises(ValueError, match=r"Quantiles must be in the range \[0, 1\]"):
            F.p_left([1.0, 2.0, 3.0], th)
    with pytest.raises(TypeError):
        F.p_left([1.0, 2.0, 3.0], "0.1")


def test_outlier_tests_on_one_to_hundred():
    x = np.arange(1, 101, dtype=float)
    assert F.mean_outlier_test(x) == 50.5
    assert F.std_outlier_test(x) == pytest.approx(np.std(np.arange(3, 99)) / np.std(x))


@pytest.mark.parametrize("x, per, mean, std", [
    ([1, 2, 3, 10], 0, 2.5, 0.5 / np.std([1, 2, 3, 10])),
    ([1, 2, 3], 2, 2.0, 0.0),
    ([4, 4, 4], 2, NAN, NAN),
    ([1, 2], 2, NAN, NAN),
    ([1, 2, 3, 4], 50, NAN, NAN),
    ([1, 2, 3, 4], 60, NAN, NAN),
    ([1, 2, 3, 4], -1, NAN, NAN),
    ([1, 2, 3, 4], 101, NAN, NAN),
    ([1, 2, 3, 4], "2", NAN, NAN),
    ([1, 2, 3, 4], None, NAN, NAN),
])
def test_outlier_tests(x, per, mean, std):
    for fn, want in ((F.mean_outlier_test, mean), (F.std_outlier_test, std)):
        got = fn(x, per)
        assert is_nan(got) if is_nan(want) else got == pytest.approx(want)


def test_outlier_tests_with_a_kept_nan():
    assert is_nan(F.mean_outlier_test([1, 2, NAN, 3, 4], 0, ignore_nan=False))
    assert is_nan(F.std_outlier_test([1, 2, NAN, 3, 4], 0, ignore_nan=False))
    assert F.mean_outlier_test([1, 2, NAN, 3, 4], 0) == 2.5


@pytest.mark.parametrize("x, bursty, improved", [
    ([3, 3, 3], -1.0, -1.0),
    ([3, 3], -1.0, -1.0),
    ([5], -1.0, NAN),
    ([1, 3], -1 / 3, 1 - 2 / math.sqrt(3)),
    ([-1, 1], NAN, NAN),  # r is infinite
    ([0, 0, 0], NAN, NAN),  # r is 0 / 0
    ([0, -2], -math.inf, (-math.sqrt(3) - 1) / (-(math.sqrt(3) - 2) + 1)),  # r = -1
])
def test_burstiness(x, bursty, improved):
    for fn, want in ((F.burstiness, bursty), (F.improved_burstiness, improved)):
        got = fn(x)
        assert is_nan(got) if is_nan(want) else got == pytest.approx(want)


def test_improved_burstiness_of_three_values():
    x = np.array([1.0, 2.0, 6.0])
    r = np.std(x) / np.mean(x)
    assert F.improved_burstiness(x) == pytest.approx((2 * r - math.sqrt(2)) / math.sqrt(2))
