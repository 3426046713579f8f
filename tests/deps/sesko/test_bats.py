"""BATS in the native engine: Box-Cox, ARMA errors, damped trend, several seasons."""

import math
import re
import pickle

import numpy as np
import pytest

from velmora.deps.sesko import forecasters


def seasonal_series(n, kind="additive", seed=2, noise=0.5):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    if kind == "additive":
        y = 50 + 0.2 * t + 8 * np.sin(2 * np.pi * t / 12)
    else:  # multiplicative: the season grows with the level
        y = (50 + 0.5 * t) * (1 + 0.2 * np.sin(2 * np.pi * t / 12))
    return y + rng.normal(scale=noise, size=n), y


def truth_at(kind, t):
    if kind == "additive":
        return 50 + 0.2 * t + 8 * np.sin(2 * np.pi * t / 12)
    return (50 + 0.5 * t) * (1 + 0.2 * np.sin(2 * np.pi * t / 12))


@pytest.mark.parametrize("kind, box_cox, tolerance", [("additive", None, 1.0), ("multiplicative", None, 4.0),
                                                      ("multiplicative", True, 4.0), ("additive", False, 1.0)])
def test_trend_and_season_forecast_within_tolerance(kind, box_cox, tolerance, feed):
    y, _ = seasonal_series(240, kind)
    model = feed(forecasters.bats(training_sample_size=240, box_cox_transform=box_cox), y)
    assert model.is_initialized()
    errors = [model.forecast_at(239 + h) - truth_at(kind, 239 + h) for h in range(1, 25)]
    assert np.mean(np.abs(errors)) < tolerance
    assert "seasons [12]" in repr(model)


def test_online_updates_match_a_batch_fit(feed):
    y, _ = seasonal_series(200)
    batch = feed(forecasters.bats(training_sample_size=120), y)
    online = forecasters.bats(training_sample_size=120)
    for t, v in enumerate(y):
        online.update_model(t, float(v))
        if online.is_initialized() and t % 13 == 0:
            online.forecast_at(t + 1)
    for h in (0, 1, 5, 30):
        assert online.forecast_at(199 + h) == batch.forecast_at(199 + h)


def test_pickled_copy_forecasts_identically_and_is_independent(feed):
    y, _ = seasonal_series(150)
    model = feed(forecasters.bats(training_sample_size=100), y)
    copy = pickle.loads(pickle.dumps(model))
    assert [copy.forecast_at(149 + h) for h in range(8)] == [model.forecast_at(149 + h) for h in range(8)]
    before = model.forecast_at(155)
    for t in range(150, 160):
        copy.update_model(t, 500.0)
    assert model.forecast_at(155) == before != copy.forecast_at(165)


def test_training_sample_size_decides_initialisation():
    model = forecasters.bats(training_sample_size=0)  # the engine chooses
    y, _ = seasonal_series(60)
    for t in range(23):
        model.update_model(t, float(y[t]))
    assert not model.is_initialized()
    with pytest.raises(RuntimeError, match="needs 24"):
        model.forecast_at(23)
    model.update_model(23, float(y[23]))
    assert model.is_initialized()


@pytest.mark.parametrize("bad", [0.0, -1.5])
def test_box_cox_refuses_values_that_are_not_positive(bad, feed):
    model = forecasters.bats(training_sample_size=30, box_cox_transform=True)
    with pytest.raises(ValueError, match="positive"):
        model.update_model(0, bad)
    y, _ = seasonal_series(40, "multiplicative")
    feed(model, y)
    before = model.forecast_at(41)
    with pytest.raises(ValueError, match="positive"):
        model.update_model(40, bad)
    assert model.last_time_updated == 39 and model.forecast_at(41) == before


def test_series_with_negative_values_fits_without_box_cox(feed):
    y, _ = seasonal_series(120)
    model = feed(forecasters.bats(training_sample_size=120), y - 80.0)
    assert "no Box-Cox" in repr(model)
    assert math.isfinite(model.forecast_at(130))


@pytest.mark.parametrize(
    "y",
    [np.full(40, 7.0), np.r_[np.ones(39), 1e9], np.exp(np.arange(40) / 2.0), np.array([1.0, 2.0, 3.0, 4.0])],
    ids=["constant", "jump", "explosive", "four-values"],
)
def test_forecasts_stay_finite(y, feed):
    model = feed(forecasters.bats(training_sample_size=len(y)), y)
    assert all(math.isfinite(model.forecast_at(len(y) - 1 + h)) for h in (0, 1, 10, 1000))


def test_nan_is_refused():
    model = forecasters.bats(training_sample_size=10)
    with pytest.raises(ValueError):
        model.update_model(0, float("nan"))
    assert model.last_time_updated == -1


def test_box_cox_near_zero_lambda_keeps_the_level(feed):
    # The estimate reaches a Box-Cox lambda of about 1e-16 here; the back-transform must
    # still return values of the series' level.
    t = np.arange(100.0)
    for y in (np.log(32 + np.cos(t / 3.0)), 30 + np.cos(t / 3.0)):
        model = feed(forecasters.bats(training_sample_size=100), y)
        ahead = [model.forecast_ahead(k) for k in (1, 2, 3)]
        spread = y.max() - y.min()
        assert all(y.min() - spread / 2 <= a <= y.max() + spread / 2 for a in ahead)


