"""Sizes, counts and orders beyond what the input could use are refused before any work."""

import numpy as np
import pytest

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

X = np.arange(20.0)


@pytest.mark.parametrize(
    "call, match",
    [
        (lambda: F.moments(X, mom=float("inf")), "mom must be a finite order"),
        (lambda: F.moments(X, mom=float("-inf")), "mom must be a finite order"),
        (lambda: F.moments(X, mom=float("nan")), "mom must be a finite order"),
        (lambda: F.friedrich_coefficients(X, m=10**12), "m is too large"),
        (lambda: F.max_langevin_fixed_point(X, m=10**12), "m is too large"),
        (lambda: F._estimate_friedrich_coefficients(X, 10**12, 4), "m is too large"),
        (lambda: F.friedrich_coefficients(X, r=10**12), "r is too large"),
        (lambda: F.max_langevin_fixed_point(X, r=10**12), "r is too large"),
        (lambda: F.quantize(X, quantiles=10**12), "quantiles is too large"),
        (lambda: F.histogram_mode(X, num_bins=10**12), "num_bins is too large"),
        (lambda: F.histogram_mode(X, num_bins=2**63), "num_bins is too large"),
        (lambda: F.histogram_mode(X, num_bins=10**30), "num_bins is too large"),
    ],
)
def test_huge_sizes_are_refused(call, match):
    with pytest.raises(ValueError, match=match):
        call()


def test_sizes_within_the_limit_still_work():
    assert F.quantize(X, quantiles=5000).shape == X.shape
    assert np.isfinite(F.histogram_mode(X, num_bins=5000))
    assert np.isfinite(F.friedrich_coefficients(X, m=2, r=15))
    assert F.moments(X, mom=2.0) == pytest.approx(np.var(X) / np.std(X))
