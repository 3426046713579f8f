"""The engine's Holt-Winters and BATS keep estimating as the data grow: a model started
on a short window and fed the rest forecasts about as well as one started on all of it,
and value-by-value, batch and pickled copies stay identical."""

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
