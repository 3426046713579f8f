"""The native augmented Dickey-Fuller test (constant, lag chosen by AIC) against
statsmodels' adfuller(x, autolag="AIC"): the same statistic and p-value within 1e-9, the
same lag and observation count; where it declines a series the modules run statsmodels."""
import functools
import inspect
import math
import warnings

import numpy as np
import pytest
from statsmodels.tsa.stattools import adfuller

import _adf_probe as probe

import velmora.deps.zarn.utils.period_probe as pp
import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

rng = np.random.default_rng(7)


def _ar1(n, phi):
    e = rng.standard_normal(n)
    out = np.empty(n)
    out[0] = e[0]
    for i in range(1, n):
        out[i] = phi * out[i - 1] + e[i]
    return out


# series the native test must answer itself
ANSWERED = {
    "white noise 100": rng.standard_normal(100),
    "white noise 1000": rng.standard_normal(1000),
    "random walk 100": np.cumsum(rng.standard_normal(100)),
    "random walk 2500": np.cumsum(rng.standard_normal(2500)),
    "rounded walk": np.round(np.cumsum(rng.standard_t(5, 300)), 1),
    "trend": 0.05 * np.arange(200) + rng.standard_normal(200),
    "AR(1) 0.9": _ar1(300, 0.9),
    "seasonal": np.sin(np.arange(120) * 2 * np.pi / 12) + 0.3 * rng.standard_normal(120),
    "large level": 1e6 + np.cumsum(rng.standard_normal(150)),
    "counts": rng.poisson(3.0, 80).astype(float),
    "lag limit n=6": rng.standard_normal(6),
    "lag limit n=7": rng.standard_normal(7),
    "lag limit n=10": rng.standard_normal(10),
    "lag limit n=12": rng.standard_normal(12),
    # long enough for many lags: the cross products of the lags are sums over moving windows
    "random walk 6000": np.cumsum(rng.standard_normal(6000)),
    "AR(1) 0.99 4000": _ar1(4000, 0.99),
    "trend and season 5000": 1e3 + 0.01 * np.arange(5000) + np.sin(np.arange(5000) * 2 * np.pi / 24)
    + rng.standard_normal(5000),
}

# series it may decline (statsmodels then decides): exact fits, collinear designs,
# constant pieces, too short or constant series
EDGES = {
    "n=4": rng.standard_normal(4),
    "n=5": rng.standard_normal(5),
    "n=3 (too short)": np.array([1.0, 3.0, 2.0]),
    "constant": np.full(40, 2.5),
    "constant pieces": np.repeat([0.0, 1.0, 3.0, 2.0], 25),
    "pieces with noise": np.repeat([0.0, 1.0, 3.0], 30) + np.r_[np.zeros(60), rng.standard_normal(30)],
    "straight line": np.arange(50, dtype=float),
    "alternating": np.tile([1.0, -1.0], 30),
}


def reference(x):
    try:
        return adfuller(x, autolag="AIC")
    except (ValueError, np.linalg.LinAlgError):
        return None


def assert_matches(got, want):
    assert got[0] == pytest.approx(want[0], rel=1e-9, abs=1e-12)
    assert got[1] == pytest.approx(want[1], rel=1e-9, abs=1e-15)
    assert (got[2], got[3]) == (want[2], want[3])
    assert type(got[2]) is type(want[2]) is int
    for key in ("1%", "5%", "10%"):
        assert got[4][key] == pytest.approx(want[4][key], rel=1e-12)
    assert got[5] == pytest.approx(want[5], rel=1e-9)


@pytest.mark.parametrize("name", list(ANSWERED))
def test_native_test_answers_as_statsmodels(name):
    x = ANSWERED[name]
    got = probe.adf(x)
    assert got is not None, "the native test declined a regular series"
    assert_matches(got, adfuller(x, autolag="AIC"))


@pytest.mark.filterwarnings("ignore:divide by zero:RuntimeWarning")
@pytest.mark.parametrize("name", list(EDGES))
def test_edge_series_answered_alike_or_declined(name):
    x = EDGES[name]
    got, want = probe.adf(x), reference(x)
    if got is not None:
        assert want is not None
        assert_matches(got, want)
    # the modules give statsmodels' answer either way
    value = F.augmented_dickey_fuller_teststat(x)
    if want is None:
        assert math.isnan(value)
    else:
        assert value == pytest.approx(want[0], rel=1e-9)


def test_p_value_beyond_the_table_is_the_plain_float():
    # white noise of 2,000 values: the statistic (about -45) is below MacKinnon's range
    x = rng.standard_normal(2000)
    got, want = probe.adf(x), adfuller(x, autolag="AIC")
    assert want[0] < -18.83 and got is not None
    assert got[1] == want[1] == 0.0 and type(got[1]) is type(want[1]) is float
    assert F.augmented_dickey_fuller_p_value(x) == 0.0


