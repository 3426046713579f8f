import json
from pathlib import Path
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

from velmora.deps.marlo_ts import data_model as dm
from velmora.deps.marlo_ts.data_model import conversions as cv
from velmora.deps.sesko.data_structures import MultiTimeSeries, TimeSeries
from velmora.deps.sesko.functions import reducers
from velmora.deps.sesko.functions.transformers import z_score


def test_series_kinds_and_constants():
    assert [m.name for m in cv.TimeSeriesType] == ["SINGLE", "MULTI", "BOTH"]
    assert cv.TimeSeriesType.SINGLE.value == 1 and cv.TimeSeriesType(2) is cv.TimeSeriesType.MULTI
    assert (cv.KEY_SOURCE_ARG, cv.TIMESTAMP_SOURCE_ARG, cv.VALUE_SOURCE_ARG) == (
        "key_source", "timestamp_source", "value_source")
    assert (cv.TIMESTAMP_TARGET_NAME_ARG, cv.VALUE_TARGET_NAME_ARG) == ("timestamp_target", "value_target")


@pytest.fixture
def frame():
    return pd.DataFrame({"k": ["a", "a", "b", "b"], "t": [0, 1, 2, 3], "v": [1.0, 2.0, 3.0, 4.0],
                         "w": [5.0, 6.0, 7.0, 8.0], "note": list("pqrs")}, index=[10, 11, 12, 13])


class Recorder:
    """Stands in for the data model's series and records how it was built."""

    calls = []

    def __init__(self, data, **kw):
        Recorder.calls.append((data, kw))


def test_dm_converter_calls_the_constructor_with_the_names_as_given(monkeypatch, frame):
    monkeypatch.setattr(cv.dm, "MultiTimeSeries", Recorder)
    Recorder.calls = []
    converted, inverse = cv._to_dm_converter(frame)
    assert Recorder.calls == [(frame, {"key_column": "key_source", "timestamp_column": "timestamp_source",
                                       "value_columns": "value_source"})]
    cv._to_dm_converter(frame, ["k", "j"], "t", "v")
    assert Recorder.calls[-1][1] == {"key_column": ["k", "j"], "timestamp_column": "t", "value_columns": "v"}
    assert cv._to_dm_converter.__defaults__ == ("key_source", "timestamp_source", "value_source")


def test_dm_converter_and_its_inverse(frame):
    series = dm.MultiTimeSeries(frame, key_column="k", timestamp_column="t", value_columns=["v", "w"])
    converted, inverse = cv._to_dm_converter(series)
    assert converted is series
    other = dm.MultiTimeSeries(frame, key_column="k", timestamp_column="t", value_columns="v")
    assert inverse(other, True) is other and inverse(data=other, shape_change=False) is other
    assert cv._to_dm_converter(series)[1] is not inverse
    assert inverse.__qualname__ == "_to_dm_converter.<locals>._inverse_conversion"
    with pytest.raises(TypeError):
        inverse(other)
    converted, inverse = cv._to_dm_converter(frame, "k", "t", ["v", "w"])
    back = inverse(frame.assign(v=frame.v * 2), False)
    assert isinstance(back, dm.MultiTimeSeries)
    assert back.key_column == "k" and back.timestamp_column == "t" and back.value_columns == ["v", "w"]
    pd.testing.assert_series_equal(back.as_pandas()["v"], frame.v * 2)


def test_data_model_reads_arrays_and_refuses_missing_columns(frame):
    series = dm.MultiTimeSeries(np.arange(6.0).reshape(3, 2), timestamp_column="t", value_columns=["a", "b"])
    assert list(series.as_pandas().columns) == ["t", "a", "b"]
    with pytest.raises(ValueError, match="name each of the 2 columns"):
        dm.MultiTimeSeries(np.zeros((3, 2)), value_columns="a")
    with pytest.raises(KeyError, match="value columns not in the data"):
        dm.MultiTimeSeries(frame, key_column="k", timestamp_column="t", value_columns="missing")


# ---------------------------------------------------------------- library converters

def tenfold(series):
    """A same-shape result of the engine: every value times ten."""
    return series.transform(z_score(mean=0.0, sd=0.1))


