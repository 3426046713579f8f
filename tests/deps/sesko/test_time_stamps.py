"""Time stamps of the engine models: the regular spacing they step by, gaps they span, and
datetimes taken as milliseconds since 1970 UTC."""

import datetime
import pickle
import zoneinfo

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
MS = (STAMPS.as_unit("ms").asi8).tolist()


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
    if isinstance(times, pd.Series):  # the same instants; the model keeps their zone's clock besides
        assert model.time_zone == "Europe/Berlin" and model.time_ahead(30) == expected.time_ahead(30)
        assert [model.forecast_ahead(k) for k in (1, 24)] == [expected.forecast_ahead(k) for k in (1, 24)]
    else:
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


# ----------------------------------------------------------------------------- calendars


def seasonal(n, period=12, seed=1):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 100.0 + 0.3 * t + 10.0 * np.sin(2 * np.pi * t / period) + rng.normal(scale=0.5, size=n)


CALENDARS = [
    pytest.param(pd.date_range("2000-01-01", periods=120, freq="MS"), id="month starts"),
    pytest.param(pd.date_range("2000-01-31", periods=120, freq="ME"), id="month ends"),
    pytest.param(pd.date_range("2003-02-15", periods=120, freq=pd.DateOffset(months=1)), id="15th of each month"),
    pytest.param(pd.date_range("2000-01-31", periods=120, freq="BME"), id="last business days"),
    pytest.param(pd.date_range("1990-01-01", periods=60, freq="QS-JAN"), id="quarter starts"),
    pytest.param(pd.date_range("1990-03-31", periods=60, freq="QE-DEC"), id="quarter ends"),
    pytest.param(pd.date_range("1900-12-31", periods=40, freq="YE"), id="year ends"),
    pytest.param(pd.bdate_range("2021-03-01", periods=300), id="business days"),
    pytest.param(pd.date_range("2021-03-01 09:30", periods=300, freq="B"), id="business days at 09:30"),
    pytest.param(
        pd.bdate_range("2021-01-04", periods=300).tz_localize("Europe/Berlin"), id="business days, local midnight"
    ),
    pytest.param(
        pd.date_range("2021-03-01 16:00", periods=300, freq="B").tz_localize("America/New_York"),
        id="business days, 16:00 in New York",
    ),
    pytest.param(pd.date_range("2021-03-07", periods=150, freq="W-SUN"), id="weeks"),
]


@pytest.mark.parametrize("stamps", CALENDARS)
def test_forecast_at_a_calendar_date_is_the_forecast_for_its_step(stamps):
    # The k-th date of the series' calendar after the last one is k steps ahead, however
    # long its months are and whatever weekends lie between.
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=2)
    model.update_model(stamps, seasonal(len(stamps)).tolist())
    future = pd.date_range(stamps[-1], periods=121, freq=pd.infer_freq(stamps) or stamps.freq)[1:]
    ahead = [model.forecast_ahead(k) for k in range(1, 121)]
    assert np.ptp(ahead) > 10  # the season is learnt: the steps differ
    assert [model.forecast_at(d) for d in future] == ahead
    # a date between two steps gives the nearer one
    assert model.forecast_at(stamps[-1] + (future[0] - stamps[-1]) * 0.4) == model.forecast_at(stamps[-1])
    assert model.forecast_at(future[9] + (future[10] - future[9]) * 0.4) == ahead[9]


@pytest.mark.parametrize(
    "stamps, missing",
    [
        pytest.param(pd.date_range("2000-01-01", periods=120, freq="MS"), [30, 31, 70], id="months"),
        pytest.param(pd.date_range("1990-03-31", periods=80, freq="QE-DEC"), [40], id="quarters"),
        pytest.param(pd.bdate_range("2021-03-01", periods=300), [44, 120, 121, 122], id="business days"),
    ],
)
def test_a_missing_calendar_step_is_one_gap_and_a_weekend_none(stamps, missing):
    # A straight line through the rows kept: each missing date is one step, so the line
    # goes on exactly where it would have, on the calendar's own dates.
    kept = np.delete(np.arange(len(stamps)), missing)
    model = forecasters.arima(d=1)
    model.update_model(stamps[kept], (10 + 2.0 * kept).tolist())
    future = pd.date_range(stamps[-1], periods=121, freq=stamps.freq)[1:]
    n = len(stamps)
    assert [model.forecast_at(d) for d in future] == pytest.approx(10 + 2.0 * np.arange(n, n + 120), abs=0.01)


