"""The engine's Holt-Winters and BATS keep estimating as the data grow: a model started
on a short window and fed the rest forecasts about as well as one started on all of it,
and value-by-value, batch and pickled copies stay identical; the season and trend they
choose do not lose clearly to seasonal naive where the season is plain."""

import pickle

import numpy as np
import pytest
import statsmodels.api as sm

from velmora.deps.sesko import forecasters


def smape(actual, forecast):
    actual, forecast = np.asarray(actual, float), np.asarray(forecast, float)
    return 100 * float(np.mean(2 * np.abs(forecast - actual) / (np.abs(actual) + np.abs(forecast))))


def co2():
    return sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().ffill().to_numpy(float)


def realcons():
    return sm.datasets.macrodata.load_pandas().data["realcons"].to_numpy(float)


def fed_one_by_one(model, y):
    for t, v in enumerate(y):
        model.update_model(t, float(v))
    return model


def ahead(model, h):
    return [model.forecast_ahead(k) for k in range(1, h + 1)]


def test_short_start_window_follows_the_series():
    y = realcons()
    train, test = y[:-8], y[-8:]
    model = fed_one_by_one(forecasters.hws(samples_per_season=4, initial_training_seasons=3,
                                           algorithm_type="additive"), train)
    forecast = ahead(model, 8)
    # A model locked on the first 12 quarters forecast about 3,900 here (sMAPE 81).
    assert abs(forecast[0] - train[-1]) < 0.02 * train[-1]
    assert smape(test, forecast) < 5.0


@pytest.mark.parametrize("make, shows", [
    (lambda: forecasters.hws(samples_per_season=12), "season 12"),
    (lambda: forecasters.bats(), "seasons [12"),
])
def test_default_start_finds_the_season_the_data_hold(make, shows):
    y = co2()[:490]
    train, test = y[:-24], y[-24:]
    model = fed_one_by_one(make(), train)
    assert shows in repr(model)
    naive = np.tile(train[-12:], 2)
    assert smape(test, ahead(model, 24)) < 0.8 * smape(test, naive)


