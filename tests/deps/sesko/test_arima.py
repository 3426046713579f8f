"""ARIMA family of the native engine: arima, arma and the five exogenous kinds."""

import math
import pickle
import re
import zlib
from pathlib import Path

import numpy as np
import pytest

from velmora.deps.sesko import forecasters

EXOGENOUS_KINDS = ["arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"]


def arma_series(n, phi=0.6, theta=0.3, mean=5.0, seed=3):
    rng = np.random.default_rng(seed)
    e = rng.normal(size=n + 1)
    y = np.empty(n)
    prev = 0.0
    for t in range(n):
        prev = phi * prev + e[t + 1] + theta * e[t]
        y[t] = mean + prev
    return y


def trend_series(n, slope=0.5, level=5.0, noise=1.0, seed=1):
    rng = np.random.default_rng(seed)
    return level + slope * np.arange(n) + rng.normal(scale=noise, size=n)


def regression_with_arma_errors(n, seed=7):
    # y = 2 + 1.5 x1 - 0.7 x2 + u with u ARMA(1, 1)
    rng = np.random.default_rng(seed)
    x1 = rng.normal(scale=2.0, size=n)
    x2 = 3 * np.sin(np.arange(n) / 5.0) + rng.normal(size=n)
    u = arma_series(n, phi=0.5, theta=0.3, mean=0.0, seed=seed + 1) * 0.5
    y = 2.0 + 1.5 * x1 - 0.7 * x2 + u
    return y, np.column_stack([x1, x2]), np.array([1.5, -0.7])


def arima_fixed(p, d, q, n):
    return forecasters.arima(
        min_training_data=n, force_model=True, p_min=p, p_max=p, q_min=q, q_max=q, d=d
    )


# ----------------------------------------------------------------------------- arima, arma


# Long series filter the likelihood by another recursion than short ones; an MA root near
# the unit circle keeps the state covariance from settling over the whole series.
@pytest.mark.parametrize("n, theta", [(300, 0.3), (1500, 0.3), (1500, -0.95)])
def test_exact_likelihood_matches_statsmodels(n, theta, feed):
    from statsmodels.tsa.arima.model import ARIMA

    y = arma_series(n, theta=theta)
    ours = feed(arima_fixed(1, 0, 1, len(y)), y)
    theirs = ARIMA(y, order=(1, 0, 1), trend="c").fit().forecast(5)
    got = [ours.forecast_at(n - 1 + h) for h in range(1, 6)]
    np.testing.assert_allclose(got, theirs, atol=2e-3)


@pytest.mark.parametrize("one_by_one", [False, True])
def test_long_series_are_estimated_on_their_recent_values(one_by_one, feed):
    # A level that moved 2,500 values before the end: the mean is estimated on a recent
    # window, not on the values before the move too (the forecast then fell back towards
    # the mean of both levels, 8.6 at 48 steps).
    rng = np.random.default_rng(0)
    n = 7000
    e = rng.normal(size=n)
    u = np.zeros(n)
    for t in range(1, n):
        u[t] = 0.5 * u[t - 1] + e[t]
    y = u + np.where(np.arange(n) < n - 2500, 0.0, 10.0)
    model = feed(forecasters.arma(), y, one_by_one)
    assert abs(model.forecast_ahead(48) - 10.0) < 0.5


@pytest.mark.parametrize("kind", ["arima", "arma"])
def test_order_search_forecasts_simulated_arma(kind, feed):
    y = arma_series(600)
    train, test = y[:500], y[500:]
    model = feed(getattr(forecasters, kind)(min_training_data=500), train)
    assert model.is_initialized()
    # One step ahead from the fitted model is near the known conditional mean...
    one = model.forecast_at(500)
    oracle = feed(arima_fixed(1, 0, 1, 500), train).forecast_at(500)
    assert abs(one - oracle) < 0.25
    # ...and far ahead it reverts to the mean of the process.
    assert abs(model.forecast_at(500 + 60) - 5.0) < 0.5
    # Online one-step forecasts over the next 100 values beat the series' spread.
    errs = []
    for t, v in enumerate(test, start=500):
        errs.append(model.forecast_at(t) - v)
        model.update_model(t, float(v))
    assert np.sqrt(np.mean(np.square(errs))) < 1.25 < np.std(y)