@pytest.mark.parametrize("converter", [cv._to_sesko_converter, cv._to_sesko_mts_converter])
def test_library_multi_series_pass_through(converter):
    multi = MultiTimeSeries({"v": [1.0, 2.0]})
    converted, inverse = converter(multi, None, "t", "v")
    # one unkeyed column: the data model's default form is a single series
    assert isinstance(converted, TimeSeries if converter is cv._to_sesko_converter else MultiTimeSeries)
    result = tenfold(multi)
    assert inverse(result, True) is result and inverse(result, False) is result


def test_single_library_series_pass_through_only_in_the_default_converter():
    single = TimeSeries([1.0, 2.0])
    converted, inverse = cv._to_sesko_converter(single, None, "t", "v")
    assert isinstance(converted, TimeSeries)
    result = tenfold(converted)
    assert inverse(result, False) is result
    _, inverse = cv._to_sesko_mts_converter(single, None, "t", "v")
    back = inverse(result, False)
    assert isinstance(back, dm.MultiTimeSeries)  # a single library input is not recognised here
    np.testing.assert_array_equal(back.as_pandas()["v"], [10.0, 20.0])


def test_single_library_input_with_a_multi_result_comes_back_through_the_data_model():
    _, inverse = cv._to_sesko_converter(TimeSeries([1.0, 2.0]), None, "t", "v")
    back = inverse(MultiTimeSeries({"v": [10.0, 20.0], "w": [3.0, 4.0]}), True)
    assert isinstance(back, TimeSeries)  # the value column "v" of the result, as the library's series
    np.testing.assert_array_equal(back.values, [10.0, 20.0])


@pytest.mark.parametrize("values", ["v", ["v"]])
def test_frame_write_back_with_one_value_name(frame, values):
    original = frame.copy(deep=True)
    converted, inverse = cv._to_sesko_converter(frame, None, "t", values)
    assert isinstance(converted, TimeSeries)
    np.testing.assert_array_equal(converted.values, frame["v"])
    back = inverse(tenfold(converted), False)
    assert isinstance(back, pd.DataFrame)
    np.testing.assert_array_equal(back["v"], frame["v"] * 10)
    pd.testing.assert_frame_equal(back.drop(columns="v"), frame.drop(columns="v"))  # other columns and index kept
    pd.testing.assert_frame_equal(frame, original)  # the caller's frame unchanged


@pytest.mark.parametrize("values", ["v", ["v", "w"]])
def test_keyed_frame_write_back_through_the_multi_converter(frame, values):
    converted, inverse = cv._to_sesko_mts_converter(frame, "k", "t", values)
    names = [values] if isinstance(values, str) else values
    assert converted.keys == [(k, v) for k in "ab" for v in names]
    back = inverse(tenfold(converted), False)
    for name in names:
        np.testing.assert_array_equal(back[name], frame[name] * 10)
    pd.testing.assert_series_equal(back["note"], frame["note"])


def test_write_back_matches_rows_by_index(frame):
    _, inverse = cv._to_sesko_mts_converter(frame, None, "t", ["v", "w"])
    index = frame.index[::-1]
    result = MultiTimeSeries({"v": TimeSeries([40.0, 30.0, 20.0, 10.0], index=index),
                              "w": TimeSeries([0.0] * 4, index=index)})
    back = inverse(result, False)
    assert list(back.index) == list(frame.index)
    np.testing.assert_array_equal(back["v"], [10.0, 20.0, 30.0, 40.0])


def test_shape_change_ignores_the_callers_frame(frame):
    _, inverse = cv._to_sesko_converter(frame, None, "t", "v")
    back = inverse(TimeSeries([7.0, 8.0], [3, 4]), True)
    assert list(back.columns) == ["t", "v"] and list(back["v"]) == [7.0, 8.0] and list(back["t"]) == [3, 4]


def test_data_model_and_array_inputs_come_back_as_data_model_series(frame):
    series = dm.MultiTimeSeries(frame, key_column="k", timestamp_column="t", value_columns="v")
    converted, inverse = cv._to_sesko_converter(series, "k", "t", "v")
    assert isinstance(converted, MultiTimeSeries)  # keyed rows: the data model's choice
    back = inverse(tenfold(converted), False)
    assert isinstance(back, dm.MultiTimeSeries)
    np.testing.assert_array_equal(back.as_pandas()["v"], frame["v"] * 10)
    converted, inverse = cv._to_sesko_converter(np.arange(3.0), None, "t", "v")
    back = inverse(tenfold(converted), False)
    assert isinstance(back, dm.MultiTimeSeries)
    np.testing.assert_array_equal(back.as_pandas()["v"], [0.0, 10.0, 20.0])


