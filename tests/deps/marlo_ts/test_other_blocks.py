import logging
import pathlib
import re

import numpy as np
import pytest

from velmora.deps.marlo_core.block_registry import REGISTRY
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth import BandGuardTripleSmooth
from velmora.deps.marlo_ts.blocks.augmentors.zarn_slope_spike import TrendOutlier
from velmora.deps.marlo_ts.blocks.forecasting.base import ForecasterBase
from velmora.deps.marlo_ts.blocks.forecasting.triple_smooth_product import HWMultiplicative
from velmora.deps.marlo_ts.blocks.sklearn_mixins import SKLearnEstimatorMixin, SKLearnPredictorMixin
from velmora.deps.marlo_ts.blocks.transformers import TSMinMaxScaler
from velmora.deps.marlo_ts.data_model.conversions import TimeSeriesType


def entry_of(cls):
    return [e for e in REGISTRY.values() if e.cls is cls][0]


@pytest.fixture
def handed_on(monkeypatch):
    """What the engine blocks hand to the constructor after SKLearnEstimatorMixin."""
    calls = []

    def record(self, *args, **kwargs):
        calls.append((args, kwargs))

    def refuse(self, *args, **kwargs):
        raise AssertionError("a constructor before the one after SKLearnEstimatorMixin ran")

    monkeypatch.setattr(SKLearnPredictorMixin, "__init__", record)
    monkeypatch.setattr(SKLearnEstimatorMixin, "__init__", refuse)
    monkeypatch.setattr(ForecasterBase, "__init__", refuse)
    return calls


@pytest.mark.parametrize("cls,kwargs,expected", [
    (BandGuardSmoother, {}, {"algorithm": "bats", "confidence_interval": 0.95}),
    (BandGuardSmoother, {"algorithm": "hw"}, {"algorithm": "bats", "confidence_interval": 0.95}),
    (BandGuardSmoother, {"confidence_interval": 0.8}, {"algorithm": "bats", "confidence_interval": 0.8}),
    (BandGuardSmoother, {"confidence_interval": None}, {"algorithm": "bats", "confidence_interval": None}),
    (BandGuardTripleSmooth, {"algorithm": "bats", "algorithm_type": "additive"},
     {"algorithm": "hw", "algorithm_type": "multiplicative", "confidence_interval": 0.95}),
    (HWMultiplicative, {}, {"algorithm": "hw", "algorithm_type": "multiplicative"}),
    (HWMultiplicative, {"confidence_interval": 0.9, "ts_icol_loc": 0},
     {"algorithm": "hw", "algorithm_type": "multiplicative", "confidence_interval": 0.9, "ts_icol_loc": 0}),
])
def test_engine_block_keywords(handed_on, cls, kwargs, expected):
    given = dict(kwargs)
    cls(1, "two", **given)
    assert handed_on == [((1, "two"), expected)]
    assert given == kwargs


def test_engine_block_shapes():
    assert BandGuardSmoother._VAL_COLS_PARAM == ["target_column_indices", "feature_column_indices"]
    assert BandGuardTripleSmooth._VAL_COLS_PARAM == "feature_column_indices"
    assert HWMultiplicative._VAL_COLS_PARAM == ["target_column_indices", "feature_column_indices"]
    assert {c._TS_COL_PARAM for c in (BandGuardSmoother, BandGuardTripleSmooth, HWMultiplicative)} == {"ts_icol_loc"}
    assert BandGuardSmoother._INTERNAL_TIMESERIES_TYPE is TimeSeriesType.SINGLE
    assert "_INTERNAL_TIMESERIES_TYPE" not in vars(BandGuardTripleSmooth)
    assert [b.__name__ for b in HWMultiplicative.__bases__] == ["ForecasterBase", "SKLearnEstimatorMixin",
                                                                "SKLearnPredictorMixin"]
    assert entry_of(HWMultiplicative).description == "HWMultiplicative Forecasters"
    # not a valid UUID: its last group ends in letters that are no hexadecimal digits
    assert re.fullmatch(r"[0-9a-f-]{33}[g-z]{3}", entry_of(HWMultiplicative).identifier)
    assert "to bats" in BandGuardSmoother.__init__.__doc__