@pytest.mark.parametrize("name", ["white noise 100", "random walk 100", "seasonal", "lag limit n=7"])
def test_features_and_period_probe_give_statsmodels_values(name):
    x = ANSWERED[name]
    want = adfuller(x, autolag="AIC")
    stat = F.augmented_dickey_fuller_teststat(x)
    p = F.augmented_dickey_fuller_p_value(list(x))
    lag = F.augmented_dickey_fuller_used_lag(x)
    assert stat == pytest.approx(want[0], rel=1e-9) and type(stat) is np.float64
    assert p == pytest.approx(want[1], rel=1e-9)
    assert lag == want[2] and type(lag) is int
    for alpha in (0.05, 0.5, 0.99):
        assert pp.adf_stationarity_test(x, alpha) == ((1.0 - want[1]) < alpha)


def test_nan_handling_as_the_features_define_it():
    x = np.cumsum(rng.standard_normal(120))
    holed = x.copy()
    holed[[3, 50, 90]] = np.nan
    want = adfuller(holed[~np.isnan(holed)], autolag="AIC")
    assert F.augmented_dickey_fuller_teststat(holed) == pytest.approx(want[0], rel=1e-9)
    # kept NaN reach statsmodels, which refuses them: NaN from all three
    for f in (F.augmented_dickey_fuller_teststat, F.augmented_dickey_fuller_p_value,
              F.augmented_dickey_fuller_used_lag):
        assert math.isnan(f(holed, ignore_nan=False))
    assert math.isnan(F.augmented_dickey_fuller_teststat([np.nan, np.nan]))
    with pytest.raises(Exception):
        pp.adf_stationarity_test(holed, 0.05)


def test_a_replaced_name_is_called(monkeypatch):
    x = ANSWERED["random walk 100"]
    seen = []

    def fake(series, *args, **kwargs):
        seen.append(len(series))
        return (-9.5, 0.25, 3, 90, {}, 1.0)

    monkeypatch.setattr(F, "adfuller", fake)
    assert F.augmented_dickey_fuller_teststat(x) == -9.5
    assert F.augmented_dickey_fuller_used_lag(x) == 3
    monkeypatch.setattr(pp, "adfuller", fake)
    assert bool(pp.adf_stationarity_test(x, 0.8)) is True  # 1 - 0.25 < 0.8
    assert seen == [100, 100, 100]


class _TwoValues:
    """A test's result as statsmodels announces it for 0.16 (result_object=True by default):
    iteration and indexing give the statistic and p-value alone."""

    def __init__(self, out):
        self.statistic, self.pvalue = out[0], out[1]

    def __iter__(self):
        return iter((self.statistic, self.pvalue))

    def __getitem__(self, i):
        return (self.statistic, self.pvalue)[i]


def _results_by_default(test):
    tuple_of = test
    if "result_object" in inspect.signature(test).parameters:  # statsmodels 0.15
        tuple_of = functools.partial(test, result_object=False)

    def call(x, *args, result_object=True, **kwargs):
        out = tuple_of(x, *args, **kwargs)
        return _TwoValues(out) if result_object else out

    return call


@pytest.mark.filterwarnings("ignore::statsmodels.tools.sm_exceptions.InterpolationWarning")
@pytest.mark.parametrize("statsmodels", ["installed", "result objects by default"])
def test_statsmodels_tests_are_read_from_their_tuple_without_a_warning(monkeypatch, statsmodels):
    # statsmodels 0.15 warns on each call reading the tuple that 0.16 returns result objects,
    # whose two values leave out the lag and the rest; the modules ask for the tuple
    from statsmodels.tsa import stattools

    x = np.cumsum(rng.standard_normal(150))
    x[[5, 60]] = np.nan  # the features run statsmodels on the series without its NaN values
    clean = x[~np.isnan(x)]
    want_adf = stattools.adfuller(clean, autolag="AIC")[:3]
    want_kpss = stattools.kpss(clean, regression="c")[1]
    if statsmodels != "installed":
        monkeypatch.setattr(pp, "kpss", _results_by_default(stattools.kpss))
        for module in (pp, F):
            monkeypatch.setattr(module, "adfuller", _results_by_default(stattools.adfuller))
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        assert F.augmented_dickey_fuller_teststat(x) == pytest.approx(want_adf[0], rel=1e-9)
        assert F.augmented_dickey_fuller_p_value(x) == pytest.approx(want_adf[1], rel=1e-9)
        assert F.augmented_dickey_fuller_used_lag(x) == want_adf[2]
        for alpha in (0.01, 0.5):
            assert bool(pp.kpss_stationarity_test(clean, alpha)) == (want_kpss < alpha)
            assert bool(pp.adf_stationarity_test(clean, alpha)) == ((1.0 - want_adf[1]) < alpha)