def daily_temperatures(seed, n=800):
    """Hourly temperatures: a daily swing whose size changes from day to day, over a level
    that wanders from day to day, with a little noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    days = n // 24 + 2
    swing = np.repeat(4 + np.cumsum(rng.normal(scale=0.4, size=days)).clip(-3, 3), 24)[:n]
    level = np.interp(t, np.arange(days) * 24, 17 + np.cumsum(rng.normal(scale=0.5, size=days)).clip(-4, 4))
    return (level + swing * np.sin(2 * np.pi * (t - 8) / 24) + 0.3 * np.sin(4 * np.pi * t / 24)
            + rng.normal(scale=0.1, size=n))


def forecasts(model, h):
    return np.array([model.forecast_ahead(k) for k in range(1, h + 1)])


@pytest.mark.parametrize("seed", [7, 15, 29])
def test_a_strong_daily_season_is_kept(seed, feed):
    """On smooth hourly temperatures (lag-24 autocorrelation near 1) AIC, which weighs
    one-step errors, chose a trend with ARMA errors and no season: it followed the daily
    curve step by step and forecast a drift (several times the error of the same hour the
    day before).  The seasons are now judged by forecasts of held-back days."""
    y = daily_temperatures(seed)
    train, test = y[:-48], y[-48:]
    model = feed(forecasters.bats(), train)
    assert "seasons [24" in repr(model)
    naive = np.abs(test - np.concatenate([train[-24:], train[-24:]])).mean()
    f = forecasts(model, 48)
    assert np.abs(test - f).mean() < 4 * naive, repr(model)
    width = train.max() - train.min()
    assert train.min() - width / 2 < f.min() and f.max() < train.max() + width / 2


@pytest.mark.parametrize("seed", [1, 5, 13])
def test_a_season_given_is_kept_unless_forecasts_are_better_without_it(seed, feed, weak_daily_season):
    y = weak_daily_season(seed)
    assert "seasons [])" in repr(feed(forecasters.bats(), y))
    given = feed(forecasters.bats(samples_per_season=24), y)
    assert "seasons [24" in repr(given)
    # a copy keeps the season it was given, and so chooses the same again as the data grow
    copy = pickle.loads(pickle.dumps(given))
    more = weak_daily_season(seed, 600)[480:]
    for t, v in enumerate(more, start=480):
        given.update_model(t, float(v))
        copy.update_model(t, float(v))
    assert repr(copy) == repr(given) and "seasons [24" in repr(given)
    assert copy.forecast_ahead(5) == given.forecast_ahead(5)


@pytest.mark.parametrize("given, seed", [(17, 0), (17, 2), (5, 0)])
def test_a_season_given_is_left_out_where_it_forecasts_worse(given, seed, feed):
    # a clear season of 12 in noise: the season given beside it forecasts the held-back
    # values worse (the one found is kept)
    rng = np.random.default_rng(seed)
    t = np.arange(480)
    y = 30 + 6 * np.sin(2 * np.pi * t / 12) + rng.normal(scale=1.5, size=480)
    assert "seasons [12])" in repr(feed(forecasters.bats(samples_per_season=given), y))


@pytest.mark.parametrize("value, text", [(0, "at least 1"), (-24, "at least 1"), (2.5, "samples_per_season"),
                                         ("24", "samples_per_season")])
def test_the_season_given_must_be_a_count(value, text):
    with pytest.raises(ValueError, match=text):
        forecasters.bats(samples_per_season=value)


def test_a_season_of_one_is_none_given(feed, weak_daily_season):
    y = weak_daily_season(9)
    assert repr(feed(forecasters.bats(samples_per_season=1), y)) == repr(feed(forecasters.bats(), y))


# ------------------------------------------------------------------ plainly daily hourly series
def weekday_counts(seed, n=748):
    """Hourly counts of traffic: nights of 20 to 50, weekdays with a morning and an evening
    rush up to about 4,900, weekends with one broad late day."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    hour, day = (t + rng.integers(24)) % 24, t // 24
    weekend = (day + rng.integers(7)) % 7 >= 5
    bump = lambda centre, width: np.exp(-0.5 * ((hour - centre) / width) ** 2)
    work = rng.uniform(0.6, 0.9) * bump(rng.uniform(7, 9), 1.0) + bump(rng.uniform(16, 18), 1.5) + 0.5 * bump(12.5, 3)
    free = rng.uniform(0.8, 1.1) * bump(rng.uniform(13, 16), rng.uniform(3.5, 5))
    shape = np.where(weekend, free, work) / work.max()
    size = np.exp(rng.normal(scale=0.1, size=day[-1] + 1))[day]
    return rng.poisson(rng.uniform(20, 50) + rng.uniform(3500, 4900) * shape * size).astype(float)