def test_library_round_trips_through_the_data_model():
    single = TimeSeries([1.5, 2.5, 3.5], [5, 7, 9])
    series, inverse = cv._to_dm_converter(single, None, "t", "v")
    assert list(series.as_pandas()["t"]) == [5, 7, 9]
    again = series.as_sesko()
    assert isinstance(again, TimeSeries)
    np.testing.assert_array_equal(again.values, single.values)
    np.testing.assert_array_equal(again.time_ticks, single.time_ticks)

    multi = MultiTimeSeries({("a", "v"): TimeSeries([1.0, 2.0], [0, 1], index=[0, 1]),
                             ("a", "w"): TimeSeries([3.0, 4.0], [0, 1], index=[0, 1]),
                             ("b", "v"): TimeSeries([5.0], [0], index=[2]),
                             ("b", "w"): TimeSeries([6.0], [0], index=[2])})
    series, _ = cv._to_dm_converter(multi, "k", "t", ["v", "w"])
    frame = series.as_pandas()
    assert list(frame.columns) == ["k", "t", "v", "w"] and list(frame["k"]) == ["a", "a", "b"]
    again = series.as_sesko()
    assert again.keys == multi.keys
    for key, part in multi.materialize().items():
        np.testing.assert_array_equal(again.materialize()[key].values, part.values)


def test_frame_round_trips_through_the_library(frame):
    for converter in (cv._to_sesko_converter, cv._to_sesko_mts_converter):
        converted, inverse = converter(frame, "k", "t", ["v", "w"])
        for shape_change in (False, True):
            back = inverse(converted, shape_change)
            pd.testing.assert_frame_equal(back[["k", "t", "v", "w"]], frame[["k", "t", "v", "w"]],
                                          check_dtype=False)


def test_observations_and_reductions_of_the_converted_series(frame):
    converted, _ = cv._to_sesko_converter(frame, None, "t", "w")
    assert [o.value for o in converted] == [5.0, 6.0, 7.0, 8.0]
    assert converted.reduce(reducers.average()) == 6.5
    assert converted.reduce(reducers.standard_deviation()) == pytest.approx(np.std([5, 6, 7, 8]))


def test_without_pyspark_spark_is_never_touched(monkeypatch, frame):
    class Untouchable:
        def __getattr__(self, name):
            raise AssertionError("pyspark was looked at")

    monkeypatch.setattr(cv, "HAVE_PYSPARK", False)
    monkeypatch.setattr(cv, "pyspark", Untouchable())
    converted, inverse = cv._to_sesko_converter(np.arange(3.0), None, "t", "v")
    assert isinstance(inverse(tenfold(converted), False), dm.MultiTimeSeries)


# ---------------------------------------------------------------- Spark

@pytest.mark.parametrize("converter", [cv._to_sesko_converter, cv._to_sesko_mts_converter])
def test_spark_frame_write_back(spark_session, pandas_on_spark, converter):
    import pyspark.pandas as ps

    source = spark_session.createDataFrame(pd.DataFrame({"t": [0, 1, 2, 3], "v": [1.0, 2.0, 3.0, 4.0],
                                                         "note": list("abcd")}))
    converted, inverse = converter(source, None, "t", "v")
    assert isinstance(converted, TimeSeries if converter is cv._to_sesko_converter else MultiTimeSeries)
    before = ps.get_option("compute.ops_on_diff_frames")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        back = inverse(tenfold(converted), False)
    assert ps.get_option("compute.ops_on_diff_frames") == before
    rows = back.toPandas().sort_values("t")
    assert list(rows["v"]) == [10.0, 20.0, 30.0, 40.0] and list(rows["note"]) == list("abcd")
    assert sorted(source.toPandas()["v"]) == [1.0, 2.0, 3.0, 4.0]  # the caller's frame unchanged


