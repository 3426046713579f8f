import math

import numpy as np
import pandas as pd
import pytest

from velmora.deps.marlo_core.block_registry import REGISTRY
from velmora.deps.marlo_ts.blocks.transformers import norm_rescalers as nr
from velmora.deps.marlo_ts.data_model import conversions as cv
from velmora.deps.sesko.data_structures import MultiTimeSeries, TimeSeries
from velmora.deps.sesko.functions import transformers


def test_shape_and_registration():
    entry = [e for e in REGISTRY.values() if e.cls is nr.ZScore][0]
    assert entry.description == "Z normalization" and entry.version == "0.0.1"
    assert nr.ZScore._shape_change() is False and nr.ZScore()._shape_change() is False
    assert nr.ZScore.__doc__ is None and not hasattr(nr.ZScore, "_WRAPPED_CLASS")
    assert nr.ZScore()._get_transform is transformers.z_score
    assert nr.ZScore(mean=1.0, sd=2.0)._get_transform is transformers.z_score


def test_single_series_statistics():
    series = TimeSeries([1.0, 2.0, 3.0, 4.0])
    block = nr.ZScore.train(series)
    assert isinstance(block, nr.ZScore)
    assert block.mean == 2.5 and block.sd == pytest.approx(np.std([1, 2, 3, 4]))
    block = nr.ZScore.train(series, mean=10.0)
    assert block.mean == 10.0 and block.sd == pytest.approx(np.std([1, 2, 3, 4]))
    assert nr.ZScore.train(series, sd=3.0).mean == 2.5


def test_multi_series_pools_values_with_the_population_deviation(monkeypatch):
    block = nr.ZScore.train(MultiTimeSeries({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0]}))
    assert block.mean == 3.0 and block.sd == pytest.approx(math.sqrt(2.0))
    calls = []
    materialize = MultiTimeSeries.materialize
    monkeypatch.setattr(MultiTimeSeries, "materialize", lambda self: calls.append(1) or materialize(self))
    block = nr.ZScore.train(MultiTimeSeries({"a": [1.0]}), 1.5, 2.5, extra="kept")
    assert (block.mean, block.sd, block.extra, calls) == (1.5, 2.5, "kept", [])
    assert nr.ZScore.train(MultiTimeSeries({"a": [1.0, 3.0]}), sd=5.0).mean == 2.0 and calls == [1]
    with pytest.warns(RuntimeWarning):
        empty = nr.ZScore.train(MultiTimeSeries({}))
    assert np.isnan(empty.mean) and np.isnan(empty.sd)
    assert nr.ZScore.train(MultiTimeSeries({"a": [2.0, 2.0]})).sd == 0.0


@pytest.mark.parametrize("series", [TimeSeries([1.0, 2.0, 3.0]), MultiTimeSeries({"a": [1.0, 2.0], "b": [3.0]})],
                         ids=["single", "multi"])
@pytest.mark.parametrize("mean,sd", [(0, None), (None, 0.0), (0.0, 0)])
def test_a_callers_zero_is_kept(series, mean, sd):
    block = nr.ZScore.train(series, mean=mean, sd=sd)
    assert block.mean == (2.0 if mean is None else 0)
    assert block.sd == (pytest.approx(np.std([1, 2, 3])) if sd is None else 0)


@pytest.fixture
def frame():
    return pd.DataFrame({"t": [0, 1, 2, 3], "v": [2.0, 4.0, 6.0, 8.0], "note": list("abcd")}, index=[7, 8, 9, 10])


def test_train_and_transform_a_frame(frame):
    block = nr.ZScore.train(frame, timestamp_source="t", value_source="v")
    assert block.mean == 5.0 and block.sd == pytest.approx(np.std(frame["v"]))
    assert (block.timestamp_source, block.value_source) == ("t", "v")
    out = block.transform(frame)
    np.testing.assert_allclose(out["v"], (frame["v"] - 5.0) / np.std(frame["v"]))
    pd.testing.assert_frame_equal(out.drop(columns="v"), frame.drop(columns="v"))
    assert list(frame["v"]) == [2.0, 4.0, 6.0, 8.0]


def test_a_zero_mean_scales_and_a_zero_deviation_is_refused(frame):
    block = nr.ZScore.train(frame, mean=0, sd=None, timestamp_source="t", value_source="v")
    np.testing.assert_allclose(block.transform(frame)["v"], frame["v"] / np.std(frame["v"]))
    block = nr.ZScore.train(frame, mean=0, sd=0, timestamp_source="t", value_source="v")
    assert (block.mean, block.sd) == (0, 0)
    with pytest.raises(ValueError, match="sd must be positive and finite, got 0"):
        block.transform(frame)