def quiet_weekends(seed, n=1008):
    """Hourly counts of 24 to about 950: one busy stretch a day, weekends at a fifth to
    three fifths of the weekdays."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    hour, day = (t + rng.integers(24)) % 24, t // 24
    weekday = (day + rng.integers(7)) % 7
    shape = np.exp(-0.5 * ((hour - rng.uniform(11, 15)) / rng.uniform(2.5, 4.5)) ** 2)
    week = np.where(weekday >= 5, rng.uniform(0.2, 0.6), 1.0) * np.where(weekday == 4, rng.uniform(0.8, 1.0), 1.0)
    size = np.exp(rng.normal(scale=0.15, size=day[-1] + 1))[day]
    return rng.poisson(rng.uniform(20, 30) + rng.uniform(600, 920) * shape * week * size).astype(float)


def settling_days(seed, before, n=748):
    """Hourly values whose last one to two weeks repeat one daily shape almost exactly
    (about 340 at night, 570 by day) after a rougher stretch: "other level", the same day
    at 1.5 to 3 times the size with quieter weekends, or "ramp", a day growing up to it."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    hour = (t + rng.integers(24)) % 24
    shape = np.clip(1.3 * (0.5 + 0.5 * np.sin(2 * np.pi * hour / 24 + rng.uniform(0, 6))) - 0.15, 0, 1)
    day = rng.uniform(320, 360) + rng.uniform(190, 250) * shape
    settle = n - rng.integers(150, 350)
    if before == "other level":
        rough = day * rng.uniform(1.5, 3) * np.where((t // 24) % 7 >= 5, 0.6, 1.0) + rng.normal(scale=30, size=n)
    else:
        rough = day * np.clip(t / settle, 0.05, 1) + rng.normal(scale=15, size=n)
    return np.round(np.maximum(np.where(t >= settle, day + rng.normal(size=n), rough), 0), 1)


def busy_days(seed, n=748):
    """Hourly counts: nights of 20 to 50, one or two humps a day whose size changes from day
    to day (quieter weekends, two all but quiet days) up to about 4,900."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    hour, day = t % 24, t // 24
    shape = np.exp(-0.5 * ((hour - rng.uniform(9, 17)) / rng.uniform(1.0, 5.0)) ** 2)
    shape += rng.uniform(0, 1.0) * np.exp(-0.5 * ((hour - rng.uniform(7, 19)) / rng.uniform(0.8, 2.0)) ** 2)
    size = np.exp(rng.normal(scale=rng.uniform(0.05, 0.6), size=day[-1] + 1))
    size *= np.where((np.arange(day[-1] + 1) + rng.integers(7)) % 7 >= 5, rng.uniform(0.05, 1.0), 1.0)
    size[rng.integers(day[-1], size=2)] *= rng.uniform(0.0, 0.2, 2)
    rate = rng.uniform(20, 50, n) + rng.uniform(1000, 4850) * shape / shape.max() * (size / size.max())[day]
    return rng.poisson(rate).astype(float)


DAILY_SHAPES = {"weekday counts": weekday_counts, "busy days": busy_days, "quiet weekends": quiet_weekends,
                "settling, other level": lambda s: settling_days(s, "other level"),
                "settling, ramp": lambda s: settling_days(s, "ramp")}


def as_cadence_starts(y):
    """bats on ln(v + 2) of every value, started on all of them and told of the logarithms
    (as CadenceModel starts it); its forecasts of v."""
    model = forecasters.bats(training_sample_size=len(y), log_offset=2.0)
    model.update_model(list(range(len(y))), list(np.log(y + 2.0)))
    return model, np.exp(forecasts(model, 48)) - 2.0


def on_defaults(y):
    model = forecasters.bats()
    model.update_model(list(range(len(y))), [float(v) for v in y])
    return model, forecasts(model, 48)


@pytest.mark.parametrize("start", [as_cadence_starts, on_defaults], ids=["logged, started on all", "defaults"])
@pytest.mark.parametrize("shape, seed", [("weekday counts", 0), ("weekday counts", 7), ("weekday counts", 11),
                                         ("quiet weekends", 3), ("quiet weekends", 8), ("settling, other level", 4),
                                         ("settling, ramp", 3), ("settling, ramp", 11), ("busy days", 17),
                                         ("busy days", 34), ("busy days", 37)])
def test_plainly_daily_hourly_series_keep_their_day(shape, seed, start):
    """Where the day repeats plainly, the forecast catches most of its rise and fall.  Before,
    such series ended flat or with a season of 23 or 25: the correlation's broad peak was
    tilted off 24 by a level that moved (the series repeats best at 24), a week of quiet
    weekends hid in the logarithms of counts (though the series repeats half as far off at
    168 as at 144 or 192), and a Box-Cox forecast below its range on a quiet night made a
    daily season's held-back error infinite, so that it went after no season at all."""
    y = DAILY_SHAPES[shape](seed)
    train, test = y[:-48], y[-48:]
    model, f = start(train)
    assert re.search(r"seasons \[(\d+, )?24\b", repr(model)), repr(model)
    flat = np.abs(test - train[-24:].mean()).mean()
    assert np.abs(test - f).mean() < 0.3 * flat, repr(model)