def test_trend_series_forecast_within_tolerance(feed):
    y = trend_series(200)
    model = feed(forecasters.arima(min_training_data=-1), y)
    for h in (1, 10, 20):
        assert abs(model.forecast_at(199 + h) - (5.0 + 0.5 * (199 + h))) < 2.5


def test_forecast_at_follows_the_time_spacing(feed):
    y = trend_series(120)
    times = [1000 + 10 * i for i in range(120)]
    spaced = forecasters.arima(min_training_data=120)
    spaced.update_model(times, [float(v) for v in y])
    plain = feed(forecasters.arima(min_training_data=120), y)
    assert spaced.last_time_updated == times[-1]
    assert spaced.average_interval == pytest.approx(10.0)
    assert spaced.forecast_at(times[-1] + 30) == plain.forecast_at(119 + 3)


def peaked_day(seed, n=720):
    """Hourly values over 20 with a sharp morning peak (an hour wide) and a wider evening
    one, a daily swing that changes by a few percent, and noise."""
    rng = np.random.default_rng(seed)
    hour = np.arange(n) % 24
    peak = np.exp(-0.5 * ((hour - 8) / 1.0) ** 2) + 0.6 * np.exp(-0.5 * ((hour - 18) / 1.5) ** 2)
    return 20 + 60 * peak * (1 + 0.03 * rng.standard_normal(n)) + rng.normal(0, 0.5, n)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_a_sharp_daily_shape_is_forecast_with_all_its_harmonics(seed, feed):
    # Four harmonics of 24 smeared a peak an hour wide: two days ahead erred 2.4 to 3.4
    # times as much as repeating the last day.  The harmonics now go up to half the season.
    y = peaked_day(seed)
    train, test = y[:-48], y[-48:]
    model = feed(forecasters.arima(min_training_data=len(train)), train)
    forecast = np.array([model.forecast_ahead(h) for h in range(1, 49)])
    naive = np.tile(train[-24:], 2)
    assert np.abs(forecast - test).mean() < np.abs(naive - test).mean(), model
    # A model of more than four harmonics goes through its bytes unchanged.
    again = pickle.loads(pickle.dumps(model))
    assert [again.forecast_ahead(h) for h in (1, 24, 48)] == [model.forecast_ahead(h) for h in (1, 24, 48)]


@pytest.mark.parametrize("one_by_one", [False, True])
def test_values_given_as_logarithms_keep_their_scale_through_bytes_and_updates(one_by_one, feed):
    # ln(v + 2) of a daily shape that adds to v: the structure is judged on v, and the
    # model still takes and forecasts logarithms, the same fed in one batch or one by one.
    v = peaked_day(4, n=480)
    logs = np.log(v + 2.0)
    model = feed(forecasters.arima(min_training_data=400, log_offset=2.0), logs, one_by_one)
    batch = feed(forecasters.arima(min_training_data=400, log_offset=2.0), logs)
    scale = re.compile(r"fitted on (v = e\^x - 2|x = ln\(v \+ 2\))")
    assert scale.search(repr(model)) and repr(model) == repr(batch)
    def ahead(m):  # the fit at the last time stamp, then 1, 24 and 48 steps ahead
        return [m.forecast_at(479)] + [m.forecast_ahead(h) for h in (1, 24, 48)]

    assert ahead(model) == ahead(batch)
    assert np.abs(np.exp(ahead(model)[1:]) - 2.0 - v[[456, 479, 479]]).max() < 0.2 * np.ptp(v)  # the day repeats
    again = pickle.loads(pickle.dumps(model))
    assert repr(again) == repr(model) and ahead(again) == ahead(model)
    assert not scale.search(repr(feed(forecasters.arima(min_training_data=400), logs)))