@pytest.fixture(scope="module")
def seasonal():
    t = np.arange(80.0)
    return np.c_[t, 10 + np.sin(t / 3) + 0.05 * np.cos(t)]


def test_engine_blocks_fit_and_run(seasonal):
    forecaster = HWMultiplicative(ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[1])
    assert forecaster.fit(seasonal[:60]) is forecaster
    assert np.isfinite(np.ravel(forecaster.forecast())).all()
    detector = BandGuardTripleSmooth(ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[1])
    detector.fit(seasonal[:60])
    assert set(np.unique(detector.predict(seasonal[60:]))) <= {-1, 1}


def test_range_scaler_block():
    assert TSMinMaxScaler._VAL_COLS_PARAM == ["feature_columns", "target_columns"]
    assert TSMinMaxScaler._INTERNAL_TIMESERIES_TYPE is TimeSeriesType.SINGLE
    assert TSMinMaxScaler._INTERNAL_TIMESERIES_IMPL == "numpy"
    X = np.array([[1.0, 10.0], [3.0, 10.0], [2.0, np.nan]])
    out = TSMinMaxScaler().fit_transform(X)
    np.testing.assert_allclose(out, [[0.0, 0.0], [1.0, 0.0], [0.5, np.nan]])
    only_first = TSMinMaxScaler(feature_columns=[0]).fit(X).transform(X)
    np.testing.assert_array_equal(only_first[:, 1], X[:, 1])


def test_range_scaler_block_fills_value_columns_from_a_frame():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"t": pd.date_range("2024-01-01", periods=3, freq="h"), "a": [1.0, 3.0, 2.0],
                          "b": [0.0, 4.0, 2.0]})
    scaler = TSMinMaxScaler()
    scaler.fit(frame.drop(columns="t"))
    assert scaler._wrapped_model.feature_columns == [0, 1] and scaler._wrapped_model.target_columns == [0, 1]
    np.testing.assert_allclose(scaler.transform(frame.drop(columns="t"))[:, 1], [0.0, 1.0, 0.5])