@pytest.mark.parametrize("converter", [cv._to_sesko_converter, cv._to_sesko_mts_converter])
def test_spark_write_back_on_a_session_the_user_made(spark_session, pandas_on_spark, converter):
    """A session made the ordinary way runs in ANSI mode (Spark 4's default), which
    pandas-on-Spark refuses unless told otherwise; the write-back works on it and leaves
    every option as it found it."""
    import pyspark.pandas as ps
    from pyspark.sql import SparkSession

    session = SparkSession.builder.master("local[1]").getOrCreate()
    ansi = session.conf.get("spark.sql.ansi.enabled")
    session.conf.set("spark.sql.ansi.enabled", "true")
    keys = ("compute.ops_on_diff_frames", "compute.fail_on_ansi_mode")
    try:
        before = {k: ps.get_option(k) for k in keys}
        settings = dict(session.conf.getAll)
        source = session.createDataFrame(pd.DataFrame({"t": [0, 1, 2], "v": [1.0, 2.0, 3.0]}))
        converted, inverse = converter(source, None, "t", "v")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            back = inverse(tenfold(converted), False)
        assert list(back.toPandas().sort_values("t")["v"]) == [10.0, 20.0, 30.0]
        assert {k: ps.get_option(k) for k in keys} == before
        assert dict(session.conf.getAll) == settings and session.conf.get("spark.sql.ansi.enabled") == "true"
    finally:
        session.conf.set("spark.sql.ansi.enabled", ansi)