def yearly_swing(seed, rise, peak, n=228):
    """Monthly values with a season a few months long: the level grows `rise`-fold over the
    n months from about 4,400, and the peak stands `peak`-fold above the off-season, so
    the swing grows with the level."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    shape = np.exp(-0.5 * ((t % 12 - rng.uniform(5, 8)) / rng.uniform(1.2, 2.2)) ** 2)
    level = np.log(4400) + np.log(rise) * t / n + np.cumsum(rng.normal(0, 0.02, n))
    return np.exp(level + np.log(peak) * (shape - shape.mean()) + rng.normal(0, 0.08, n))


@pytest.mark.parametrize("seed, rise, peak", [(1, 110, 30), (2, 20, 8), (3, 4, 30), (4, 50, 4), (5, 10, 12)])
def test_a_season_that_grows_with_the_level_is_forecast_growing(seed, rise, peak, feed):
    # Fourier terms of fixed size forecast the next peak at two thirds of the last one and
    # the off-season below zero (MASE 5 to 8); their logarithms follow the swing.
    y = yearly_swing(seed, rise, peak)
    train, test = y[:216], y[216:]
    model = feed(forecasters.arima(), train)
    forecast = np.array([model.forecast_ahead(h) for h in range(1, 13)])
    mase = np.abs(forecast - test).mean() / np.abs(train[12:] - train[:-12]).mean()
    assert forecast.min() > 0 and 0.85 < forecast.max() / test.max() < 1.25 and mase < 2.5, (mase, model)
    assert "fitted on ln(y)" in repr(model)


def test_a_steady_swing_on_a_rising_level_stays_on_the_values(feed):
    rng = np.random.default_rng(7)
    t = np.arange(180)
    y = 500 + 40 * t + 600 * np.sin(2 * np.pi * t / 12 + 1.0) + rng.normal(0, 60, 180)
    assert "ln(y)" not in repr(feed(forecasters.arima(), y))


@pytest.mark.parametrize("bad", [0.0, -250.0])
def test_a_value_at_or_below_zero_after_a_fit_on_logarithms(bad, feed):
    # The fit on logarithms is given up for one on the values at once, the same whether the
    # value came after forecasts or in one batch with the rest.
    y = yearly_swing(1, 110, 30)[:216]
    model = feed(forecasters.arima(), y, True)
    assert "fitted on ln(y)" in repr(model)
    before = [model.forecast_ahead(h) for h in (1, 6, 12)]
    model.update_model(216, bad)
    model.update_model(217, float(y[-11]))
    batch = feed(forecasters.arima(), np.r_[y, bad, y[-11]])
    after = [model.forecast_ahead(h) for h in (1, 6, 12)]
    assert "ln(y)" not in repr(model) and repr(model) == repr(batch)
    assert after == [batch.forecast_ahead(h) for h in (1, 6, 12)] and all(map(math.isfinite, after)), (before, after)
    again = pickle.loads(pickle.dumps(model))
    assert [again.forecast_ahead(h) for h in (1, 6, 12)] == after


def test_bytes_of_earlier_models_go_on_without_logarithms(feed):
    # An ARIMA state of version 4 (written before logarithms were weighed) loads and keeps
    # to the values as it grows.
    y = yearly_swing(2, 20, 8)
    model = feed(forecasters.arima(min_training_data=60), y[:40])
    data, layout = forecasters._byte_layout(model)
    version = [offset for offset, size, kind in layout if kind == "u"][1]
    last = layout[-3][0]  # the flags of the newer rules, before the checksum
    assert data[version:version + 4] == (6).to_bytes(4, "little") and layout[-3][2] == layout[-2][2] == "b"
    body = data[:version] + (4).to_bytes(4, "little") + data[version + 4:last]
    old = forecasters._restore(body + zlib.crc32(body).to_bytes(4, "little"))
    assert repr(old) == repr(model)
    for m in (old, model):
        m.update_model(list(range(40, 216)), [float(v) for v in y[40:216]])
    assert "ln(y)" not in repr(old) and "fitted on ln(y)" in repr(model)


def without_logarithms(model):
    """A copy of an arima model that never weighs logarithms: its bytes as version 4, written
    before the rule."""
    data, layout = forecasters._byte_layout(model)
    version = [offset for offset, size, kind in layout if kind == "u"][1]
    body = data[:version] + (4).to_bytes(4, "little") + data[version + 4:layout[-3][0]]
    return forecasters._restore(body + zlib.crc32(body).to_bytes(4, "little"))


def growing_without_season(kind, seed, n=150):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    if kind == "exponential":
        return 300 * np.exp(0.02 * t + rng.normal(0, 0.03, n))
    if kind == "straight":
        return 1000 + 25 * t + rng.normal(0, 40, n)
    if kind == "drifting walk":
        return 200 * np.exp(np.cumsum(0.012 + rng.normal(0, 0.02, n)))
    return 5000 * np.exp(-0.015 * t + np.cumsum(rng.normal(0, 0.01, n)))  # falling


@pytest.mark.parametrize("kind", ["exponential", "straight", "drifting walk", "falling"])
@pytest.mark.parametrize("seed", [0, 1])
def test_a_level_that_moves_without_a_season_is_fitted_as_without_logarithms(kind, seed):
    # Logarithms are weighed for the form of a season: where neither scale shows one, the
    # model is the fit on the values, forecast for forecast, at each refit on the way
    # (forecasts asked every few values) and through its bytes.
    y = growing_without_season(kind, seed)
    assert max(y[-30:].mean() / y[:30].mean(), y[:30].mean() / y[-30:].mean()) > 1.25
    model = forecasters.arima()
    model.update_model(list(range(40)), [float(v) for v in y[:40]])
    plain = without_logarithms(model)
    for t in range(40, len(y)):
        for m in (model, plain):
            m.update_model(t, float(y[t]))
        if t % 7 == 0 or t == len(y) - 1:
            forecasts = [model.forecast_ahead(h) for h in range(1, 13)]
            assert forecasts == [plain.forecast_ahead(h) for h in range(1, 13)], (kind, seed, t)
    assert "ln(y)" not in repr(model) and repr(model) == repr(plain)
    assert [pickle.loads(pickle.dumps(model)).forecast_ahead(h) for h in range(1, 13)] == forecasts


@pytest.mark.parametrize("kind", ["arima", "arma"])
def test_online_updates_match_a_batch_fit(kind, feed):
    y = arma_series(260, seed=11) + np.linspace(0, 3, 260)
    batch = feed(getattr(forecasters, kind)(min_training_data=-1), y)
    online = getattr(forecasters, kind)(min_training_data=-1)
    for t, v in enumerate(y):
        online.update_model(t, float(v))
        if online.is_initialized() and t % 17 == 0:
            online.forecast_at(t + 1)  # queries in between change nothing
    for h in (1, 2, 5, 30):
        assert online.forecast_at(259 + h) == batch.forecast_at(259 + h)


def test_updates_through_copies_match_a_batch_fit(feed):
    # Copies taken between updates (as a forecaster's sliding window does) carry the
    # fitted structure; refits after them give what a batch fit on the same data gives.
    y = arma_series(400, seed=13) + np.sin(np.arange(400) / 2.0)
    batch = feed(forecasters.arima(min_training_data=150), y)
    model = feed(forecasters.arima(min_training_data=150), y[:150])
    for t in range(150, 400):
        if t % 7 == 0:
            model.forecast_at(t)
            model = pickle.loads(pickle.dumps(model))
        model.update_model(t, float(y[t]))
    assert [model.forecast_at(399 + h) for h in (1, 3, 12)] == [batch.forecast_at(399 + h) for h in (1, 3, 12)]
    assert repr(model) == repr(batch)


@pytest.mark.parametrize("kind", ["arima", "arma"])
def test_pickled_copy_forecasts_identically_and_is_independent(kind, feed):
    y = arma_series(150, seed=5)
    model = feed(getattr(forecasters, kind)(min_training_data=100), y)
    copy = pickle.loads(pickle.dumps(model))
    assert [copy.forecast_at(149 + h) for h in range(1, 8)] == [model.forecast_at(149 + h) for h in range(1, 8)]
    before = model.forecast_at(151)
    for t in range(150, 170):
        copy.update_model(t, 50.0)
    assert model.forecast_at(151) == before
    assert copy.last_time_updated == 169 and model.last_time_updated == 149
    again = pickle.loads(pickle.dumps(copy))
    assert again.forecast_at(175) == copy.forecast_at(175)


def test_reset_forgets_the_updates(feed):
    model = feed(forecasters.arima(min_training_data=30), trend_series(40))
    model.reset_model()
    assert not model.is_initialized()
    feed(model, arma_series(40))
    assert model.forecast_at(40) == feed(forecasters.arima(min_training_data=30), arma_series(40)).forecast_at(40)


@pytest.mark.parametrize(
    "y",
    [
        np.full(60, 3.25),  # constant
        np.r_[np.zeros(59), 1e6],  # one huge jump at the end
        np.cumsum(np.cumsum(np.ones(60))) * (1e140 / 1830),  # huge, doubly integrated, up to the largest value taken
        np.array([1.0, 2.0, 4.0]),  # fewer values than any order needs
        np.exp(np.arange(60) / 4.0),  # explosive growth
    ],
    ids=["constant", "jump", "huge", "three-values", "explosive"],
)
def test_forecasts_stay_finite(y, feed):
    n = len(y)
    for model in (
        forecasters.arima(min_training_data=n),
        forecasters.arma(min_training_data=n),
        forecasters.arima(min_training_data=n, force_model=True, p_max=3, q_max=3, d=2),
    ):
        feed(model, y)
        values = [model.forecast_at(n - 1 + h) for h in (0, 1, 2, 10, 100)]
        assert all(math.isfinite(v) for v in values), values


def test_constant_series_forecasts_the_constant(feed):
    model = feed(forecasters.arima(min_training_data=60), np.full(60, 3.25))
    assert model.forecast_at(70) == pytest.approx(3.25)


def test_min_training_data_decides_initialisation(feed):
    model = forecasters.arima(min_training_data=20)
    for t in range(19):
        model.update_model(t, float(t))
    assert not model.is_initialized()
    with pytest.raises(RuntimeError, match="19 observations and needs 20"):
        model.forecast_at(20)
    model.update_model(19, 19.0)
    assert model.is_initialized()
    # Left to the engine (-1): enough for the order bounds.
    small = forecasters.arima(min_training_data=-1, p_max=1, q_max=1, d=1)
    big = forecasters.arima(min_training_data=-1, p_max=5, q_max=5)
    feed(small, trend_series(16))
    feed(big, trend_series(16))
    assert small.is_initialized() and not big.is_initialized()


@pytest.mark.parametrize(
    "kwargs, text",
    [
        (dict(p_min=3, p_max=1), "p_min"),
        (dict(q_min=2, q_max=0), "q_min"),
        (dict(p_max=-1), "p_max"),
        (dict(d=3), "'d'"),
        (dict(p_max=50), "p_max"),
        (dict(log_offset=float("inf")), "log_offset"),
        (dict(log_offset="2"), "log_offset"),
    ],
)
def test_bad_keywords_raise_clear_errors(kwargs, text):
    with pytest.raises(ValueError, match=text):
        forecasters.arima(**kwargs)


@pytest.mark.parametrize("bad", [float("nan"), float("inf"), -float("inf")])
def test_non_finite_values_are_refused(bad, feed):
    model = feed(forecasters.arima(min_training_data=30), arma_series(30))
    before = model.forecast_at(31)
    with pytest.raises(ValueError):
        model.update_model(30, bad)
    with pytest.raises(ValueError):
        model.update_model([30, 31], [1.0, bad])
    assert model.last_time_updated == 29 and model.forecast_at(31) == before


def test_arima_takes_no_exogenous_rows(feed):
    model = feed(forecasters.arima(min_training_data=30), arma_series(30))
    assert math.isfinite(model.forecast_ahead(2, None))
    assert model.forecast_ahead(2, None) == model.forecast_at(31)


# ----------------------------------------------------------------------------- exogenous kinds


def exo_fed(kind, y, X, **kw):
    model = getattr(forecasters, kind)(**kw)
    model.update_model([float(v) for v in y], X.tolist())
    return model


@pytest.mark.parametrize("kind", EXOGENOUS_KINDS)
def test_exogenous_kinds_recover_known_coefficients(kind):
    y, X, beta = regression_with_arma_errors(500)
    model = exo_fed(kind, y, X)
    assert model.is_initialized()
    # Forecasts are linear in the next exogenous row: the slopes are the coefficients.
    base = np.array([0.5, -0.2])
    f0 = model.forecast_ahead(1, base.tolist())
    slopes = [model.forecast_ahead(1, (base + np.eye(2)[j]).tolist()) - f0 for j in range(2)]
    np.testing.assert_allclose(slopes, beta, atol=0.06)


@pytest.mark.parametrize("kind", EXOGENOUS_KINDS)
def test_exogenous_forecasts_beat_the_regression_alone(kind):
    y, X, beta = regression_with_arma_errors(560, seed=21)
    model = exo_fed(kind, y[:500], X[:500])
    errs = [model.forecast_ahead(h, X[499 + h].tolist()) - y[499 + h] for h in range(1, 4)]
    # Error of the true regression line alone, whose residual is the ARMA error.
    plain = [2.0 + X[499 + h] @ beta - y[499 + h] for h in range(1, 4)]
    assert np.sqrt(np.mean(np.square(errs))) < 1.5 * np.sqrt(np.mean(np.square(plain))) + 0.3


@pytest.mark.parametrize("kind", EXOGENOUS_KINDS)
def test_exogenous_online_batch_and_pickle(kind):
    y, X, _ = regression_with_arma_errors(200, seed=4)
    batch = exo_fed(kind, y, X)
    online = getattr(forecasters, kind)()
    for i in range(200):
        online.update_model([float(y[i])], [X[i].tolist()])
    row = [0.3, 1.1]
    assert online.forecast_ahead(3, row) == batch.forecast_ahead(3, row)
    copy = pickle.loads(pickle.dumps(batch))
    assert copy.forecast_ahead(3, row) == batch.forecast_ahead(3, row)
    copy.update_model([1.0, 2.0], [[0.0, 0.0], [1.0, 1.0]])
    assert batch.forecast_ahead(3, row) == online.forecast_ahead(3, row)


@pytest.mark.parametrize(
    "options",
    [
        dict(),
        dict(disable_difference=True),
        dict(difference_all_data=False),
        dict(diff_eta=False),
        dict(diff_eta=0.01),
        dict(disable_difference=None, difference_all_data=None, diff_eta=None),
    ],
)
@pytest.mark.parametrize("kind", EXOGENOUS_KINDS)
def test_differencing_switches_on_an_integrated_regression(kind, options):
    # y = 3 x + random walk: in levels, the errors need one difference.
    rng = np.random.default_rng(9)
    x = rng.normal(size=(300, 1)).cumsum(axis=0) * 0.3 + rng.normal(size=(300, 1))
    y = 3.0 * x[:, 0] + rng.normal(size=300).cumsum() * 0.2
    model = exo_fed(kind, y, x, **options)
    f = model.forecast_ahead(1, [float(x[-1, 0]) + 1.0])
    assert math.isfinite(f)
    if not options.get("disable_difference") and options.get("difference_all_data", True) is not False and kind != "arimax_dmlr":
        assert abs(f - model.forecast_ahead(1, [float(x[-1, 0])]) - 3.0) < 0.3


@pytest.mark.parametrize("kind", EXOGENOUS_KINDS)
def test_exogenous_kinds_without_exogenous_columns(kind):
    y = arma_series(120, seed=2)
    model = getattr(forecasters, kind)()
    model.update_model([float(v) for v in y], [])
    assert model.is_initialized()
    values = [model.forecast_ahead(h, None) for h in (1, 5, 50)]
    assert all(math.isfinite(v) for v in values)
    assert abs(values[-1] - 5.0) < 1.0


@pytest.mark.parametrize("kind", EXOGENOUS_KINDS)
def test_exogenous_rows_of_the_wrong_width(kind):
    y, X, _ = regression_with_arma_errors(100)
    model = exo_fed(kind, y, X)
    with pytest.raises(ValueError, match="2"):
        model.forecast_ahead(1, [1.0])
    with pytest.raises(ValueError, match="2"):
        model.forecast_ahead(1, [1.0, 2.0, 3.0])
    with pytest.raises(ValueError):
        model.forecast_ahead(1, None)
    with pytest.raises(ValueError, match="2"):
        model.update_model([1.0], [[1.0, 2.0, 3.0]])
    with pytest.raises(ValueError):
        model.update_model([1.0], [])
    with pytest.raises(ValueError):
        model.update_model([1.0, 2.0], [[1.0, 2.0]])  # fewer rows than values
    with pytest.raises(ValueError):
        model.update_model([float("nan")], [[1.0, 2.0]])
    with pytest.raises(ValueError):
        model.forecast_ahead(1, [1.0, float("nan")])
    assert model.last_time_updated == 99


def test_exogenous_kind_needs_enough_rows():
    y, X, _ = regression_with_arma_errors(9)
    model = exo_fed("arimax", y, X)
    assert not model.is_initialized()
    with pytest.raises(RuntimeError, match="needs"):
        model.forecast_ahead(1, [0.0, 0.0])


@pytest.mark.parametrize("bad", [2.5, -0.1, "yes"])
def test_bad_diff_eta(bad):
    with pytest.raises((ValueError, TypeError)):
        forecasters.arimax(diff_eta=bad)


# ----------------------------------------------------------------------------- far forecasts

FAR_FORECAST = """
import resource, sys
import numpy as np
from velmora.deps.sesko import forecasters