def test_business_days_forecast_as_the_same_rows_numbered():
    # Weekends are no gaps: the model learns the rows it is given, nothing filled between.
    stamps = pd.bdate_range("2021-03-01", periods=300)
    y = seasonal(300, period=5)
    dated, numbered = forecasters.arima(), forecasters.arima()
    dated.update_model(stamps, y.tolist())
    numbered.update_model(list(range(300)), y.tolist())
    assert [dated.forecast_ahead(k) for k in range(1, 11)] == [numbered.forecast_ahead(k) for k in range(1, 11)]


@pytest.mark.parametrize("stamps", [CALENDARS[0], CALENDARS[7]])
def test_calendars_are_found_alike_online_in_batches_and_after_pickling(stamps):
    y = seasonal(len(stamps)).tolist()
    batch = forecasters.hws(samples_per_season=12)
    batch.update_model(stamps[:-10], y[:-10])
    online = forecasters.hws(samples_per_season=12)
    for t, v in zip(stamps[:-10], y[:-10]):
        online.update_model(t, v)
    assert pickle.dumps(online) == pickle.dumps(batch)
    copy = pickle.loads(pickle.dumps(batch))
    for m in (copy, batch):
        m.update_model(stamps[-10:], y[-10:])
    assert copy.forecast_at(stamps[-1] + 40 * stamps.freq) == batch.forecast_at(stamps[-1] + 40 * stamps.freq)


@pytest.mark.parametrize(
    "stamps",
    [
        pytest.param(pd.date_range("2024-01-01", periods=200, freq="D"), id="days"),
        pytest.param(pd.date_range("2024-01-01", periods=200, freq="h"), id="hours"),
        pytest.param(pd.DatetimeIndex(["2024-01-01", "2024-01-15", "2024-02-01"] * 1)
                     .append(pd.date_range("2024-03-01", periods=50, freq="SMS")), id="half months"),
        pytest.param(pd.to_datetime(1_700_000_000_000 + np.cumsum(np.random.default_rng(2).integers(1, 5, 200))
                                    * 86_400_000, unit="ms"), id="irregular days"),
    ],
)
def test_time_stamps_on_no_calendar_step_by_their_median_spacing(stamps):
    model = forecasters.arima(d=1)
    model.update_model(stamps, (10 + 2.0 * np.arange(len(stamps))).tolist())
    step = model.average_interval
    assert step == np.median(np.diff(stamps.as_unit("ms").asi8))
    last = model.last_time_updated
    assert [model.forecast_at(last + k * step) for k in (1, 5, 40)] == [model.forecast_ahead(k) for k in (1, 5, 40)]


def format_2_bytes(model):
    """The model's bytes as an engine without calendars wrote them."""
    data = model.__reduce__()[1][0]
    assert int.from_bytes(data[4:8], "little") == 6
    at = 8
    at += 8 + int.from_bytes(data[at : at + 8], "little")  # kind
    at += 32  # first, last, count, last value
    at += 8 + 16 * int.from_bytes(data[at : at + 8], "little")  # spacings
    assert data[at + 132] == 0  # no time zone
    # nor the range of the values given (17 bytes after it), nor did it end the bytes with
    # their checksum
    return data[:4] + (2).to_bytes(4, "little") + data[8:at] + data[at + 150 : -4]