def test_spark_write_back_leaves_a_fresh_user_session_as_it_was(pandas_on_spark):
    """In a process whose only Spark is a session the user made, the write-back's session
    sources (which configure a session that already runs) leave none of their settings
    behind, Spark settings that Spark refuses to change through session.conf included, and
    a data-model series made into a Spark frame leaves the session as it was."""
    code = textwrap.dedent("""
        import json, warnings
        import pandas as pd
        from pyspark.sql import SparkSession
        session = SparkSession.builder.master("local[1]").getOrCreate()
        session.sparkContext.setLogLevel("ERROR")
        import pyspark.pandas as ps
        from velmora.deps.marlo_ts.data_model import conversions as cv
        keys = ("compute.ops_on_diff_frames", "compute.fail_on_ansi_mode")
        options, settings = {k: ps.get_option(k) for k in keys}, dict(session.conf.getAll)
        source = session.createDataFrame(pd.DataFrame({"t": [0, 1, 2], "v": [1.0, 2.0, 3.0]}))
        report = {}
        for converter in (cv._to_sesko_converter, cv._to_sesko_mts_converter):
            converted, inverse = converter(source, None, "t", "v")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                back = inverse(converted, False)
            now = dict(session.conf.getAll)
            report[converter.__name__] = {
                "values": back.toPandas().sort_values("t")["v"].tolist(),
                "options": {k: ps.get_option(k) for k in keys} == options,
                "changed": sorted(k for k in set(now) | set(settings) if now.get(k) != settings.get(k))}
        from velmora.deps.marlo_ts import data_model as dm
        from velmora.deps.marlo_ts.toolkit.spark_session import local_session
        made = dm.MultiTimeSeries(pd.DataFrame({"t": [0, 1], "v": [5.0, 6.0]}), timestamp_column="t",
                                  value_columns=["v"]).as_spark()
        now = dict(session.conf.getAll)
        report["as_spark"] = {
            "values": made.toPandas()["v"].tolist(), "options": local_session() is session,
            "changed": sorted(k for k in set(now) | set(settings) if now.get(k) != settings.get(k))}
        print(json.dumps(report))
        session.stop()
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    report = json.loads(out.stdout.strip().splitlines()[-1])
    for name in ("_to_sesko_converter", "_to_sesko_mts_converter"):
        assert report[name] == {"values": [1.0, 2.0, 3.0], "options": True, "changed": []}, name
    # the data model's Spark frames go to the running session as it is
    assert report["as_spark"] == {"values": [5.0, 6.0], "options": True, "changed": []}


def test_spark_option_restored_when_the_write_back_fails(spark_session, pandas_on_spark):
    import pyspark.pandas as ps

    source = spark_session.createDataFrame(pd.DataFrame({"t": [0, 1], "v": [1.0, 2.0]}))
    _, inverse = cv._to_sesko_mts_converter(source, None, "t", "v")
    broken = MultiTimeSeries({"other": [1.0, 2.0]})  # no column "v" in its frame
    for previous in (False, True):
        ps.set_option("compute.ops_on_diff_frames", previous)
        ps.set_option("compute.fail_on_ansi_mode", previous)
        with pytest.raises(KeyError):
            inverse(broken, False)
        assert ps.get_option("compute.ops_on_diff_frames") is previous
        assert ps.get_option("compute.fail_on_ansi_mode") is previous
    ps.reset_option("compute.fail_on_ansi_mode")


# ---------------------------------------------------------------- rows of real series

COUNTS = Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv"


@pytest.fixture(scope="module")
def panel():
    """Grunfeld's investment panel (statsmodels): 11 firms over 20 years, a long frame
    sorted by year, so that the firms' rows interleave."""
    sm = pytest.importorskip("statsmodels.api")
    data = sm.datasets.grunfeld.load_pandas().data
    data = data.assign(year=data["year"].astype("int64"))[["firm", "year", "invest", "value", "capital"]]
    return data.sort_values(["year", "firm"], kind="stable").reset_index(drop=True)


@pytest.fixture(scope="module")
def counts():
    """An hourly count series (748 hours; integer hour stamps)."""
    return pd.read_csv(COUNTS)[["hour", "value", "part"]].astype({"value": "float64"})


def in_kind(frame, kind, request):
    """The frame as the caller passes it: itself, or a Spark frame of its rows in its order."""
    if kind == "pandas":
        return frame
    return request.getfixturevalue("spark_session").createDataFrame(frame)


def as_rows(out, kind):
    return out if kind == "pandas" else out.toPandas()


def running_total(series):
    """A same-shape result that depends on the order of the values: their running total,
    each on the row label of its value."""
    return TimeSeries(np.cumsum(series.values), series.time_ticks, index=series.to_df().index)


def running_totals(result):
    if isinstance(result, TimeSeries):
        return running_total(result)
    return MultiTimeSeries({key: running_total(part) for key, part in result.materialize().items()})


SHUFFLE = np.random.default_rng(7)


def shuffled(frame):
    return frame.iloc[SHUFFLE.permutation(len(frame))]


@pytest.mark.parametrize("kind", ["pandas", "spark"])
@pytest.mark.parametrize("layout", ["panel by year", "panel shuffled", "panel by firm, years shuffled",
                                    "counts shuffled"])
@pytest.mark.parametrize("converter", [cv._to_sesko_converter, cv._to_sesko_mts_converter])
def test_write_back_puts_each_value_on_its_row_in_the_callers_order(request, panel, counts, kind, layout,
                                                                    converter):
    """Each series reaches the engine in time order, whatever the order of the rows, and
    each result value comes back on the row it was made from, the rows in the caller's
    order: a running total per series (which depends on the order) shows both."""
    if layout.startswith("panel"):
        frame, key, ts, value = panel, "firm", "year", "invest"
        if layout == "panel shuffled":
            frame = shuffled(panel)
        elif layout == "panel by firm, years shuffled":
            frame = pd.concat([shuffled(rows) for _, rows in panel.groupby("firm")])
    else:
        frame, key, ts, value = shuffled(counts), None, "hour", "value"
    expected = frame.copy()
    by_time = frame.sort_values(ts, kind="stable")
    expected[value] = (by_time.groupby(key)[value].cumsum() if key else by_time[value].cumsum()).loc[frame.index]
    source = in_kind(frame, kind, request)
    converted, inverse = converter(source, key, ts, value)
    parts = [converted] if isinstance(converted, TimeSeries) else list(converted.materialize().values())
    for part in parts:
        assert list(part.time_ticks) == sorted(part.time_ticks)  # the stamps themselves, in order
    assert sum(len(part) for part in parts) == len(frame)
    back = as_rows(inverse(running_totals(converted), False), kind)
    if kind == "spark":
        expected = expected.reset_index(drop=True)
    pd.testing.assert_frame_equal(back, expected, check_dtype=False)


@pytest.mark.parametrize("kind", ["pandas", "spark"])
def test_zscore_of_a_keyed_frame_whose_keys_interleave(request, panel, kind):
    from velmora.deps.marlo_ts.blocks.transformers.norm_rescalers import ZScore

    block = ZScore(mean=100.0, sd=50.0, key_source="firm", timestamp_source="year", value_source=["invest"])
    back = as_rows(block.transform(in_kind(panel, kind, request)), kind)
    pd.testing.assert_frame_equal(back, panel.assign(invest=(panel["invest"] - 100.0) / 50.0))


@pytest.mark.parametrize("kind", ["pandas", "spark"])
def test_a_null_key_is_a_series_of_its_own(request, panel, kind):
    frame = panel.copy()
    unknown = frame.index[frame["year"].isin([1936, 1941, 1950]) & (frame["firm"] == "IBM")]
    frame.loc[unknown, "firm"] = None
    converted, inverse = cv._to_sesko_mts_converter(in_kind(frame, kind, request), "firm", "year", "invest")
    series = converted.materialize()
    assert sum(len(part) for part in series.values()) == len(frame)
    np.testing.assert_array_equal(series[(None, "invest")].values, frame.loc[unknown, "invest"])
    np.testing.assert_array_equal(series[(None, "invest")].time_ticks, [1936, 1941, 1950])
    back = as_rows(inverse(running_totals(converted), False), kind)
    assert back["firm"].isna().sum() == 3 and not back["invest"].isna().any()
    np.testing.assert_allclose(back["invest"].iloc[unknown], np.cumsum(frame.loc[unknown, "invest"]))


def test_frames_concatenated_with_repeated_index_labels():
    """Per-metric frames concatenated (each indexed 0, 1, ...) and sorted by time."""
    sm = pytest.importorskip("statsmodels.api")
    macro = sm.datasets.macrodata.load_pandas().data
    stamp = (macro["year"] * 4 + macro["quarter"] - 1).astype("int64")
    parts = [pd.DataFrame({"metric": name, "quarter": stamp, "value": macro[name]}) for name in
             ("realgdp", "realcons", "realinv")]
    frame = pd.concat(parts).sort_values("quarter", kind="stable")
    assert not frame.index.is_unique
    converted, inverse = cv._to_sesko_mts_converter(frame, "metric", "quarter", "value")
    back = inverse(running_totals(converted), False)
    assert back.index.equals(frame.index)
    pd.testing.assert_frame_equal(back, frame.assign(value=frame.groupby("metric")["value"].cumsum()))


def test_repeated_index_labels_in_one_series(counts):
    """The train and test hours read as two frames (each indexed 0, 1, ...) and concatenated:
    a result that keeps its rows' order is written back; one that reorders rows whose labels
    repeat cannot be matched, and is refused naming the labels."""
    train, test = counts[counts["part"] == "train"], counts[counts["part"] == "test"]
    frame = pd.concat([train.reset_index(drop=True), test.reset_index(drop=True)])
    converted, inverse = cv._to_sesko_converter(frame, None, "hour", "value")
    back = inverse(running_total(converted), False)
    pd.testing.assert_frame_equal(back, frame.assign(value=frame["value"].cumsum()))
    labels = converted.to_df().index
    reordered = TimeSeries(converted.values[::-1], converted.time_ticks, index=labels[::-1])
    with pytest.raises(ValueError, match=r"the frame's index repeats the labels \[0, 1, 2, .*\] and the result's"):
        inverse(reordered, False)


@pytest.mark.parametrize("case,match", [
    ("long frame without its key", r"the timestamp column 'year' repeats the time stamp 1935 \(row 0 and row 1\)"),
    ("repeated stamp within a key", r"repeats the time stamp 1940 in the series of key 'IBM'"),
    ("missing stamp", r"the timestamp column 'year' has no time stamp in row 5"),
])
def test_stamps_that_cannot_order_a_series_are_refused(panel, case, match):
    frame, key = panel.copy(), "firm"
    if case == "long frame without its key":
        key = None
    elif case == "repeated stamp within a key":
        frame.loc[(frame["firm"] == "IBM") & (frame["year"] == 1941), "year"] = 1940
    else:
        frame["year"] = frame["year"].astype("float64")
        frame.loc[5, "year"] = np.nan
    for converter in (cv._to_sesko_converter, cv._to_sesko_mts_converter):
        with pytest.raises(ValueError, match=match):
            converter(frame, key, "year", "invest")


@pytest.fixture
def new_york_session(spark_session):
    """The run's Spark with its session time zone set to America/New_York for the test."""
    zone = spark_session.conf.get("spark.sql.session.timeZone")
    spark_session.conf.set("spark.sql.session.timeZone", "America/New_York")
    try:
        yield spark_session
    finally:
        spark_session.conf.set("spark.sql.session.timeZone", zone)


@pytest.fixture
def typed_quarters(new_york_session):
    """US macro data (statsmodels) as a Spark frame of many column types: int, smallint, a
    bigint with nulls, a time stamp (an instant) and one without a zone, a float with nulls,
    a decimal and a date, besides the value column and the row's stamp."""
    sm = pytest.importorskip("statsmodels.api")
    macro = sm.datasets.macrodata.load_pandas().data
    source = new_york_session.createDataFrame(macro[["year", "quarter", "realgdp", "pop", "unemp"]]
                                              .assign(row=np.arange(len(macro))))
    return source.selectExpr(
        "cast(row as bigint) as row", "cast(year as int) as year", "cast(quarter as smallint) as quarter",
        "cast(if(quarter = 2, null, round(pop * 1000)) as bigint) as people",
        "make_timestamp(cast(year as int), cast(quarter as int) * 3 - 2, 1, 0, 0, 0) as opened",
        "make_timestamp_ntz(cast(year as int), cast(quarter as int) * 3 - 2, 1, 19, 0, 0) as wall",
        "cast(if(quarter = 3, null, unemp) as float) as unemp", "cast(unemp as decimal(6, 2)) as rate",
        "make_date(cast(year as int), 1, 1) as new_year", "realgdp")


@pytest.mark.parametrize("keyed", [False, True], ids=["unkeyed", "keyed"])
def test_the_spark_write_back_keeps_the_callers_other_columns_as_they_were(pandas_on_spark, typed_quarters, keyed):
    """Under a session time zone west of UTC the write-back returned int and smallint
    columns as bigint, a bigint with nulls as double, and time stamps shifted by hours."""
    from velmora.deps.marlo_ts.blocks.transformers.norm_rescalers import ZScore

    block = ZScore(mean=7000.0, sd=3000.0, key_source="quarter" if keyed else None,
                   timestamp_source="year" if keyed else "row", value_source=["realgdp"])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        out = block.transform(typed_quarters)
    assert out.schema == typed_quarters.schema
    got, given = out.orderBy("row").collect(), typed_quarters.orderBy("row").collect()
    assert [row.asDict() | {"realgdp": None} for row in got] == [row.asDict() | {"realgdp": None} for row in given]
    np.testing.assert_allclose([row.realgdp for row in got], [(row.realgdp - 7000.0) / 3000.0 for row in given])
    # and a data-model series read from a Spark frame makes the same frame again
    again = dm.MultiTimeSeries(typed_quarters, timestamp_column="row", value_columns=["realgdp"]).as_spark()
    assert again.schema == typed_quarters.schema
    assert again.orderBy("row").collect() == given


# ---------------------------------------------------------------- instants, NaN and null on Spark

AUTUMN_ZONES = ["America/New_York", "Europe/Berlin"]


@pytest.fixture
def session_in(spark_session, request):
    """The run's Spark with its session time zone set to the test's zone for the test."""
    zone = spark_session.conf.get("spark.sql.session.timeZone")
    spark_session.conf.set("spark.sql.session.timeZone", request.param)
    try:
        yield spark_session
    finally:
        spark_session.conf.set("spark.sql.session.timeZone", zone)


# the hour each zone's clock goes back in autumn 2024, in epoch seconds (UTC)
AUTUMN_CHANGE = {"America/New_York": 1730613600, "Europe/Berlin": 1729990800}


def hourly_instants(session, counts):
    """A day and a half of each part of the hourly counts as instants that cross the autumn
    clock change of the session's zone (twelve hours before it on), keyed by part, with
    another float column that holds NaN and null and another instant column."""
    start = AUTUMN_CHANGE[session.conf.get("spark.sql.session.timeZone")] - 12 * 3600
    frame = counts.groupby("part").head(36).reset_index(drop=True)
    frame = frame.assign(row=np.arange(len(frame)), step=frame.groupby("part").cumcount())
    source = session.createDataFrame(frame[["row", "part", "step", "value"]])
    return frame, source.selectExpr(
        "cast(row as bigint) as row", "part", f"timestamp_seconds({start} + step * 3600) as ts", "value",
        "case when row % 5 = 1 then double('NaN') when row % 7 = 2 then null else value / 2 end as reading",
        f"timestamp_seconds({start} + step * 3600 + 1800) as seen")


def cells(frame, columns):
    """The rows of a Spark frame in row order, instants as epoch microseconds and NaN told
    from null."""
    import pyspark.sql.functions as F

    kinds = dict(frame.dtypes)
    taken = [F.unix_micros(c).alias(c) if kinds[c] == "timestamp" else F.col(c) for c in columns]
    return [tuple("NaN" if isinstance(v, float) and np.isnan(v) else v for v in row)
            for row in frame.orderBy("row").select(*taken).collect()]


@pytest.mark.parametrize("session_in", AUTUMN_ZONES, indirect=True)
@pytest.mark.parametrize("road", ["converter", "zscore", "as_spark", "as_spark with schema"])
def test_instants_and_nan_of_a_spark_frame_come_back_as_they_were(session_in, counts, road):
    """toPandas gives instants as the session zone's wall-clock time: the two instants of
    the repeated hour of the autumn clock change were one stamp (refused as repeated, or
    written back an hour late), and a NaN the library does not write came back null."""
    from velmora.deps.marlo_ts.blocks.transformers.norm_rescalers import ZScore

    frame, source = hourly_instants(session_in, counts)
    if road == "converter":
        converted, inverse = cv._to_sesko_mts_converter(source, "part", "ts", ["value"])
        assert [len(part) for part in converted.materialize().values()] == [36, 36]
        out = inverse(running_totals(converted), False)
        expected = frame.groupby("part")["value"].cumsum()
    elif road == "zscore":
        out = ZScore(mean=100.0, sd=50.0, key_source="part", timestamp_source="ts",
                     value_source=["value"]).transform(source)
        expected = (frame["value"] - 100.0) / 50.0
    else:
        series = dm.MultiTimeSeries(source, key_column="part", timestamp_column="ts", value_columns=["value"])
        out = series.as_spark(schema=source.schema if road == "as_spark with schema" else None)
        expected = frame["value"]
    assert out.schema == source.schema
    instants = ["row", "part", "ts", "seen"]
    assert cells(out, instants) == cells(source, instants)
    assert cells(out, ["row", "reading"]) == cells(source, ["row", "reading"])
    np.testing.assert_allclose([v for (v,) in cells(out, ["value"])], expected)


@pytest.mark.parametrize("arrow", ["false", "true"])
def test_nan_and_null_of_the_value_column(spark_session, arrow):
    """A series read from Spark writes its values as they were, NaN as NaN and null as
    null, whether or not Spark reads pandas frames through Arrow; the library's own values
    written back are null where they are missing (NaN)."""
    from velmora.deps.marlo_ts.blocks.transformers.norm_rescalers import ZScore

    setting = "spark.sql.execution.arrow.pyspark.enabled"
    before = spark_session.conf.get(setting)
    spark_session.conf.set(setting, arrow)
    try:
        source = spark_session.createDataFrame(
            [(0, 4.0, float("nan")), (1, float("nan"), None), (2, None, 1.0), (3, 8.0, float("nan"))],
            "t bigint, v float, w double")
        again = dm.MultiTimeSeries(source, timestamp_column="t", value_columns=["v", "w"]).as_spark()
        written = ZScore(mean=0.0, sd=2.0, timestamp_source="t", value_source=["v"]).transform(source)
        assert again.schema == source.schema
        assert cells(again.withColumnRenamed("t", "row"), ["row", "v", "w"]) == [
            (0, 4.0, "NaN"), (1, "NaN", None), (2, None, 1.0), (3, 8.0, "NaN")]
        assert cells(written.withColumnRenamed("t", "row"), ["row", "v", "w"]) == [
            (0, 2.0, "NaN"), (1, None, None), (2, None, 1.0), (3, 4.0, "NaN")]
    finally:
        spark_session.conf.set(setting, before)
