"""Drift and stationarity features: the Friedrich drift fit, the Langevin fixed point and the
augmented Dickey-Fuller figures, against pandas/numpy and statsmodels."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest
from statsmodels.tools.sm_exceptions import MissingDataError
from statsmodels.tsa.stattools import adfuller

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

# the fit's rank warning, silenced by the module's process-wide filter, which pytest replaces
pytestmark = pytest.mark.filterwarnings("ignore::numpy.exceptions.RankWarning")

ADF = [(F.augmented_dickey_fuller_teststat, 0), (F.augmented_dickey_fuller_p_value, 1),
       (F.augmented_dickey_fuller_used_lag, 2)]


def drift_reference(x, m, r):
    """Quantile bins of the values, per-bin means of value and next step, least-squares fit."""
    x = np.asarray(x, float)
    df = pd.DataFrame({"signal": x[:-1], "delta": np.diff(x)})
    try:
        df["quantiles"] = pd.qcut(df.signal, r)
    except ValueError:
        return [math.nan] * (m + 1)
    bins = df.groupby("quantiles", observed=False)
    result = pd.DataFrame({"x_mean": bins.signal.mean(), "y_mean": bins.delta.mean()}).dropna()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.polyfit(result.x_mean, result.y_mean, deg=m)


def random_walks():
    rng = np.random.default_rng(51)
    yield rng.normal(size=100).cumsum()
    yield rng.normal(size=37)
    yield rng.integers(0, 8, size=60).astype(float)  # many ties at the bin edges
    if PANDAS_2:
        yield np.round(rng.normal(size=41).cumsum(), 1)


# pandas 3's qcut puts a value of this rounded walk that equals an interior quantile (-11.2)
# in the bin below it, where pandas 2, whose binning the features follow, puts it above:
# the walk is compared with pandas 2 only.
PANDAS_2 = int(pd.__version__.split(".")[0]) == 2


# ------------------------------------------------------------------ the drift fit


@pytest.mark.parametrize("m, r", [(2, 4), (1, 3), (3, 6), (2, 2), (1, 1)])
def test_estimate_matches_pandas_and_numpy(m, r):
    for x in random_walks():
        got = np.asarray(F._estimate_friedrich_coefficients(x, m, r), float)
        np.testing.assert_allclose(got, drift_reference(x, m, r), rtol=1e-9, atol=1e-12)


def test_estimate_through_fewer_points_than_coefficients():
    x = np.random.default_rng(1).normal(size=30)
    got = F._estimate_friedrich_coefficients(x, 2, 2)
    assert isinstance(got, np.ndarray) and got.shape == (3,) and np.isfinite(got).all()


@pytest.mark.parametrize("x", [np.full(10, 2.0), np.array([3.0])])
def test_estimate_binning_failure_gives_nan_list(x):
    got = F._estimate_friedrich_coefficients(x, 2, 4)
    assert isinstance(got, list) and len(got) == 3 and all(math.isnan(v) for v in got)


def test_estimate_without_any_bin_mean_gives_nan_list():
    # every step touches a NaN, so every bin's mean step is NaN and no point is left to fit
    x = np.array([1.0, np.nan, 2.0, np.nan, 3.0, np.nan, 4.0, np.nan, 5.0])
    got = F._estimate_friedrich_coefficients(x, 2, 2)
    assert isinstance(got, list) and len(got) == 3 and all(math.isnan(v) for v in got)
    assert math.isnan(F.friedrich_coefficients(x, r=2, ignore_nan=False))
    assert math.isnan(F.max_langevin_fixed_point(x, r=2, ignore_nan=False))


@pytest.mark.parametrize("m", [0, -1])
def test_non_positive_degree_is_refused(m):
    message = f"Order of polynomial need to be positive integer, found {m}"
    x = np.arange(20.0) ** 1.5
    for call in (lambda: F._estimate_friedrich_coefficients(x, m, 4),
                 lambda: F.friedrich_coefficients(x, m),
                 lambda: F.max_langevin_fixed_point(x, m=m)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


# ------------------------------------------------------------------ friedrich_coefficients


@pytest.mark.parametrize("m, r", [(2, 4), (3, 5)])
def test_friedrich_coefficients_match_the_reference(m, r):
    for x in random_walks():
        expected = drift_reference(x, m, r)
        for coeff in range(m + 1):
            assert F.friedrich_coefficients(x, m, r, coeff) == pytest.approx(expected[coeff], rel=1e-9, abs=1e-12,
                                                                              nan_ok=True)


@pytest.mark.parametrize(
    "x, kwargs",
    [
        ([], {}),
        ([np.nan, np.nan], {}),
        (np.full(10, 1.0), {}),  # equal bin edges
        ([2.0], {}),
        (np.arange(20.0) ** 2, {"coeff": -1}),  # never counted from the end
        (np.arange(20.0) ** 2, {"coeff": 3}),  # beyond m
        (np.arange(20.0) ** 2, {"coeff": -1, "m": 0}),  # the negative index is answered first
        (np.arange(20.0) ** 2, {"r": 0}),
    ],
)
def test_friedrich_coefficients_nan_cases(x, kwargs):
    assert math.isnan(F.friedrich_coefficients(np.asarray(x, float), **kwargs))


def test_friedrich_positional_order():
    x = np.random.default_rng(3).normal(size=80).cumsum()
    assert F.friedrich_coefficients(x, 3) == F.friedrich_coefficients(x, m=3)
    assert F.max_langevin_fixed_point(x, 3) == F.max_langevin_fixed_point(x, r=3)


# ------------------------------------------------------------------ max_langevin_fixed_point


def langevin_reference(x, r, m):
    coeffs = drift_reference(x, m, r)
    try:
        return np.max(np.real(np.roots(coeffs)))
    except (np.linalg.LinAlgError, ValueError):
        return math.nan


@pytest.mark.parametrize("r, m", [(4, 2), (3, 1), (5, 3)])
def test_max_langevin_fixed_point_matches_the_reference(r, m):
    for x in random_walks():
        assert F.max_langevin_fixed_point(x, r, m) == pytest.approx(langevin_reference(x, r, m), rel=1e-9,
                                                                      nan_ok=True)


def test_max_langevin_fixed_point_of_a_line_is_its_root():
    x = np.random.default_rng(8).normal(size=60).cumsum()
    a, b = drift_reference(x, 1, 4)
    assert F.max_langevin_fixed_point(x, m=1) == pytest.approx(-b / a, rel=1e-12)


def test_max_langevin_fixed_point_takes_the_real_part_of_complex_roots():
    # a walk with a steady upward drift: the fitted quadratic has no real root
    x = np.cumsum(np.random.default_rng(0).normal(size=40) + 1.0)
    roots = np.roots(drift_reference(x, 2, 4))
    assert np.all(roots.imag != 0)
    assert F.max_langevin_fixed_point(x) == pytest.approx(roots.real.max(), rel=1e-9)


@pytest.mark.parametrize("x", [[], [np.nan], np.full(10, 3.0), [1.0]])
def test_max_langevin_fixed_point_nan_cases(x):
    assert math.isnan(F.max_langevin_fixed_point(np.asarray(x, float)))


# ------------------------------------------------------------------ augmented Dickey-Fuller


@pytest.mark.parametrize("fn, element", ADF)
def test_adf_matches_statsmodels(fn, element):
    x = np.random.default_rng(61).normal(size=120).cumsum()
    expected = adfuller(x)[element]
    got = fn(x)
    if element == 2:
        assert got == expected and isinstance(got, int)
    else:
        assert got == pytest.approx(expected, rel=1e-10)
    assert fn(np.insert(x, 5, np.nan)) == got


@pytest.mark.parametrize("fn, element", ADF)
@pytest.mark.parametrize("x", [[], [np.nan, np.nan], [1.0, 2.0, 3.0]])
def test_adf_short_series_give_nan(fn, element, x):
    got = fn(np.asarray(x, float))
    assert type(got) is float and math.isnan(got)


@pytest.mark.parametrize("error", [np.linalg.LinAlgError, ValueError, MissingDataError])
def test_adf_caught_failures(monkeypatch, error):
    def fail(x):
        raise error("no test")

    monkeypatch.setattr(F, "adfuller", fail)
    for fn, _ in ADF:
        assert math.isnan(fn(np.arange(30.0)))


def test_adf_other_failures_propagate_and_empty_series_skip_the_test(monkeypatch):
    def fail(x):
        raise RuntimeError("boom")

    monkeypatch.setattr(F, "adfuller", fail)
    with pytest.raises(RuntimeError, match="boom"):
        F.augmented_dickey_fuller_teststat(np.arange(30.0))
    assert math.isnan(F.augmented_dickey_fuller_p_value([np.nan]))