def test_keyed_frame_pools_every_value_column():
    frame = pd.DataFrame({"k": ["a", "a", "b"], "t": [0, 1, 0], "v": [1.0, 2.0, 3.0], "w": [4.0, 5.0, 6.0]})
    block = nr.ZScore.train(frame, key_source="k", timestamp_source="t", value_source=["v", "w"])
    assert block.mean == 3.5 and block.sd == pytest.approx(np.std([1, 2, 3, 4, 5, 6]))
    out = block.transform(frame)
    np.testing.assert_allclose(out[["v", "w"]], (frame[["v", "w"]] - 3.5) / np.std([1, 2, 3, 4, 5, 6]))
    assert list(out["k"]) == ["a", "a", "b"]


def test_library_series_in_and_out():
    series = TimeSeries([1.0, 3.0], [4, 6], index=["x", "y"])
    block = nr.ZScore.train(series)
    out = block.transform(series)
    assert isinstance(out, TimeSeries)
    np.testing.assert_array_equal(out.values, [-1.0, 1.0])
    np.testing.assert_array_equal(out.time_ticks, [4, 6])
    assert list(out.to_df().index) == ["x", "y"]
    multi = MultiTimeSeries({"a": [1.0, 3.0], "b": [5.0]})
    out = nr.ZScore.train(multi).transform(multi)
    assert isinstance(out, MultiTimeSeries) and out.keys == ["a", "b"]
    np.testing.assert_allclose(out.materialize()["b"].values, [(5.0 - 3.0) / np.std([1, 3, 5])])


def test_train_and_transform_a_spark_frame(spark_session, pandas_on_spark):
    import warnings

    source = spark_session.createDataFrame(pd.DataFrame({"t": [0, 1, 2, 3], "v": [2.0, 4.0, 6.0, 8.0]}))
    block = nr.ZScore.train(source, timestamp_source="t", value_source="v")
    assert block.mean == 5.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = block.transform(source).toPandas().sort_values("t")
    np.testing.assert_allclose(out["v"], (np.array([2.0, 4.0, 6.0, 8.0]) - 5.0) / block.sd)


def test_a_frame_with_a_datetime_column_and_the_defaults():
    """Without sources, the first datetime column is the time column and every other
    column a value column, on the way in and on the way back."""
    frame = pd.DataFrame({"time": pd.date_range("2024-01-01", periods=4, freq="h"), "v": [2.0, 4.0, 6.0, 8.0]})
    expected = (frame["v"] - 5.0) / np.std(frame["v"])
    out = nr.ZScore().transform(frame)
    np.testing.assert_allclose(out["v"], expected)
    pd.testing.assert_series_equal(out["time"], frame["time"])
    block = nr.ZScore.train(frame)
    assert block.mean == 5.0 and block.sd == pytest.approx(np.std(frame["v"]))
    np.testing.assert_allclose(block.transform(frame)["v"], expected)
    assert list(frame["v"]) == [2.0, 4.0, 6.0, 8.0]