def test_a_model_stored_before_calendars_steps_as_it_did():
    months = pd.date_range("2000-01-01", periods=120, freq="MS")
    model = forecasters.hws(samples_per_season=12)
    model.update_model(months, seasonal(120).tolist())
    old = forecasters._restore(format_2_bytes(model))
    assert old.forecast_ahead(5) == model.forecast_ahead(5)
    # the median spacing of 31 days, as before
    assert old.forecast_at(old.last_time_updated + 29 * 31 * 86_400_000) == old.forecast_ahead(29)
    assert old.forecast_at(pd.Timestamp("2012-06-01")) != model.forecast_at(pd.Timestamp("2012-06-01"))
    # and keeps its own bytes through a pickle
    again = pickle.loads(pickle.dumps(old))
    assert again.forecast_at(pd.Timestamp("2012-06-01")) == old.forecast_at(pd.Timestamp("2012-06-01"))


def test_time_ahead_is_refused_where_it_has_no_answer():
    with pytest.raises(RuntimeError, match="no time stamps yet"):
        forecasters.arima().time_ahead(1)
    with pytest.raises(ValueError, match="observation counts"):
        forecasters.arimax().time_ahead(1)
    years = forecasters.arima(d=1)
    years.update_model(pd.date_range("1900-12-31", periods=40, freq="YE"), list(range(40)))
    with pytest.raises(ValueError, match="too far ahead"):
        years.time_ahead(10**8)
    with pytest.raises(ValueError, match="0 <= steps"):
        years.time_ahead(-1)
    assert pd.Timestamp(years.time_ahead(0), unit="ms") == pd.Timestamp("1939-12-31")
    assert pd.Timestamp(years.time_ahead(61), unit="ms") == pd.Timestamp("2000-12-31")


def test_a_time_stamp_off_the_calendar_ends_it():
    days = pd.bdate_range("2024-01-01", periods=100)
    model = forecasters.arima(d=1)
    model.update_model(days, np.arange(100.0).tolist())
    assert pd.Timestamp(model.time_ahead(1), unit="ms") == pd.Timestamp("2024-05-20")  # Friday, then Monday
    model.update_model(days[-1] + pd.Timedelta(days=1), 100.0)  # a Saturday
    assert pd.Timestamp(model.time_ahead(1), unit="ms") == pd.Timestamp("2024-05-19")
    assert model.forecast_at(pd.Timestamp("2024-05-20")) == model.forecast_ahead(2)


# ----------------------------------------------------------------------------- time zones


def local(ms, zone):
    return pd.Timestamp(ms, unit="ms", tz="UTC").tz_convert(zone)


ZONED = [
    pytest.param("Europe/Berlin", "D", "2024-03-30", id="days, Berlin"),
    pytest.param("Europe/Berlin", "W-SUN", "2024-03-24", id="weeks, Berlin"),
    pytest.param("America/New_York", "2D", "2024-03-09", id="every other day, New York"),
    pytest.param("Australia/Sydney", "D", "2024-04-06", id="days, Sydney"),  # its clocks go back in April
    pytest.param("America/New_York", "D", "2024-03-09 09:30", id="days at 09:30, New York"),
    pytest.param("Europe/Berlin", "MS", "2024-03-01", id="month starts, Berlin"),
]


@pytest.mark.parametrize("name, freq, end", ZONED)
@pytest.mark.parametrize("make_zone", [zoneinfo.ZoneInfo, str], ids=["zoneinfo", "name"])
def test_zoned_stamps_step_by_the_local_calendar(name, freq, end, make_zone):
    # Stamps at one local time of day keep it across daylight-saving changes, as pandas
    # steps them, and forecast_at a date is the forecast of its step.
    zone = make_zone(name)
    stamps = pd.date_range(end=end, periods=120, freq=freq, tz=zone)
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=2)
    model.update_model(stamps, seasonal(len(stamps)).tolist())
    assert model.time_zone == name
    future = pd.date_range(stamps[-1], periods=151, freq=freq, tz=zone)[1:]  # up to 2036 at most: pytz's tables
    assert [local(model.time_ahead(k), zone) for k in range(1, 151)] == list(future)
    assert [model.forecast_at(d) for d in future] == [model.forecast_ahead(k) for k in range(1, 151)]
    # a pickle keeps the zone
    copy = pickle.loads(pickle.dumps(model))
    assert copy.time_zone == name and copy.time_ahead(150) == model.time_ahead(150)
    assert copy.forecast_at(future[40]) == model.forecast_ahead(41)


