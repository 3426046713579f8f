"""Time stamps of the engine models: the regular spacing they step by, gaps they span, and
datetimes taken as milliseconds since 1970 UTC."""

import datetime
import pickle

import numpy as np
import pandas as pd
import pytest

from velmora.deps.sesko import forecasters

DAY_MS = 86_400_000


def hourly(n, seed=0, period=24):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 50.0 + 0.02 * t + 10.0 * np.sin(2 * np.pi * t / period) + rng.normal(scale=0.3, size=n)


MODELS = {
    "hws": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=4),
    "arima": lambda: forecasters.arima(),
    "bats": lambda: forecasters.bats(training_sample_size=96),
    "auto": lambda: forecasters.auto(min_training_data=96),
}


# ----------------------------------------------------------------------------- gaps


def test_a_gap_does_not_shift_the_steps_of_a_trend():
    t = np.r_[0:40, 60:100]
    model = forecasters.arima(d=1)
    model.update_model(t.tolist(), (10 + 2.0 * t).tolist())
    assert model.average_interval == 1.0
    assert [model.forecast_at(k) for k in (100, 101, 102)] == pytest.approx([210, 212, 214], abs=0.01)


@pytest.mark.parametrize("kind", sorted(MODELS))
@pytest.mark.parametrize("gap", [(130, 135), (200, 211)])
def test_forecasts_after_a_gap_keep_the_season_in_phase(kind, gap):
    # Hours missing in the middle of a daily cycle: the rows after the gap are
    # later hours of the day, and the forecasts are for the hours asked for.
    n = 24 * 14
    y = hourly(n + 24, seed=3)
    times = np.r_[0 : gap[0], gap[1] : n]
    model = MODELS[kind]()
    model.update_model(times.tolist(), y[times].tolist())
    whole = MODELS[kind]()
    whole.update_model(list(range(n)), y[:n].tolist())
    assert model.average_interval == 1.0
    ahead = np.arange(n, n + 24)
    error = np.abs([model.forecast_at(int(t)) - y[t] for t in ahead]).mean()
    error_whole = np.abs([whole.forecast_at(int(t)) - y[t] for t in ahead]).mean()
    assert error < max(1.5 * error_whole, 1.0)


def test_daily_milliseconds_with_missing_days_step_by_a_day():
    days = np.r_[0:40, 60:100]
    model = forecasters.arima(d=1)
    model.update_model((1_700_000_000_000 + days * DAY_MS).tolist(), (10 + 2.0 * days).tolist())
    assert model.average_interval == DAY_MS
    last = model.last_time_updated
    assert [model.forecast_at(last + k * DAY_MS) for k in (1, 2, 3)] == pytest.approx([210, 212, 214], abs=0.01)


def test_the_regular_spacing_is_the_median_under_jitter_and_gaps():
    rng = np.random.default_rng(5)
    times = np.cumsum(rng.choice([9, 10, 10, 10, 11], size=300))
    times = np.delete(times, np.r_[50:80, 200:210])
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=4)
    model.update_model(times.tolist(), hourly(len(times)).tolist())
    assert model.average_interval == np.median(np.diff(times))


def test_a_time_between_two_steps_gives_the_nearer_step():
    model = forecasters.arima(d=1)
    model.update_model(list(range(0, 400, 10)), [3.0 * k for k in range(40)])
    last = model.last_time_updated
    one, two = model.forecast_at(last + 10), model.forecast_at(last + 20)
    assert one != two
    assert model.forecast_at(last + 14) == one
    assert model.forecast_at(last + 15) == two  # half way: the later step
    assert model.forecast_at(last + 16) == two


def test_online_and_batch_updates_span_gaps_alike():
    times = np.r_[0:100, 103:150, 160:200]
    y = hourly(200)[times]
    batch = MODELS["hws"]()
    batch.update_model(times.tolist(), y.tolist())
    online = MODELS["hws"]()
    for t, v in zip(times.tolist(), y.tolist()):
        online.update_model(t, v)
    assert pickle.dumps(online) == pickle.dumps(batch)


def test_the_spacings_survive_pickling():
    times = np.r_[0:100, 110:130]
    model = MODELS["arima"]()
    model.update_model(times.tolist(), hourly(130)[times].tolist())
    copy = pickle.loads(pickle.dumps(model))
    assert copy.average_interval == model.average_interval == 1.0
    copy.update_model(140, 55.0)
    model.update_model(140, 55.0)
    assert copy.forecast_at(141) == model.forecast_at(141)