def counts_with_gaps():
    """An hourly count series with the readings of three hours missing (NaN)."""
    from pathlib import Path

    frame = pd.read_csv(Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv")
    frame = frame.astype({"value": "float64"}).set_index("hour", drop=False)
    frame.loc[[30, 31, 400], "value"] = np.nan
    return frame


@pytest.mark.parametrize("series,named", [
    (counts_with_gaps(), r"3 values that are missing \(NaN\) or infinite.*: row 30 \(nan\), row 31 \(nan\), "
                         r"row 400 \(nan\); drop or fill"),
    (MultiTimeSeries({"up": [1.0, np.inf, 2.0], "down": [np.nan, 4.0]}),
     r"2 values .*: time tick 1 of series 'up' \(inf\), time tick 0 of series 'down' \(nan\)"),
    (TimeSeries([1.0, np.nan, 3.0], [10, 11, 12]), r"1 value that is missing .*: time tick 11 \(nan\)"),
], ids=["frame", "multi", "single"])
def test_train_refuses_missing_values_naming_them(series, named):
    kw = {"timestamp_source": "hour", "value_source": "value"} if isinstance(series, pd.DataFrame) else {}
    for given in ({}, {"mean": 1.0}, {"sd": 2.0}):
        with pytest.raises(ValueError, match="ZScore.train: the series holds " + named):
            nr.ZScore.train(series, **given, **kw)
    block = nr.ZScore.train(series, mean=1.0, sd=2.0, **kw)  # nothing learnt from the values
    assert (block.mean, block.sd) == (1.0, 2.0)


# ---------------------------------------------------------------- rows in any order


@pytest.fixture(scope="module")
def quarters():
    """US macro data (statsmodels): real GDP and consumption by quarter, stamped at each
    quarter's first day."""
    sm = pytest.importorskip("statsmodels.api")
    macro = sm.datasets.macrodata.load_pandas().data
    stamp = pd.PeriodIndex.from_fields(year=macro["year"].astype(int), quarter=macro["quarter"].astype(int),
                                       freq="Q").to_timestamp()
    return pd.DataFrame({"at": stamp, "q": macro["quarter"].astype(int).to_numpy(), "gdp": macro["realgdp"],
                         "cons": macro["realcons"]})


def two_readings_in_one_quarter(frame):
    frame = frame.copy()
    frame.loc[41, "at"] = frame.loc[40, "at"]
    return frame


def stamps_missing(frame):
    frame = frame.copy()
    frame.loc[[0, 77, 150], "at"] = pd.NaT
    return frame


def shuffled_with_repeats_and_gaps(frame):
    frame = stamps_missing(two_readings_in_one_quarter(frame))
    return frame.iloc[np.random.default_rng(3).permutation(len(frame))]


STAMPS = {"two readings in one quarter": two_readings_in_one_quarter, "stamps missing (NaT)": stamps_missing,
          "shuffled, with repeats and gaps": shuffled_with_repeats_and_gaps}


@pytest.mark.parametrize("keyed", [False, True], ids=["unkeyed", "keyed by quarter"])
@pytest.mark.parametrize("case", sorted(STAMPS))
def test_zscores_are_given_on_rows_whose_stamps_repeat_or_are_missing(quarters, case, keyed):
    """z-scores do not depend on the order of the rows: every row gets (v - mean) / sd on
    its own row, whatever its time stamp, and the rest of the frame is left as it was."""
    frame = STAMPS[case](quarters)
    if keyed:  # a repeat within one quarter's series
        frame.loc[frame.index[frame["q"] == 2][:2], "at"] = frame.loc[frame.index[frame["q"] == 2][0], "at"]
    sources = {"key_source": "q" if keyed else None, "timestamp_source": "at", "value_source": ["gdp", "cons"]}
    before = frame.copy()
    out = nr.ZScore(mean=5000.0, sd=2500.0, **sources).transform(frame)
    pd.testing.assert_frame_equal(out, frame.assign(gdp=(frame["gdp"] - 5000.0) / 2500.0,
                                                    cons=(frame["cons"] - 5000.0) / 2500.0))
    block = nr.ZScore.train(frame, **sources)
    pooled = np.r_[frame["gdp"], frame["cons"]]
    assert block.mean == pytest.approx(pooled.mean()) and block.sd == pytest.approx(pooled.std())
    np.testing.assert_allclose(block.transform(frame)["cons"], (frame["cons"] - pooled.mean()) / pooled.std())
    pd.testing.assert_frame_equal(frame, before)
    # a conversion for an algorithm that reads the rows in time order still refuses them
    with pytest.raises(ValueError, match="the timestamp column 'at' (repeats|has no time stamp)"):
        cv._to_sesko_converter(frame, sources["key_source"], "at", ["gdp"])


def test_zscores_of_a_spark_frame_whose_stamps_repeat_or_are_missing(spark_session, pandas_on_spark, quarters):
    frame = stamps_missing(two_readings_in_one_quarter(quarters)).assign(row=np.arange(len(quarters)))
    block = nr.ZScore(mean=5000.0, sd=2500.0, timestamp_source="at", value_source=["gdp"])
    out = block.transform(spark_session.createDataFrame(frame)).toPandas().sort_values("row")
    np.testing.assert_allclose(out["gdp"], (frame["gdp"] - 5000.0) / 2500.0)
    np.testing.assert_array_equal(out["cons"], frame["cons"])


def test_a_categorical_key_gives_no_warning(quarters):
    """A category key (with a category no row has) is read as it is, without pandas'
    warning of its observed default."""
    import warnings

    frame = quarters.assign(q=pd.Categorical(quarters["q"].map("Q{}".format), categories=["Q1", "Q2", "Q3", "Q4",
                                                                                           "Q5"]))
    block = nr.ZScore(mean=5000.0, sd=2500.0, key_source="q", timestamp_source="at", value_source=["gdp"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = block.transform(frame)
        trained = nr.ZScore.train(frame, key_source="q", timestamp_source="at", value_source=["gdp"])
    pd.testing.assert_frame_equal(out, frame.assign(gdp=(frame["gdp"] - 5000.0) / 2500.0))
    assert trained.mean == pytest.approx(frame["gdp"].mean())