def test_midnight_in_berlin_after_the_spring_change():
    stamps = pd.date_range(end="2024-03-30", periods=60, freq="D", tz="Europe/Berlin")
    model = forecasters.arima(d=1)
    model.update_model(stamps, np.arange(60.0).tolist())
    assert local(model.time_ahead(2), "Europe/Berlin") == pd.Timestamp("2024-04-01 00:00", tz="Europe/Berlin")
    assert model.forecast_at(pd.Timestamp("2024-04-01", tz="Europe/Berlin")) == model.forecast_ahead(2)
    assert model.time_ahead(2) - model.time_ahead(1) == 23 * 3_600_000
    # centuries on, the zone's rule still changes the clocks (zoneinfo dates them alike)
    summer = (pd.Timestamp("2124-07-01") - pd.Timestamp("2024-03-30")).days
    far = local(model.time_ahead(summer), zoneinfo.ZoneInfo("Europe/Berlin"))
    assert far == pd.Timestamp("2124-07-01 00:00", tz=zoneinfo.ZoneInfo("Europe/Berlin"))
    assert far.utcoffset() == datetime.timedelta(hours=2)


@pytest.mark.parametrize("stamps", [
    pytest.param(pd.date_range(end="2024-03-31 12:00", periods=200, freq="h", tz="Europe/Berlin"), id="hours"),
    pytest.param(pd.date_range(end="2024-10-27 12:00", periods=200, freq="15min", tz="Europe/Berlin"), id="15 min"),
])
def test_zoned_hours_and_finer_keep_elapsed_time(stamps):
    model = forecasters.arima()
    model.update_model(stamps, hourly(len(stamps)).tolist())
    step = model.average_interval
    assert [model.time_ahead(k) - model.last_time_updated for k in (1, 24, 100)] == [step, 24 * step, 100 * step]


@pytest.mark.parametrize("stamps", [
    pytest.param(pd.date_range(end="2024-03-30", periods=60, freq="D"), id="naive"),
    pytest.param(pd.date_range(end="2024-03-30", periods=60, freq="D", tz="UTC"), id="UTC"),
    pytest.param(pd.date_range(end="2024-03-30", periods=60, freq="D", tz="Asia/Tokyo"), id="no daylight saving"),
    pytest.param(pd.date_range(end="2024-03-30", periods=60, freq="D", tz=datetime.timezone(datetime.timedelta(hours=2))),
                 id="fixed offset"),
])
def test_stamps_of_a_clock_without_changes_take_no_zone(stamps):
    model = forecasters.arima(d=1)
    model.update_model(stamps, np.arange(60.0).tolist())
    assert model.time_zone is None
    assert model.time_ahead(3) - model.last_time_updated == 3 * DAY_MS


def test_the_zone_comes_with_the_first_time_stamps_only():
    stamps = pd.date_range(end="2024-03-30", periods=60, freq="D", tz="Europe/Berlin")
    numbers = forecasters.arima(d=1)
    numbers.update_model(stamps[:30].as_unit("ms").asi8, np.arange(30.0).tolist())
    numbers.update_model(stamps[30:], np.arange(30.0, 60.0).tolist())  # instants, as the numbers were
    assert numbers.time_zone is None and numbers.time_ahead(2) - numbers.last_time_updated == 2 * DAY_MS
    one_by_one = forecasters.arima(d=1)
    for t, v in zip(stamps, range(60)):
        one_by_one.update_model(t, float(v))
    batch = forecasters.arima(d=1)
    batch.update_model(list(stamps), list(np.arange(60.0)))  # a list of Timestamps
    assert one_by_one.time_zone == batch.time_zone == "Europe/Berlin"
    assert pickle.dumps(one_by_one) == pickle.dumps(batch)
    # a batch the model refuses leaves it without a zone
    refused = forecasters.arima(d=1)
    with pytest.raises(ValueError, match="finite values"):
        refused.update_model(stamps, [np.nan] * 60)
    assert refused.time_zone is None
    refused.update_model(stamps.as_unit("ms").asi8, np.arange(60.0).tolist())
    assert refused.time_zone is None
    # reset forgets it with the time stamps
    batch.reset_model()
    assert batch.time_zone is None