kind = sys.argv[1]
t = np.arange(300, dtype=float)
y = 5 + 0.05 * t + np.sin(t / 3.0) + np.random.default_rng(0).normal(scale=0.1, size=300)
if kind == "arima":
    model = forecasters.arima(min_training_data=100)
    model.update_model(list(range(300)), y.tolist())
    row = None
else:
    x = np.column_stack([np.sin(t / 5.0), np.cos(t / 7.0)])
    model = forecasters.arimax_palr()
    model.update_model((y + x @ [2.0, -1.0]).tolist(), x.tolist())
    row = [0.5, 0.5]
model.forecast_ahead(10, row)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
far = model.forecast_ahead(10**7, row)
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(grown, np.isfinite(far))
"""


@pytest.mark.parametrize("kind", ["arima", "arimax_palr"])
def test_a_far_forecast_holds_no_value_per_step(kind):
    """forecast_ahead(k) gives one number: its memory does not grow with k (ten million
    steps held at once would be 80 MB)."""
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", FAR_FORECAST, kind], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    grown_kb, finite = done.stdout.split()
    assert finite == "True"
    assert int(grown_kb) < 8_000


def hourly_counts_with_temperature(n=300):
    counts = np.loadtxt(Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv", delimiter=",",
                        skiprows=1, usecols=1)[:n]
    return counts, 12 + 6 * np.sin(2 * np.pi * (np.arange(n) - 9) / 24)


@pytest.mark.parametrize("kind", EXOGENOUS_KINDS)
@pytest.mark.parametrize("options", [{}, {"difference_all_data": False}, {"disable_difference": True}])
def test_a_column_holding_one_value_over_the_fit_changes_no_forecast(kind, options):
    # A tariff of 20 in every row has no coefficient of its own (the constant, or the
    # differences, hold it): the forecasts for 20, 21 and 30 were 2,454, 2,381 and 1,727.
    y, temp = hourly_counts_with_temperature()
    model = getattr(forecasters, kind)(**options)
    model.update_model(y.tolist(), np.column_stack([temp, np.full(len(y), 20.0)]).tolist())
    alone = getattr(forecasters, kind)(**options)
    alone.update_model(y.tolist(), temp[:, None].tolist())
    for h in (1, 5):
        expected = alone.forecast_ahead(h, [temp[-1]])
        assert [model.forecast_ahead(h, [temp[-1], c]) for c in (20.0, 21.0, 30.0)] == [expected] * 3
    again = pickle.loads(pickle.dumps(model))
    assert again.forecast_ahead(1, [temp[-1], 30.0]) == alone.forecast_ahead(1, [temp[-1]])


def test_a_column_that_varies_after_the_fit_window_counts_from_the_next_fit():
    y, temp = hourly_counts_with_temperature()
    t = np.arange(len(y))
    flag = np.where(t < 220, 0.0, (t % 24 >= 18).astype(float))  # evenings flagged from hour 220 on
    model = forecasters.arimax()
    model.update_model(y[:200].tolist(), np.column_stack([temp, flag])[:200].tolist())
    assert model.forecast_ahead(1, [temp[200], 0.0]) == model.forecast_ahead(1, [temp[200], 1.0])
    model.update_model(y[200:].tolist(), np.column_stack([temp, flag])[200:].tolist())
    assert model.forecast_ahead(1, [temp[-1], 0.0]) != model.forecast_ahead(1, [temp[-1], 1.0])


def test_bytes_of_earlier_exogenous_models_go_on_giving_a_column_holding_one_value_a_coefficient():
    # An ARIMA state of version 5 (written before the rule) loads and refits as it did.
    y, temp = hourly_counts_with_temperature()
    rows = np.column_stack([temp, np.full(len(y), 20.0)])
    model = forecasters.arimax()
    model.update_model(y[:250].tolist(), rows[:250].tolist())
    data, layout = forecasters._byte_layout(model)
    version = [offset for offset, size, kind in layout if kind == "u"][1]
    assert data[version:version + 4] == (6).to_bytes(4, "little") and layout[-2][2] == "b"
    body = data[:version] + (5).to_bytes(4, "little") + data[version + 4:layout[-2][0]]  # without the last flag
    old = forecasters._restore(body + zlib.crc32(body).to_bytes(4, "little"))
    for m in (old, model):
        m.update_model(y[250:].tolist(), rows[250:].tolist())  # past the next refit
    assert math.isclose(old.forecast_ahead(1, [temp[-1], 20.0]), model.forecast_ahead(1, [temp[-1], 20.0]),
                        rel_tol=1e-6)
    assert abs(old.forecast_ahead(1, [temp[-1], 30.0]) - model.forecast_ahead(1, [temp[-1], 30.0])) > 100