def seasonal(n, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 40 + 0.1 * t + 6 * np.sin(2 * np.pi * t / 12) + rng.normal(scale=0.6, size=n)


@pytest.mark.parametrize("make", [
    lambda: forecasters.hws(samples_per_season=12),
    lambda: forecasters.hws(samples_per_season=6, initial_training_seasons=3, algorithm_type="multiplicative"),
    lambda: forecasters.hws(number_of_samples=20, trend="damped"),
    lambda: forecasters.bats(training_sample_size=30),
], ids=["hws", "hws-multiplicative", "hws-damped", "bats"])
def test_value_by_value_batch_and_pickled_copies_are_identical(make):
    y = seasonal(260)
    batch = make()
    batch.update_model(list(range(len(y))), y.tolist())
    online = make()
    copy = None
    for t, v in enumerate(y):
        online.update_model(t, float(v))
        if online.is_initialized() and t % 7 == 0:
            online.forecast_at(t + 1)  # fits on the way
        if t == 130:
            copy = pickle.loads(pickle.dumps(online))
    for t in range(131, len(y)):
        copy.update_model(t, float(y[t]))
    expected = ahead(batch, 30)
    assert ahead(online, 30) == expected
    assert ahead(copy, 30) == expected
    assert ahead(pickle.loads(pickle.dumps(batch)), 30) == expected
    assert repr(online) == repr(batch) == repr(copy)


def test_bats_drops_box_cox_once_a_value_is_not_positive():
    y = seasonal(200)
    model = forecasters.bats(training_sample_size=60)
    model.update_model(list(range(150)), y[:150].tolist())
    model.forecast_at(151)
    model.update_model(list(range(150, 200)), (y[150:] - 80.0).tolist())
    assert "no Box-Cox" in repr(model)
    assert np.isfinite(ahead(model, 12)).all()


def test_trend_choices_are_named_in_the_error_and_the_help():
    with pytest.raises(ValueError, match="'auto'.*'none', 'linear' or 'damped'"):
        forecasters.hws(samples_per_season=4, trend=True)
    doc = forecasters.hws.__doc__
    assert "trend: 'auto' (default" in doc and "'damped'" in doc
    assert "initial_training_seasons: seasons of observations before the first fit (default 2)" in doc
    for factory in ("arima", "bats", "auto", "arimax"):
        lines = [line for line in getattr(forecasters, factory).__doc__.splitlines() if line.startswith("  ")]
        assert lines and all("default" in line for line in lines), factory


# ----------------------------------------------------------------------------- season and trend choice


def half_hourly(days, seed, shape):
    """A daily cycle of half-hours whose days differ: a long summer day of solar output
    (nothing at night, an arch by day scaled by the day's weather), or an electricity
    load with morning and evening peaks."""
    rng = np.random.default_rng(seed)
    t = np.arange(48 * days + 1)
    day, slot = t // 48, t % 48
    if shape == "solar":
        rise = 7.0 + 0.4 * rng.standard_normal(days + 1)
        sets = 43.0 + 0.4 * rng.standard_normal(days + 1)
        frac = (slot - rise[day]) / (sets[day] - rise[day])
        arch = np.where((frac > 0) & (frac < 1), np.sin(np.pi * np.clip(frac, 0, 1)), 0.0)
        return 5.0 * arch * rng.uniform(0.5, 1.0, days + 1)[day] * np.exp(0.05 * rng.standard_normal(t.size))
    hour = slot / 2.0
    base = 1.0 + 0.6 * np.exp(-0.5 * ((hour - 8) / 1.5) ** 2) + 0.9 * np.exp(-0.5 * ((hour - 19) / 2.0) ** 2)
    return 100 * base * rng.uniform(0.9, 1.1, days + 1)[day] + rng.normal(scale=2.0, size=t.size)


def mae(actual, forecast):
    return float(np.mean(np.abs(np.asarray(forecast, float) - np.asarray(actual, float))))


@pytest.mark.parametrize("shape, seed", [("solar", 0), ("solar", 3), ("load", 1)])
def test_a_plain_daily_season_is_kept_and_does_not_lose_to_seasonal_naive(shape, seed):
    # Five days of half-hours: a level following the smooth day step by step has the
    # smaller one-step errors, and forecast a flat line (or a season of 2) here.
    y = half_hourly(5, seed, shape)
    train, test = y[:-48], y[-48:]
    model = fed_one_by_one(forecasters.hws(samples_per_season=48), train)
    assert "season 48" in repr(model)
    assert mae(test, ahead(model, 48)) < 1.1 * mae(test, train[-48:])


def growing_season(n, seed):
    # passengers-like: a trend and a season that grows with the level
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return (80 + 1.5 * t) * (1 + 0.25 * np.sin(2 * np.pi * t / 12 + 0.5)) * np.exp(rng.normal(scale=0.03, size=n))


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_additive_model_of_a_trending_seasonal_series_keeps_its_trend(seed):
    y = growing_season(144, seed)
    train, test = y[:-12], y[-12:]
    model = fed_one_by_one(forecasters.hws(samples_per_season=12), train)
    assert "trend none" not in repr(model)
    # without the trend (and started from the average season) it barely beat seasonal naive
    assert smape(test, ahead(model, 12)) < 0.65 * smape(test, train[-12:])


@pytest.mark.parametrize("seed", [0, 4, 6, 7, 14])
def test_season_selector_finds_the_day_of_half_hourly_data(seed):
    # Long days make a broad peak, which the autocorrelation's shrinking with the lag
    # moved to 47.
    rng = np.random.default_rng(seed)
    t = np.arange(241)
    day, slot = t // 48, t % 48
    rise, sets = 6 + 0.3 * rng.standard_normal(6), 44 + 0.3 * rng.standard_normal(6)
    frac = (slot - rise[day]) / (sets[day] - rise[day])
    y = np.where((frac > 0) & (frac < 1), np.sin(np.pi * np.clip(frac, 0, 1)), 0.0) * rng.uniform(0.6, 1.0, 6)[day]
    y = y * np.exp(0.03 * rng.standard_normal(t.size))
    assert forecasters.season_selector().get_multi_season_length(3, list(y)) == [48]


def level_then_flat(seed, n=120):
    # a strong season on a level that rises for five years and then stays
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    season = 2500 * np.array([-1.0, -0.4, 0.1, -0.1, 0.2, 0.1, 0.6, 0.7, 0.0, 0.3, 0.8, 1.6])
    return 25000 + np.minimum(t, 60) * 60.0 + season[t % 12] + rng.normal(scale=1500, size=n)


def mase(train, test, forecast, m):
    return float(np.mean(np.abs(np.asarray(forecast) - test)) / np.mean(np.abs(train[m:] - train[:-m])))


@pytest.mark.parametrize("seed", [6, 9, 19])
def test_a_trend_that_has_ended_is_not_forecast(seed):
    # The one-step errors (AICc) chose a linear trend, which forecast the rise of the first
    # years on: MASE 1.03 to 1.21.
    y = level_then_flat(seed)
    train, test = y[:-24], y[-24:]
    model = fed_one_by_one(forecasters.hws(samples_per_season=12), train)
    assert "season 12" in repr(model) and "trend linear" not in repr(model)
    assert mase(train, test, ahead(model, 24), 12) < 0.95


def test_a_long_history_is_fitted_on_a_bounded_window():
    # Trained on 20,000 values (a quarter of them the longest season searched), the model
    # fitted on all of them and kept all 31,000 values it was given; the fits now use the
    # last 10,000, and the older values are let go.
    n = 31000
    t = np.arange(n)
    y = 100 + 10 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(0).normal(size=n)
    model = forecasters.hws(samples_per_season=5000, initial_training_seasons=4)
    model.update_model(list(range(n)), y.tolist())
    assert "season 24" in repr(model)
    truth = 100 + 10 * np.sin(2 * np.pi * (n - 1 + np.arange(1, 25)) / 24)
    assert np.abs(np.array(ahead(model, 24)) - truth).max() < 3
    assert len(pickle.dumps(model)) < 8 * 20000


@pytest.mark.parametrize("n", [20_000, 80_000])
def test_bats_bytes_hold_the_window_its_next_fits_need_whatever_the_length(n):
    # The bytes held every value back to the window before the last structure checkpoint,
    # up to a quarter of the history (2 MB at 2 x 10^6 values, 13 MB at 10^7).
    t = np.arange(n)
    y = 100 + 10 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(1).normal(size=n)
    model = forecasters.bats()
    model.update_model(list(range(n)), y.tolist())
    expected = ahead(model, 24)
    data = pickle.dumps(model)
    assert len(data) < 8 * 2 * 1000 + 4000
    copy = pickle.loads(data)
    assert ahead(copy, 24) == expected
    more = 100 + 10 * np.sin(2 * np.pi * np.arange(n, n + 3000) / 24)
    for m in (model, copy):
        m.update_model(list(range(n, n + 3000)), more.tolist())
    assert ahead(copy, 24) == ahead(model, 24)


def test_bats_turning_non_positive_after_a_copy_matches_the_batch():
    # The first value that is not positive chooses the structure again on the window
    # before its checkpoint; a copy that kept only recent values does the same.
    y = seasonal(3000)
    y[2500:] -= 400.0
    batch = forecasters.bats()
    batch.update_model(list(range(len(y))), y.tolist())
    early = forecasters.bats()
    early.update_model(list(range(2400)), y[:2400].tolist())
    early = pickle.loads(pickle.dumps(early))
    early.update_model(list(range(2400, len(y))), y[2400:].tolist())
    assert "no Box-Cox" in repr(batch)
    assert repr(early) == repr(batch)
    assert ahead(early, 12) == ahead(batch, 12)