def test_a_zone_in_corrupt_bytes_is_refused():
    stamps = pd.date_range(end="2024-03-30", periods=60, freq="D", tz="Europe/Berlin")
    model = forecasters.arima(d=1)
    model.update_model(stamps, np.arange(60.0).tolist())
    data = model.__reduce__()[1][0]
    at = data.index(b"TZif")
    with pytest.raises(ValueError, match="truncated or corrupt"):
        forecasters._restore(data[:at] + b"TZiX" + data[at + 4:])


def existing_local(naive, zone):
    # Local clock times as instants of the zone (a repeated time: its first instant, as
    # datetime's fold=0), leaving out those the zone skipped whole days over.
    out = []
    for t in naive:
        stamp = pd.Timestamp(t.to_pydatetime().replace(tzinfo=zone))
        if stamp.tz_convert("UTC").tz_convert(zone).tz_localize(None) == t:
            out.append(stamp)
    return out


# Zones whose clock once jumped a whole day ahead (skipping one) or back (repeating one).
SKIPPED_OR_REPEATED = [
    pytest.param("Pacific/Apia", "D", "2011-12-28", id="days up to Samoa's skipped day"),
    pytest.param("Pacific/Apia", "D", "2012-01-20", id="days across Samoa's skipped day"),
    pytest.param("Pacific/Apia", "2D", "2011-12-26", id="every other day, Samoa"),
    pytest.param("Pacific/Apia", "W-FRI", "2011-12-23", id="weeks on the skipped Friday, Samoa"),
    pytest.param("Pacific/Apia", "B", "2011-12-28", id="business days, Samoa"),
    pytest.param("Pacific/Apia", "BME", "2011-11-30", id="last business day of the month, Samoa"),
    pytest.param("Pacific/Apia", "h", "2011-12-29 12:00", id="hours, Samoa"),
    pytest.param("Pacific/Kiritimati", "D", "1994-12-29", id="days, Kiritimati"),
    pytest.param("Pacific/Kwajalein", "D", "1993-08-19", id="days, Kwajalein"),
    pytest.param("Pacific/Kwajalein", "D", "1969-09-28", id="days across a repeated day, Kwajalein"),
    pytest.param("America/Sitka", "D", "1867-10-15", id="days across a repeated day, Sitka"),
    pytest.param("Pacific/Apia", "D", "1892-07-02", id="days across a repeated day, Samoa"),
]


@pytest.mark.parametrize("name, freq, end", SKIPPED_OR_REPEATED)
def test_steps_across_a_day_the_zone_skipped_or_repeated(name, freq, end):
    # The steps are the calendar's local dates that exist, as zoneinfo places them, so
    # that time stamps always increase and forecast_at(time_ahead(k)) is forecast_ahead(k).
    zone = zoneinfo.ZoneInfo(name)
    naive = pd.date_range(end=end, periods=140, freq=freq)
    stamps = existing_local(naive, zone)[-120:]
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=2)
    model.update_model(pd.DatetimeIndex(stamps), seasonal(len(stamps)).tolist())
    assert model.time_zone == name
    ahead = pd.date_range(stamps[-1].tz_localize(None), periods=200, freq=freq)[1:]
    future = existing_local(ahead, zone)[:60]
    times = [model.time_ahead(k) for k in range(1, 61)]
    assert all(a < b for a, b in zip(times, times[1:]))
    assert [local(t, zone) for t in times] == future
    assert [model.forecast_at(d) for d in future] == [model.forecast_ahead(k) for k in range(1, 61)]