@pytest.mark.parametrize("dtype", ["Float64", "Int64"])
def test_range_scaler_block_reads_pd_na_as_a_missing_value(dtype):
    """A nullable frame holding pd.NA failed, at fit and at transform, with "float() argument
    must be ... not 'NAType'" from inside pandas."""
    pd = pytest.importorskip("pandas")
    counts = pd.read_csv(pathlib.Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv")["value"].to_numpy(float)
    plain = pd.DataFrame({"now": counts[1:], "before": counts[:-1]})
    plain.iloc[[5, 90], [0, 1]] = np.nan
    nullable = plain.astype(dtype)
    assert nullable.isna().to_numpy().sum() == 4
    expected = TSMinMaxScaler().fit_transform(plain)
    np.testing.assert_array_equal(TSMinMaxScaler().fit_transform(nullable), expected)
    np.testing.assert_array_equal(TSMinMaxScaler().fit(plain).transform(nullable), expected)
    assert nullable.isna().to_numpy().sum() == 4  # the caller's frame unchanged

def test_trend_outlier_block():
    assert not any(a in vars(TrendOutlier) for a in ("_INTERNAL_TIMESERIES_IMPL", "_INTERNAL_TIMESERIES_TYPE",
                                                      "_VAL_COLS_PARAM", "_TS_COL_PARAM"))
    X = np.random.default_rng(1).normal(size=(50, 2))
    out = TrendOutlier(anomaly_fraction=0.2, trend_length=5, random_state=0).fit_transform(X)
    changed = np.any(out != X, axis=1)
    assert out.shape == X.shape and 5 <= changed.sum() <= 10
    np.testing.assert_array_equal(out, TrendOutlier(anomaly_fraction=0.2, trend_length=5, random_state=0)
                                  .fit_transform(X))


@pytest.fixture(scope="module")
def timed():
    """Hourly readings of two columns behind a datetime column."""
    pd = pytest.importorskip("pandas")
    n = 96
    rng = np.random.default_rng(3)
    return pd.DataFrame({"time": pd.date_range("2024-01-01", periods=n, freq="h"),
                         "a": 10 + np.sin(np.arange(n) / 4) + 0.05 * rng.normal(size=n),
                         "b": 10 + np.cos(np.arange(n) / 4) + 0.05 * rng.normal(size=n)})


@pytest.mark.parametrize("module, name, call", [
    ("velmora.deps.marlo_ts.blocks.transformers.zarn_range_rescale", "TSMinMaxScaler", "transform"),
    ("velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_covariance_mesh", "GraphPgscps", "anomaly_score"),
    ("velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mean_shift_stat", "HotellingT2", "anomaly_score"),
])
def test_a_block_without_a_time_column_leaves_the_datetime_column_out(timed, module, name, call):
    import importlib

    cls = getattr(importlib.import_module(module), name)
    before = timed.copy()
    with_time = cls()
    with_time.fit(timed)
    values = cls()
    values.fit(timed[["a", "b"]])
    np.testing.assert_allclose(getattr(with_time, call)(timed), getattr(values, call)(timed[["a", "b"]]))
    assert timed.equals(before)


def test_engine_blocks_take_the_first_datetime_column_as_their_time_column(timed):
    numeric = timed.assign(time=timed["time"].astype("int64") // 10**6)  # epoch milliseconds
    forecaster = HWMultiplicative().fit(timed)
    assert forecaster._wrapped_model.ts_icol_loc == [0]
    reference = HWMultiplicative(ts_icol_loc=[0], target_column_indices=[1, 2], feature_column_indices=[1, 2])
    np.testing.assert_allclose(np.ravel(forecaster.forecast()), np.ravel(reference.fit(numeric).forecast()))
    one = timed[["time", "a"]]
    detector = BandGuardSmoother()
    detector.fit(one)
    reference = BandGuardSmoother(ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[1])
    reference.fit(numeric[["time", "a"]])
    np.testing.assert_allclose(detector.anomaly_score(one), reference.anomaly_score(numeric[["time", "a"]]))
    with pytest.raises(ValueError, match="works on one series.*'a', 'b'.*target_column_indices"):
        BandGuardSmoother().fit(timed)
    chosen = BandGuardSmoother(target_column_indices=[2])  # the series named; the other keyword follows it
    chosen.fit(timed)
    reference = BandGuardSmoother(ts_icol_loc=[0], target_column_indices=[2], feature_column_indices=[2])
    reference.fit(numeric)
    np.testing.assert_allclose(chosen.anomaly_score(timed), reference.anomaly_score(numeric))


@pytest.mark.parametrize("unset", [-1, np.int64(-1), np.int32(-1)], ids=["int", "int64", "int32"])
def test_a_time_keyword_at_minus_one_of_any_integer_type_takes_the_datetime_column(timed, unset):
    forecaster = HWMultiplicative(ts_icol_loc=unset).fit(timed)
    assert forecaster._wrapped_model.ts_icol_loc == [0]


@pytest.mark.parametrize("time_type", ["timestamp[ns][pyarrow]", "timestamp[ms, tz=Asia/Tokyo][pyarrow]",
                                       "datetime64[s]"])
def test_time_columns_of_other_kinds_are_time_columns_as_numpy_date_times_are(timed, time_type):
    pd = pytest.importorskip("pandas")
    if "pyarrow" in time_type:
        pytest.importorskip("pyarrow")
    column = timed["time"]
    if "tz=" in time_type:
        column = column.dt.tz_localize("UTC")
    other = timed.assign(time=column.astype(time_type))
    for cls, frame in [(BandGuardSmoother, lambda f: f[["time", "a"]]), (HWMultiplicative, lambda f: f)]:
        reference, block = cls().fit(frame(timed)), cls().fit(frame(other))
        assert block._wrapped_model.ts_icol_loc == reference._wrapped_model.ts_icol_loc == [0]
        if cls is BandGuardSmoother:
            np.testing.assert_allclose(block.anomaly_score(frame(other)), reference.anomaly_score(frame(timed)))
        else:
            np.testing.assert_allclose(np.ravel(block.forecast()), np.ravel(reference.forecast()))
    assert pd.api.types.is_datetime64_any_dtype(timed["time"])  # the caller's frame is as it was


def test_a_block_declaring_only_feature_columns_watches_no_time_column(timed):
    """BandGuardTripleSmooth declares only its feature columns; on a frame its detector's
    target (the series it watches, by default the first column) is the first value column
    instead of the time column."""
    numeric = timed.assign(time=timed["time"].astype("int64") // 10**6)  # epoch milliseconds
    for columns in (["time", "a"], ["time", "a", "b"]):
        detector = BandGuardTripleSmooth().fit(timed[columns][:72])
        values = list(range(1, len(columns)))
        assert detector._wrapped_model.target_column_indices == [1]
        assert detector._wrapped_model.feature_column_indices == values
        reference = BandGuardTripleSmooth(ts_icol_loc=[0], target_column_indices=[1],
                                          feature_column_indices=values).fit(numeric[columns][:72])
        scores = detector.anomaly_score(timed[columns][72:])
        assert np.all(np.isfinite(scores))
        np.testing.assert_allclose(scores, reference.anomaly_score(numeric[columns][72:]))
    chosen = BandGuardTripleSmooth(target_column_indices=[2]).fit(timed[:72])  # a choice is kept
    assert chosen._wrapped_model.target_column_indices == [2]


def test_an_engine_block_fit_writes_nothing_to_standard_output(capsys, caplog):
    """A series without seasons is reported through logging, not printed."""
    noise = np.c_[np.arange(60.0), 10 + np.random.default_rng(0).normal(size=60)]
    with caplog.at_level("WARNING"):
        BandGuardSmoother(ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[1]).fit(noise)
    assert capsys.readouterr().out == ""


@pytest.fixture(scope="module")
def fortnight():
    """Fourteen days of a clean hourly cycle, then two more days."""
    pd = pytest.importorskip("pandas")
    n = 16 * 24
    rng = np.random.default_rng(11)
    return pd.DataFrame({"time": pd.date_range("2024-03-01", periods=n, freq="h"),
                         "load": 10 + 3 * np.sin(2 * np.pi * np.arange(n) / 24) + 0.3 * rng.normal(size=n)})


@pytest.mark.parametrize("cls", [BandGuardSmoother, BandGuardTripleSmooth])
def test_rows_already_seen_are_scored_as_when_they_were_new(cls, fortnight, capsys):
    """Asked for the rows it was fitted on, a band detector flagged most of them (each was
    compared with the forecast made after the last training row) and printed two lines a
    row.  A row seen at fit is compared with the forecast made before it, as a new row is."""
    train, new = fortnight[:14 * 24], fortnight[14 * 24:]
    detector = cls().fit(train)
    seen = detector.predict(train)
    scores = detector.anomaly_score(train)
    assert capsys.readouterr().out == ""
    assert seen.shape == (len(train),) and set(np.unique(seen)) <= {-1, 1}
    half = len(train) // 2
    assert np.isnan(scores[:half]).all() and (seen[:half] == 1).all()  # no forecast before them
    assert np.isfinite(scores[half:]).all()
    assert np.mean(seen[half:] == -1) <= 0.05
    assert np.mean(detector.predict(new) == -1) <= 0.05  # new rows as before
    # the forecast of a seen row is the one made for it as a new row by a detector that had
    # seen the rows before it
    earlier = cls().fit(train[:half])
    np.testing.assert_allclose(scores[half:] * detector._wrapped_model.sigma_,
                               earlier.anomaly_score(train[half:]) * earlier._wrapped_model.sigma_)
    # seen rows (in any order) and new rows in one call are each scored their own way
    both = fortnight.iloc[np.r_[len(train) - 1:half - 1:-1, len(train):len(fortnight)]]
    np.testing.assert_allclose(detector.anomaly_score(both),
                               np.r_[scores[half:][::-1], detector.anomaly_score(new)], rtol=1e-9)
    assert capsys.readouterr().out == ""


def test_a_spike_among_the_rows_seen_is_flagged(fortnight):
    train = fortnight[:14 * 24].copy()
    train.loc[300, "load"] += 5
    labels = BandGuardSmoother().fit(train).predict(train)
    assert labels[300] == -1 and np.mean(labels == -1) <= 0.05


@pytest.mark.parametrize("with_time", [True, False], ids=["time column", "no time column"])
def test_a_clean_trending_series_is_not_flagged(with_time):
    """A band as wide as the spread of the one-step changes flagged 80% of a clean series
    that rises by 2 an hour, new rows and rows seen alike: the forecaster trails the trend
    by more than that.  The band takes the forecaster's own one-step errors on rows it had
    not been fitted on; a spike still leaves it."""
    pd = pytest.importorskip("pandas")
    n = 14 * 24
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({"time": pd.date_range("2025-01-05", periods=n, freq="h"),
                          "sales": 2.0 * np.arange(n) + rng.normal(size=n)})
    if not with_time:
        frame = frame[["sales"]]
    train, new = frame[:240], frame[240:].copy()
    detector = BandGuardSmoother().fit(train)
    assert np.mean(detector.predict(new) == -1) <= 0.05
    assert np.mean(detector.predict(train) == -1) <= 0.05
    new.iloc[50, -1] += 40
    assert detector.predict(new)[50] == -1


def test_a_detector_whose_forecaster_cannot_start_refuses_to_fit():
    """Multiplicative Holt-Winters takes positive values only: on a series around zero the
    forecaster logged its failure, fit returned, and predicting the rows fitted on labelled
    every one of them normal, a 30-sigma spike among them."""
    pd = pytest.importorskip("pandas")
    n = 300
    rng = np.random.default_rng(2)
    frame = pd.DataFrame({"time": pd.date_range("2025-01-01", periods=n, freq="h"),
                          "level": 3 * np.sin(2 * np.pi * np.arange(n) / 24) + 0.3 * rng.normal(size=n)})
    frame.loc[280, "level"] += 30
    with pytest.raises(ValueError, match="positive values only, and the target's smallest value is -"):
        BandGuardTripleSmooth().fit(frame)
    with pytest.raises(ValueError, match=r"could not be trained on the 1 rows given: too few rows"):
        BandGuardSmoother().fit(frame[:1])


@pytest.mark.parametrize("algorithm, rows, cause", [
    ("autoforecaster", 7, "after the 7 rows with a value given to it: it needs 8; no setting lowers it"),
    ("bats", 5, "after the 5 rows with a value given to it: it needs 8; no setting lowers it"),
    ("arimax", 9, "after the 9 rows with a value given to it: it needs 10; 2 per exogenous column"),
])
def test_a_band_detector_whose_forecaster_did_not_start_says_what_it_needs(algorithm, rows, cause):
    from velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad import PointwiseBoundedAnomalyDetector

    falling = 500 - 12 * np.arange(rows) + np.random.default_rng(4).normal(0, 3, rows)
    with pytest.raises(ValueError, match=f"could not be trained on the {rows} rows given: too few rows with a value "
                                         f"for it to start: the engine model of target column 0 did not start {cause}"):
        PointwiseBoundedAnomalyDetector(algorithm=algorithm).fit(falling[:, None])


@pytest.fixture(scope="module")
def layouts(timed):
    """The fitted frame, and later frames of the same columns with one more (`host`) inserted
    before or after them, or in another order."""
    host = timed.assign(host=7.0)
    return {"as fitted": timed, "host before": host[["time", "host", "a", "b"]],
            "host after": host[["time", "a", "b", "host"]], "reordered": timed[["b", "time", "a"]]}


@pytest.mark.parametrize("module, name, call, columns", [
    ("velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother", "BandGuardSmoother", "anomaly_score",
     ["time", "a"]),
    ("velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth", "BandGuardTripleSmooth",
     "anomaly_score", ["time", "a", "b"]),
    ("velmora.deps.marlo_ts.blocks.forecasting.triple_smooth_product", "HWMultiplicative", "forecast",
     ["time", "a", "b"]),
    ("velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mean_shift_stat", "HotellingT2", "anomaly_score",
     ["a", "b"]),
    ("velmora.deps.marlo_ts.blocks.transformers.zarn_range_rescale", "TSMinMaxScaler", "transform", ["a", "b"]),
    ("velmora.deps.marlo_ts.blocks.transformers._ts_scalers", "TSStandardScaler", "transform", ["a", "b"]),
])
def test_a_block_reads_a_later_frame_by_the_names_it_was_fitted_on(layouts, module, name, call, columns):
    """Fitted on [time, cpu], a band detector scored a batch with a numeric host_id column
    inserted before cpu as if host_id were the series (every row flagged), and one with
    host_id after cpu read as if it were not there; no error either way.  The column
    keywords a block fills from a frame are positions: later frames are matched to the
    fitted columns by name, and a frame lacking one is refused, naming it."""
    import importlib

    cls = getattr(importlib.import_module(module), name)
    fitted = layouts["as fitted"][columns]
    block = cls().fit(fitted[:72])
    expected = getattr(block, call)(fitted[72:])
    for key, frame in layouts.items():
        given = frame[[c for c in frame.columns if c in columns or c == "host"]][72:]
        before = given.copy()
        np.testing.assert_allclose(np.asarray(getattr(block, call)(given), dtype=float),
                                   np.asarray(expected, dtype=float), err_msg=key)
        assert given.equals(before)
    lacking = fitted[72:].rename(columns={columns[-1]: "load"})
    with pytest.raises(ValueError, match=rf"fitted on the columns .*'{columns[-1]}'.* X lacks '{columns[-1]}' "
                                         r"\(X has .*'load'\)"):
        getattr(block, call)(lacking)
    if "time" not in columns:  # an array keeps its positions
        np.testing.assert_allclose(getattr(block, call)(fitted[72:].to_numpy()), expected)


def test_a_refit_fills_the_column_keywords_from_the_new_frame(timed):
    """The keywords a fit filled from one frame's positions stayed for the next fit on
    another layout: a refit on [a, time] read column 0 as the time stamps."""
    detector = BandGuardSmoother().fit(timed[["time", "a"]][:72])
    swapped = timed[["a", "time"]]
    detector.fit(swapped[:72])
    fresh = BandGuardSmoother().fit(swapped[:72])
    assert detector.get_params() == fresh.get_params() and detector._wrapped_model.ts_icol_loc == [1]
    np.testing.assert_allclose(detector.anomaly_score(swapped[72:]), fresh.anomaly_score(swapped[72:]))
    chosen = BandGuardSmoother(target_column_indices=[2]).fit(timed[:72])  # a caller's choice stays
    chosen.fit(timed.assign(host=1.0)[["time", "host", "b"]][:72])
    assert chosen._wrapped_model.target_column_indices == [2]

def test_a_multiplicative_forecaster_that_cannot_start_says_why_once(caplog):
    # The same "positive values only" line was logged once for each of the 7 training
    # sizes tried, before the ValueError that says it again.
    pd = pytest.importorskip("pandas")
    n = 300
    frame = pd.DataFrame({"time": pd.date_range("2025-01-01", periods=n, freq="h"),
                          "level": 1.5 * np.sin(2 * np.pi * np.arange(n) / 24)})
    with caplog.at_level(logging.WARNING):
        with pytest.raises(ValueError, match="positive values only"):
            BandGuardTripleSmooth().fit(frame)
    lines = [r.getMessage() for r in caplog.records]
    assert len(lines) == 1, lines
    assert re.match(r"Failed to train/update HW Multiplicative Model\. multiplicative Holt-Winters takes positive "
                    r"values only, got .* \(at each of the 7 training sizes tried\)$", lines[0])