@pytest.mark.parametrize("one_by_one", [False, True])
def test_a_gap_too_large_to_span_is_refused_and_leaves_the_model_unchanged(one_by_one):
    model = MODELS["arima"]()
    model.update_model(list(range(100)), hourly(100).tolist())
    before = pickle.dumps(model)
    times, values = [100, 101, 5_000_000], [50.0, 51.0, 52.0]
    with pytest.raises(ValueError, match="gap of more than"):
        if one_by_one:
            for t, v in zip(times, values):
                model.update_model(t, v)
        else:
            model.update_model(times, values)
    if not one_by_one:
        assert pickle.dumps(model) == before


# ----------------------------------------------------------------------------- datetimes


STAMPS = pd.date_range("2024-03-30", periods=120, freq="h")
MS = (STAMPS.asi8 // 10**6).tolist()


@pytest.mark.parametrize(
    "times",
    [
        pytest.param(STAMPS.values, id="datetime64[ns]"),
        pytest.param(STAMPS.values.astype("datetime64[s]"), id="datetime64[s]"),
        pytest.param(STAMPS, id="DatetimeIndex"),
        pytest.param(pd.Series(STAMPS.tz_localize("UTC").tz_convert("Europe/Berlin")), id="tz-aware Series"),
        pytest.param([d.to_pydatetime() for d in STAMPS], id="datetime list"),
    ],
)
def test_datetimes_are_milliseconds_since_1970_utc(times):
    y = hourly(120).tolist()
    expected = MODELS["hws"]()
    expected.update_model(MS, y)
    model = MODELS["hws"]()
    model.update_model(times, y)
    assert model.last_time_updated == MS[-1]
    assert pickle.dumps(model) == pickle.dumps(expected)


def test_datetime_scalars_in_every_entry_point():
    y = hourly(121)
    model = MODELS["hws"]()
    for stamp, value in zip(STAMPS, y):
        model.update_model(np.datetime64(stamp), float(value))
    assert model.last_time_updated == MS[-1]
    model.update_model(datetime.datetime(2024, 4, 4, tzinfo=datetime.timezone.utc), float(y[120]))
    assert model.last_time_updated == MS[-1] + 3_600_000
    after = pd.Timestamp("2024-04-04 03:00", tz="UTC")
    assert model.forecast_at(after) == model.forecast_at(np.datetime64("2024-04-04T03:00")) == model.forecast_at(
        after.value // 10**6
    )


@pytest.mark.parametrize(
    "times, error, text",
    [
        (np.array(["2024-01-01", "NaT"], dtype="datetime64[ns]"), ValueError, "NaT; entry 1"),
        (["2024-01-01", "2024-01-02"], TypeError, "whole numbers, or datetimes"),
        ([pd.Timestamp("2024-01-01"), "x"], TypeError, "got 'x' among datetimes"),
    ],
)
def test_times_that_are_neither_numbers_nor_datetimes_are_refused(times, error, text):
    model = MODELS["hws"]()
    with pytest.raises(error, match=text):
        model.update_model(times, [1.0, 2.0])
    assert model.last_time_updated == -1


def test_a_text_time_is_refused_by_forecast_at_and_update_model():
    model = MODELS["hws"]()
    model.update_model(MS, hourly(120).tolist())
    with pytest.raises(TypeError, match="whole numbers, or datetimes"):
        model.update_model("2024-05-01", 1.0)
    for time in ("2024-05-01", np.array([MS[-1], MS[-1] + 1])):
        with pytest.raises(TypeError, match="one time, a number or a datetime"):
            model.forecast_at(time)


@pytest.mark.parametrize("as_input", [lambda f: f, lambda f: f.to_numpy()], ids=["frame", "object array"])
def test_the_pointwise_detector_takes_a_datetime_time_column(as_input):
    from velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad import PointwiseBoundedAnomalyDetector

    y = hourly(120)
    y[110] += 25.0
    dated = pd.DataFrame({"t": STAMPS, "y": y})
    numbered = np.column_stack([np.array(MS, dtype=float), y])
    settings = dict(ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[1])
    detector = PointwiseBoundedAnomalyDetector(**settings).fit(as_input(dated.iloc[:100]))
    reference = PointwiseBoundedAnomalyDetector(**settings).fit(numbered[:100])
    labels = detector.predict(as_input(dated.iloc[100:]))
    assert labels.tolist() == reference.predict(numbered[100:]).tolist()
    assert labels[10] == -1
