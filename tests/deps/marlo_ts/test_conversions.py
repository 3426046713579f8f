import types
import warnings

import numpy as np
import pandas as pd
import pytest

from velmora.deps.marlo_ts import data_model as dm
from velmora.deps.marlo_ts.data_model import conversions as cv


def test_series_kinds_and_constants():
    assert [m.name for m in cv.TimeSeriesType] == ["SINGLE", "MULTI", "BOTH"]
    assert cv.TimeSeriesType.SINGLE.value == 1 and cv.TimeSeriesType(2) is cv.TimeSeriesType.MULTI
    assert (cv.KEY_SOURCE_ARG, cv.TIMESTAMP_SOURCE_ARG, cv.VALUE_SOURCE_ARG) == (
        "key_source", "timestamp_source", "value_source")
    assert (cv.TIMESTAMP_TARGET_NAME_ARG, cv.VALUE_TARGET_NAME_ARG) == ("timestamp_target", "value_target")


@pytest.fixture
def frame():
    return pd.DataFrame({"k": ["a", "a", "b", "b"], "t": [0, 1, 0, 1], "v": [1.0, 2.0, 3.0, 4.0],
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

class LibSeries:
    def __init__(self, values):
        self.values = np.asarray(values, dtype=float)

    def to_df(self):
        return pd.DataFrame({"value": self.values})


class LibMulti(LibSeries):
    def __init__(self, columns):
        self.columns = {k: np.asarray(v, dtype=float) for k, v in columns.items()}

    def to_df(self):
        return pd.DataFrame(self.columns)


@pytest.fixture
def library(monkeypatch):
    """A time-series library with the two series types the conversions tell apart."""
    lib = types.SimpleNamespace(TimeSeries=LibSeries, MultiTimeSeries=LibMulti)
    fake = types.SimpleNamespace(data_structures=types.SimpleNamespace(
        multi_time_series=types.SimpleNamespace(MultiTimeSeries=lib)))
    monkeypatch.setattr(cv, "sesko", fake)

    def as_sesko(self, is_multi=False):
        values = self._values
        if len(values) == 1 and not is_multi:
            return LibSeries(self._frame[values[0]])
        return LibMulti({v: self._frame[v] for v in values})

    monkeypatch.setattr(dm.MultiTimeSeries, "as_sesko", as_sesko)
    return lib


@pytest.mark.parametrize("converter", [cv._to_sesko_converter, cv._to_sesko_mts_converter])
def test_library_series_pass_through(library, converter):
    multi = LibMulti({"v": [1.0, 2.0]})
    _, inverse = converter(multi, None, "t", "v")
    result = LibMulti({"v": [3.0, 4.0]})
    assert inverse(result, True) is result and inverse(result, False) is result


def test_single_library_series_pass_through_only_in_the_default_converter(library):
    single = LibSeries([1.0, 2.0])
    converted, inverse = cv._to_sesko_converter(single, None, "t", "v")
    assert isinstance(converted, LibSeries)
    result = LibSeries([5.0, 6.0])
    assert inverse(result, False) is result
    _, inverse = cv._to_sesko_mts_converter(single, None, "t", "v")
    back = inverse(result, False)
    assert isinstance(back, dm.MultiTimeSeries)  # a single library input is not recognised here
    np.testing.assert_array_equal(back.as_pandas()["v"], [5.0, 6.0])


@pytest.mark.parametrize("values", ["v", ["v"]])
def test_frame_write_back_with_one_value_name(library, frame, values):
    original = frame.copy(deep=True)
    converted, inverse = cv._to_sesko_converter(frame, "k", "t", values)
    assert isinstance(converted, LibSeries)
    result = LibSeries(converted.values * 10)
    result.to_df = lambda: pd.DataFrame({"value": converted.values * 10}, index=frame.index)
    back = inverse(result, False)
    assert isinstance(back, pd.DataFrame)
    np.testing.assert_array_equal(back["v"], frame["v"] * 10)
    pd.testing.assert_series_equal(back["note"], frame["note"])  # the caller's other columns kept
    pd.testing.assert_frame_equal(frame, original)  # the caller's frame unchanged


def test_frame_write_back_with_several_value_names_and_rows_by_index(library, frame):
    _, inverse = cv._to_sesko_mts_converter(frame, "k", "t", ["v", "w"])
    result = LibMulti({})
    result.to_df = lambda: pd.DataFrame({"v": [40.0, 30.0, 20.0, 10.0], "w": [0.0] * 4}, index=[13, 12, 11, 10])
    back = inverse(result, False)
    np.testing.assert_array_equal(back["v"], [10.0, 20.0, 30.0, 40.0])


def test_shape_change_ignores_the_callers_frame(library, frame):
    _, inverse = cv._to_sesko_converter(frame, None, "t", "v")
    back = inverse(LibSeries([7.0, 8.0]), True)
    assert list(back.columns) == ["t", "v"] and list(back["v"]) == [7.0, 8.0]


def test_data_model_and_array_inputs_come_back_as_data_model_series(library, frame):
    series = dm.MultiTimeSeries(frame, key_column="k", timestamp_column="t", value_columns="v")
    _, inverse = cv._to_sesko_converter(series, "k", "t", "v")
    result = LibSeries(frame["v"] + 1)
    result.to_df = lambda: pd.DataFrame({"value": frame["v"] + 1})
    back = inverse(result, False)
    assert isinstance(back, dm.MultiTimeSeries)
    np.testing.assert_array_equal(back.as_pandas()["v"], frame["v"] + 1)
    _, inverse = cv._to_sesko_converter(np.arange(3.0), None, "t", "v")
    assert isinstance(inverse(LibSeries([1.0, 2.0, 3.0]), False), dm.MultiTimeSeries)


def test_without_pyspark_spark_is_never_touched(library, monkeypatch, frame):
    class Untouchable:
        def __getattr__(self, name):
            raise AssertionError("pyspark was looked at")

    monkeypatch.setattr(cv, "HAVE_PYSPARK", False)
    monkeypatch.setattr(cv, "pyspark", Untouchable())
    _, inverse = cv._to_sesko_converter(np.arange(3.0), None, "t", "v")
    assert isinstance(inverse(LibSeries([1.0, 2.0, 3.0]), False), dm.MultiTimeSeries)


# ---------------------------------------------------------------- Spark

@pytest.mark.parametrize("converter", [cv._to_sesko_converter, cv._to_sesko_mts_converter])
def test_spark_frame_write_back(spark_session, library, converter):
    import pyspark.pandas as ps

    source = spark_session.createDataFrame(pd.DataFrame({"t": [0, 1, 2, 3], "v": [1.0, 2.0, 3.0, 4.0],
                                                         "note": list("abcd")}))
    converted, inverse = converter(source, None, "t", "v")
    before = ps.get_option("compute.ops_on_diff_frames")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        back = inverse(LibSeries(np.asarray(converted.values if hasattr(converted, "values")
                                            else converted.columns["v"]) * 10), False)
    assert ps.get_option("compute.ops_on_diff_frames") == before
    rows = back.toPandas().sort_values("t")
    assert list(rows["v"]) == [10.0, 20.0, 30.0, 40.0] and list(rows["note"]) == list("abcd")
    assert sorted(source.toPandas()["v"]) == [1.0, 2.0, 3.0, 4.0]  # the caller's frame unchanged


def test_spark_option_restored_when_the_write_back_fails(spark_session, library):
    import pyspark.pandas as ps

    source = spark_session.createDataFrame(pd.DataFrame({"t": [0, 1], "v": [1.0, 2.0]}))
    _, inverse = cv._to_sesko_mts_converter(source, None, "t", "v")
    broken = LibSeries([1.0, 2.0])
    broken.to_df = lambda: (_ for _ in ()).throw(RuntimeError("no frame"))
    for previous in (False, True):
        ps.set_option("compute.ops_on_diff_frames", previous)
        with pytest.raises(RuntimeError, match="no frame"):
            inverse(broken, False)
        assert ps.get_option("compute.ops_on_diff_frames") is previous
