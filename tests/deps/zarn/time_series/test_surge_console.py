"""The anomaly runner end to end: files in, JSON out, every input check answered with its
error dictionary, the command line and its usage errors."""
import ast
import contextlib
import gzip
import io
import json
import logging
import os
import re
import sys
import traceback
import types
import warnings

import numpy as np
import pandas as pd
import pytest

from velmora.deps.zarn.time_series import surge_console as sc
from velmora.deps.zarn.time_series.utils.types import (
    AnomalyAlgorithmType,
    AnomalyExecutionModeType,
    AnomalyScoringAlgorithmType,
    AnomalyScoringPredictionType,
    ReconstructADAlgorithmType,
    RelationshipADAlgorithmType,
    TSPDAGType,
    WindowADAlgorithmType,
)

ROWS = 240
INJECTED = (170, 205)  # rows of the two injected anomalies
SUCCESS_KEYS = ["run_time", "lookback_window", "model_summary", "num_pipelines_explored", "num_pipelines_finished", "result"]


def series(rows=ROWS, seed=0):
    rng = np.random.RandomState(seed)
    t = np.arange(rows)
    s1 = np.sin(2 * np.pi * t / 24) + 0.1 * rng.randn(rows)
    s2 = np.cos(2 * np.pi * t / 24) + 0.1 * rng.randn(rows)
    if rows > max(INJECTED):
        s1[INJECTED[0]] += 6
        s2[INJECTED[1]] -= 6
    stamps = pd.date_range("2024-01-01", periods=rows, freq="h").strftime("%Y-%m-%d %H:%M:%S")
    return pd.DataFrame({"Time": stamps, "sensor_1": s1, "sensor_2": s2})


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("surge")
    frame = series()
    paths = {"csv": str(d / "s.csv"), "json": str(d / "s.json"), "gz": str(d / "s.csv.gz")}
    frame.to_csv(paths["csv"], index=False)
    frame.to_json(paths["json"])
    with gzip.open(paths["gz"], "wt") as f:
        frame.to_csv(f, index=False)
    return paths


FAMILIES = {
    "window": dict(algorithm_type=AnomalyAlgorithmType.WINDOWAD),
    "predad": dict(algorithm_type=AnomalyAlgorithmType.PREDAD),
    "deepad": dict(algorithm_type=AnomalyAlgorithmType.DEEPAD),
    "relationship": dict(
        algorithm_type=AnomalyAlgorithmType.RELATIONSHIPAD,
        scoring_method=AnomalyScoringAlgorithmType.IID,
        anomaly_estimator=RelationshipADAlgorithmType.GMM_L1,
    ),
    "reconstruction": dict(
        algorithm_type=AnomalyAlgorithmType.RECONSTRUCTAD, anomaly_estimator=ReconstructADAlgorithmType.DNN_AE
    ),
}


def run(data, front=True, **kw):
    args = dict(
        execution_mode=AnomalyExecutionModeType.BATCH,
        feature_columns=["sensor_1", "sensor_2"],
        target_columns=["sensor_1", "sensor_2"],
        time_column="Time",
        prediction_type=AnomalyScoringPredictionType.BATCH,
        lookback_win=6,
    )
    args.update(kw)
    return (sc.surge_console if front else sc.surge_console_wrapper)(data, **args)


def injected_stamps():
    stamps = series()["Time"]
    return {str(pd.Timestamp(stamps[r])) for r in INJECTED}


@pytest.mark.parametrize("kind", ["csv", "json", "gz"])
@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_every_family_flags_the_injected_rows_from_every_file_kind(files, tmp_path, family, kind):
    out = str(tmp_path / "result.json")
    result = run(files[kind], outputdataName=out, **FAMILIES[family])
    assert list(result) == SUCCESS_KEYS, result.get("error")
    with open(out) as f:
        written = json.load(f)
    assert list(written) == SUCCESS_KEYS
    assert len(written["result"]) == len(result["result"]) > 0
    records = result["result"]
    if family == "relationship":
        assert all(list(r["value"]) == ["anomaly_score"] for r in records)
        top = sorted(records, key=lambda r: -r["value"]["anomaly_score"][0])[:2]
        flagged = {r["timestamp"] for r in top}
    else:
        assert all(list(r["value"]) == ["anomaly_score", "anomaly_label", "anomaly_threshold"] for r in records)
        flagged = {r["timestamp"] for r in records if r["value"]["anomaly_label"][0] == -1}
    # Windows of 6 rows: a window holding each injected row is flagged (the prediction
    # families forecast sensor_1 and sensor_2 alike).
    stamps = [str(pd.Timestamp(t)) for t in series()["Time"]]
    for row in INJECTED:
        assert flagged & set(stamps[row : row + 6]), (family, row)
    # The written labels are plain JSON numbers.
    assert isinstance(written["result"][0]["value"]["anomaly_score"][0], float)


def test_the_run_time_and_counts_of_a_success(files):
    result = run(files["csv"], **FAMILIES["window"])
    float(result["run_time"])
    assert result["lookback_window"] == "6"
    assert result["num_pipelines_explored"] == result["num_pipelines_finished"] == 1
    assert " " not in result["model_summary"] and result["model_summary"].startswith("[(")


def frame_with(**changes):
    frame = series()
    for key, value in changes.items():
        frame[key] = value
    return frame


def irregular():
    frame = series()
    return frame.drop(index=list(range(10, 130, 2))).reset_index(drop=True)


def hourly_without(days):
    frame = series(rows=24 * 12)
    keep = np.ones(len(frame), bool)
    for day in days:
        keep[24 * day : 24 * (day + 1)] = False
    return frame[keep].reset_index(drop=True)


CHECKS = [
    ("none", lambda: None, {}, "Input data should not be None"),
    ("array", lambda: np.zeros((100, 3)), {}, "Allowed input data structure is Pandas DataFrame where as given structure is <class 'numpy.ndarray'>"),
    ("small", lambda: series(rows=49), {}, "Data size too small. Min data size accepted is 50 data points"),
    ("time column", lambda: series(), dict(time_column="when"), "Provided time column 'when' is not part of data schema ['Time', 'sensor_1', 'sensor_2']"),
    ("feature column", lambda: series(), dict(feature_columns=["x"]), "Some or all of provided feature columns ['x'] are not part of input data schema ['Time', 'sensor_1', 'sensor_2']"),
    ("no feature list", lambda: series(), dict(feature_columns=None), "Some or all of provided feature columns None are not part of input data schema ['Time', 'sensor_1', 'sensor_2']"),
    ("target column", lambda: series(), dict(target_columns=["x"]), "Some or all of provided target columns ['x'] are not part of input data schema ['Time', 'sensor_1', 'sensor_2']"),
    ("time format", lambda: frame_with(Time=["01/02/2024 %02d:00" % (i % 24) for i in range(ROWS)]), {}, "Provided time format '%Y-%m-%d %H:%M:%S' does not match the format of time column in data: '01/02/2024 00:00'. Supported formats are: 'None' for any of numpy.int, numpy.int8, numpy.int16, numpy.int32, numpy.int64 and String for Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'"),
    ("time format, no row labelled 0", lambda: frame_with(Time=["bad"] * ROWS).set_index(pd.RangeIndex(100, 100 + ROWS)), {}, "Provided time format '%Y-%m-%d %H:%M:%S' does not match the format of time column in data: 'bad'. Supported formats are: 'None' for any of numpy.int, numpy.int8, numpy.int16, numpy.int32, numpy.int64 and String for Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'"),
    ("inferred time format", lambda: frame_with(Time=["x%d" % i for i in range(ROWS)]), dict(time_format=None), "Time format of time column 'Time' should either be one of numpy.int, numpy.int8, numpy.int16, numpy.int32, numpy.int64 or Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'"),
    ("text feature", lambda: frame_with(sensor_2=["a"] * ROWS), {}, "Feature columns and target columns need to be numeric"),
    ("duplicates", lambda: frame_with(Time=["2024-01-01 00:00:00"] * ROWS), {}, "Duplicate time values present in time column 'Time'. Remove deplicate time values and try again. 239 rows repeat the time value of an earlier row; the first repeated value: '2024-01-01 00:00:00' (240 rows)."),
    ("infinite", lambda: frame_with(sensor_1=np.r_[np.inf, np.ones(ROWS - 1)]), {}, "Infinite values are present in some of the feature columns. Remove infinite values and try again."),
    # a value beyond float32's range is infinite to the forests: it flagged none of its windows
    ("beyond float32", lambda: frame_with(sensor_2=np.r_[np.ones(7), 1e39, np.arange(ROWS - 8.0)]), {}, "A value beyond float32's range (1e+39) is present in feature column 'sensor_2' at row 2024-01-01 07:00:00. Values must lie within +-3.4e+38; remove such values and try again."),
    ("largest double", lambda: frame_with(sensor_1=np.r_[np.arange(ROWS - 1.0), -np.finfo(float).max]), {}, "A value beyond float32's range (-1.7976931348623157e+308) is present in feature column 'sensor_1' at row 2024-01-10 23:00:00. Values must lie within +-3.4e+38; remove such values and try again."),
    ("constant", lambda: frame_with(sensor_2=np.ones(ROWS)), {}, "Some of the feature columns are constant. Drop constant features and try again."),
    ("missing", lambda: frame_with(sensor_1=np.r_[np.full(100, np.nan), np.arange(ROWS - 100.0)]), {}, "Data has too many missing values. Prepare data with missing values fewer than 10.0 percent of data or no missing values and try again."),
    ("observation window", lambda: series(), dict(observation_window=25), "Provided observation window size is too large. Please keep the value to smaller than 10.0% of the data size and try again."),
    ("irregular", irregular, {}, "The initial check on data suggest that the time series is not regularly sampled. Correct the time sampling and try again."),
    ("execution mode", lambda: series(), dict(execution_mode=AnomalyScoringPredictionType.BATCH), "Provided execution mode batch is not accepted. Accepted values are 'Batch' or 'Stream'"),
    ("negative lookback", lambda: series(), dict(lookback_win=-1), "Provided lookback window -1 is not accepted. Set lookback window to any positive integer lower than size of input data and try again."),
    ("zero lookback", lambda: series(), dict(lookback_win=0), "Provided lookback window 0 is not accepted. Set lookback window to any positive integer lower than size of input data and try again."),
    ("no search time", lambda: series(), dict(algorithm_type=AnomalyAlgorithmType.PREDAD, total_execution_time=0), "Provided total execution time 0 is not accepted. Set total_execution_time to a positive number of seconds for the forecasting search and try again."),
    ("search time text", lambda: series(), dict(algorithm_type=AnomalyAlgorithmType.PREDAD, total_execution_time="30"), "Provided total execution time '30' is not accepted. Set total_execution_time to a positive number of seconds for the forecasting search and try again."),
    # a job count the forests refuse would leave them out of the search without a word
    ("no jobs", lambda: series(), dict(algorithm_type=AnomalyAlgorithmType.PREDAD, n_jobs=0), "Provided number of jobs 0 is not accepted. Set n_jobs to a whole number of parallel jobs, at least 1 (or -1 for one per processor), and try again."),
    ("job count text", lambda: series(), dict(algorithm_type=AnomalyAlgorithmType.DEEPAD, n_jobs="4"), "Provided number of jobs '4' is not accepted. Set n_jobs to a whole number of parallel jobs, at least 1 (or -1 for one per processor), and try again."),
    ("no forecasting DAG", lambda: series(), dict(algorithm_type=AnomalyAlgorithmType.PREDAD, dag_type=None), "Provided DAG type None is not accepted. Accepted values are the members of TSPDAGType or their names: STATS, STATS_MULTI_OUTPUT, EXT_ML, BENCHMARK_ML, BENCHMARK_ML_MULTI_OUTPUT, ML"),
    ("long lookback", lambda: series(), dict(lookback_win=ROWS + 1), "Lookback window value should be lower than size of data to be used for training. Set lookback window to any positive integer lower than size of input data and try again."),
    # every family needs a row after the window: a lookback of all the rows failed inside each
    ("lookback of all the rows", lambda: series(), dict(lookback_win=ROWS), "Lookback window value should be lower than size of data to be used for training. Set lookback window to any positive integer lower than size of input data and try again."),
    ("algorithm text", lambda: series(), dict(algorithm_type="DEEPAD"), "Provided algorithm type DEEPAD is not accepted. Accepted values are the members of AnomalyAlgorithmType or their values: DEEPAD ('DeepAD'), WINDOWAD ('WindowAD'), PREDAD ('PredAD'), RELATIONSHIPAD ('RelationshipAD'), RECONSTRUCTAD ('ReconstructAD')"),
    ("estimator text", lambda: series(), dict(algorithm_type="WindowAD", anomaly_estimator="bogus"), "Provided anomaly estimator bogus is not accepted. Accepted values are the members of WindowADAlgorithmType or their values: ISOLATION_FOREST ('IsolationForest'), PROXIMITY_SCORER ('ProximityScorer'), NSA ('SyntheticRandomForestTrainer'), MIN_COV_DET ('MinCovDet'), ANOMALY_ENSEMBLER ('AnomalyEnsembler')"),
    ("estimator of another family", lambda: series(), dict(algorithm_type=AnomalyAlgorithmType.RECONSTRUCTAD, anomaly_estimator=WindowADAlgorithmType.MIN_COV_DET), "Provided anomaly estimator WindowADAlgorithmType.MIN_COV_DET is not accepted. Accepted values are the members of ReconstructADAlgorithmType or their values: DNN_AE ('DNN_AutoEncoder'), SEQ2SEQ ('Seq2seq_AutoEncoder'), CNN ('CNN_AutoEncoder'), DNN_VAE ('DNN_VariationalAutoEncoder')"),
    ("scoring text", lambda: series(), dict(scoring_method="chi"), "Provided scoring method chi is not accepted. Accepted values are the members of AnomalyScoringAlgorithmType or their values: IID ('iid'), CHISQUARE ('Chi-Square'), QSCORE ('Q-Score'), SLIDING_WINDOW ('Sliding-Window'), ADAPTIVE_SLIDING_WINDOW ('Adaptive-Sliding-Window'), CONTEXTUAL_ANOMALY ('Contextual-Anomaly')"),
    ("mode text", lambda: series(), dict(execution_mode="stream"), "Provided execution mode stream is not accepted. Accepted values are 'Batch' or 'Stream'"),
    ("target outside the features", lambda: series(), dict(algorithm_type=AnomalyAlgorithmType.WINDOWAD, feature_columns=["sensor_1"], target_columns=["sensor_2"]), "Target columns ['sensor_2'] are not among the feature columns ['sensor_1']: the window, relationship and reconstruction families model their target columns among their feature columns"),
    ("bad split", lambda: series(), dict(execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio="0.7"), "Provided train-test split ratio '0.7' is not accepted. Set train_test_split_ratio to the share of the rows to test, a number above 0 and below 1 (0.3 tests the last 30%), or to a whole number of rows to test, from 1 to 239 of the 240 rows, and try again."),
    ("negative threshold", lambda: series(), dict(scoring_threshold=-1), "Provided scoring threshold -1 is not accepted. Set scoring_threshold to a positive number (a window whose score is above it is an anomaly) and try again."),
    ("threshold text", lambda: series(), dict(scoring_threshold="10"), "Provided scoring threshold '10' is not accepted. Set scoring_threshold to a positive number (a window whose score is above it is an anomaly) and try again."),
    ("negative observation window", lambda: series(), dict(observation_window=-3), "Provided observation window -3 is not accepted. Set observation_window to a whole number of at least 1 (the number of most recent windows scored) and try again."),
    ("zero observation window", lambda: series(), dict(observation_window=0), "Provided observation window 0 is not accepted. Set observation_window to a whole number of at least 1 (the number of most recent windows scored) and try again."),
    ("negative estimator count", lambda: series(), dict(num_estimators=-1), "Provided number of estimators -1 is not accepted. Set num_estimators to a whole number of at least 1 and try again."),
    ("truth value lookback", lambda: series(), dict(lookback_win=True), "Provided lookback window True is not accepted. Set lookback_win to a whole number of at least 1 (a number, not a text), or to 'auto' to choose it, and try again."),
    ("text lookback", lambda: series(), dict(lookback_win="12"), "Provided lookback window '12' is not accepted. Set lookback_win to a whole number of at least 1 (a number, not a text), or to 'auto' to choose it, and try again."),
    ("list lookback", lambda: series(), dict(lookback_win=[3]), "Provided lookback window [3] is not accepted. Set lookback_win to a whole number of at least 1 (a number, not a text), or to 'auto' to choose it, and try again."),
    ("fractional lookback", lambda: series(), dict(lookback_win=2.5), "Provided lookback window 2.5 is not accepted. Set lookback_win to a whole number of at least 1 (a number, not a text), or to 'auto' to choose it, and try again."),
    ("feature text", lambda: series(), dict(feature_columns="sensor_1"), "Provided feature columns 'sensor_1' is a text: feature_columns takes a list of column names, such as ['sensor_1']. Give the list and try again."),
    ("target text", lambda: series(), dict(target_columns="sensor_1"), "Provided target columns 'sensor_1' is a text: target_columns takes a list of column names, such as ['sensor_1']. Give the list and try again."),
    ("fractional epoch seconds", lambda: frame_with(Time=1712041200.5 + 3600 * np.arange(ROWS)), dict(time_format=None), "Time column 'Time' holds numbers that are not whole epoch numbers (such as 1712041200.5): with time_format None it takes integers (numpy.int, numpy.int8, numpy.int16, numpy.int32, numpy.int64, or floats holding whole numbers) in the data's own units, or time stamps pandas can parse, e.g. '%Y-%m-%d %H:%M:%S'"),
]


@pytest.mark.parametrize("name,make,kw,message", CHECKS, ids=[c[0] for c in CHECKS])
def test_every_input_check_answers_its_error_dictionary(name, make, kw, message):
    result = run(make(), front=False, **kw)
    assert list(result) == ["error"]
    if message is None:
        assert result["error"].startswith("Error during training: ")
    else:
        assert result["error"] == message


@pytest.mark.parametrize(
    "kw",
    [dict(execution_mode=object())],
    ids=["mode without a value"],
)
def test_errors_raised_inside_the_run_come_back_as_the_training_error(kw, capsys):
    # These fail inside calls made by the runner itself, where no traceback object
    # exists; the error is still printed and the error dictionary returned.
    result = run(series(), front=False, **FAMILIES["window"], **kw)
    assert list(result) == ["error"]
    assert result["error"].startswith("Error during training: ") and result["error"].endswith(".")
    assert "Unable to convert" not in result["error"]
    assert result["error"][len("Error during training: "):-1] in capsys.readouterr().out


def test_size_limit_is_read_at_call_time(monkeypatch):
    monkeypatch.setattr(sc, "MAX_DATA_SIZE", 100)
    assert run(series()) == {"error": "Data size too large. Max data size accepted is 100 data points"}
    monkeypatch.setattr(sc, "MAX_DATA_SIZE", 50000)
    monkeypatch.setattr(sc, "MAX_COLUMN_SIZE", 1)
    assert run(series()) == {"error": "Data has too many feature columns, enter fewer than 1 columns and try again"}


def test_a_lookback_no_approach_could_choose_is_refused(monkeypatch):
    monkeypatch.setattr(sc, "intelligent_lookback_window", lambda *a, **k: float("nan"))
    result = run(series(), lookback_win="auto")
    assert result == {"error": "Provided lookback window nan is not accepted. Set lookback window to any positive integer lower than size of input data and try again."}


def test_auto_lookback_takes_the_largest_choice(monkeypatch):
    seen = []

    def choose(X, feature_columns, target_columns, approach, max_lookback):
        seen.append(approach)
        return {"aic": 3, "bic": 5, "t-stat": float("nan"), "cv": 12, "model-cv": 4, "multi-stat": 7}[approach]

    monkeypatch.setattr(sc, "intelligent_lookback_window", choose)
    result = run(series(), lookback_win=None, **FAMILIES["window"])
    assert seen == ["aic", "bic", "t-stat", "cv", "model-cv", "multi-stat"]
    assert result["lookback_window"] == "12.0"


def test_auto_lookback_runs_the_selection():
    result = run(series(rows=120), lookback_win="auto", **FAMILIES["window"])
    assert list(result) == SUCCESS_KEYS
    assert float(result["lookback_window"]) >= 1


def test_missing_days_are_seen_and_resampled():
    # Two missing days of hourly data are two intervals of 25 hours: not regular, and
    # more than 90% of the intervals are one hour, so the series is put back on its hour
    # grid (the missing hours repeat the hour before them): 12 days of hours, in windows
    # of 6 rows.
    frame = hourly_without([3, 7])
    with pytest.warns(UserWarning, match="The run fills 48 of 288 rows at times with no reading"):
        result = run(frame, **FAMILIES["window"])
    assert len(result["result"]) == 24 * 12 - 5
    stamps = [r["timestamp"] for r in result["result"]]
    assert "2024-01-08 12:00:00" in stamps


def filled_warnings(caught):
    return [str(w.message) for w in caught if str(w.message).startswith("The run fills ")]


@pytest.mark.parametrize("make, expected", [
    (lambda: hourly_without([3, 7]),
     [r"The run fills 48 of 288 rows at times with no reading with the previous reading: the time stamps were put "
      r"on a regular grid of 3600 s, and the longest gap between readings is 1 days 01:00:00 \(from 2024-01-03 "
      r"23:00:00 to 2024-01-05 00:00:00\)"]),
    (lambda: series().assign(sensor_2=lambda f: f["sensor_2"].mask(f.index.isin([0, 30, 31]))),
     [r"The run fills 3 of 240 rows holding missing values with the previous value of their column"]),
    (series, []),
], ids=["missing days", "missing values", "nothing filled"])
def test_rows_the_run_fills_are_said_in_a_warning(make, expected):
    """Two missing days were filled with the hour before them and scored as readings, and
    nothing said so (a file of 1,882 rows gave 4,538 records, 2,834 at times with no
    reading).  The filling stays; a warning says how many rows were filled, and the
    longest gap."""
    frame = make()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = run(frame, front=False, **FAMILIES["window"])
    assert list(result) == SUCCESS_KEYS
    said = filled_warnings(caught)
    assert len(said) == len(expected)
    for text, pattern in zip(said, expected):
        assert re.match(pattern, text), text
    assert all(w.category is UserWarning for w in caught if str(w.message) in said)


def test_sampling_is_judged_in_time_order():
    frame = series().sample(frac=1.0, random_state=1)
    result = run(frame, **FAMILIES["window"])
    assert list(result) == SUCCESS_KEYS


def test_relationship_refusal_is_the_family_error_form():
    result = run(series(), algorithm_type=AnomalyAlgorithmType.RELATIONSHIPAD,
                 scoring_method=AnomalyScoringAlgorithmType.QSCORE)
    assert list(result) == SUCCESS_KEYS + ["error"]
    assert all(result[k] == "na" for k in SUCCESS_KEYS)
    assert result["error"] == "RelationshipAD requires Anomaly Scoring Method to be IID"


@pytest.mark.parametrize(
    "family,step,iid",
    [(AnomalyAlgorithmType.RECONSTRUCTAD, "('DNN_AutoEncoder',", False),
     (AnomalyAlgorithmType.RELATIONSHIPAD, "('GMM_L1',", True),
     (AnomalyAlgorithmType.WINDOWAD, "('IsolationForest',", False)],
    ids=["reconstruction", "relationship", "window"],
)
def test_changing_only_the_family_runs_its_own_defaults(family, step, iid):
    # The estimator and scoring method left at the wrapper's defaults are the family's own.
    result = run(series(), front=False, algorithm_type=family)
    assert list(result) == SUCCESS_KEYS, result.get("error")
    assert step in result["model_summary"]
    keys = ["anomaly_score"] if iid else ["anomaly_score", "anomaly_label", "anomaly_threshold"]
    assert all(list(r["value"]) == keys for r in result["result"])


def test_the_result_is_plain_data_for_json():
    result = run(series(), front=False, **FAMILIES["window"])
    assert json.loads(json.dumps(result)) == result
    value = result["result"][0]["value"]
    assert type(value["anomaly_label"][0]) is int and type(value["anomaly_score"][0]) is float
    assert type(value["anomaly_threshold"][0]) is float


@pytest.mark.parametrize("dtype", ["float64", "uint64", "uint32", "int64"])
def test_epoch_numbers_of_any_numeric_type_are_integer_time_stamps(dtype):
    # Whole-number floats (a CSV column written as 1712041200.0) are the integers they
    # are, never nanoseconds since 1970.
    stamps = 1_712_041_200 + 3600 * np.arange(ROWS)
    frame = frame_with(Time=stamps.astype(dtype))
    result = run(frame, front=False, time_format=None, **FAMILIES["window"])
    assert list(result) == SUCCESS_KEYS, result.get("error")
    expected = stamps.astype(dtype).astype(np.int64)[-len(result["result"]):]
    assert [r["timestamp"] for r in result["result"]] == [str(t) for t in expected]


def test_whole_numbers_given_as_floats_are_those_numbers():
    result = run(series(), front=False, execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=50.0,
                 prediction_type=AnomalyScoringPredictionType.SLIDING, **FAMILIES["window"])
    assert [r["timestamp"] for r in result["result"]] == list(series()["Time"][-50:])
    recent = run(series(), front=False, execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=60,
                 prediction_type=AnomalyScoringPredictionType.RECENT, observation_window=12.0,
                 **{**FAMILIES["window"], "lookback_win": 6.0})
    assert len(recent["result"]) == 12 and recent["lookback_window"] == "6"


def test_cnn_fit_failure_has_its_own_message():
    result = run(series(), lookback_win=2, algorithm_type=AnomalyAlgorithmType.RECONSTRUCTAD,
                 anomaly_estimator=ReconstructADAlgorithmType.CNN)
    assert result == {"error": "Error during training: Lookback window not compatible with input dim of CNN."}


@pytest.mark.parametrize(
    "name,message",
    [
        ("missing.csv", "provide valid data path: the data file '{path}' does not exist"),
        ("data.txt", "provide a csv or a json file path"),
        ("data.CSV", "provide a csv or a json file path"),
        ("data.gz", "provide a csv or a json file path"),
    ],
)
def test_file_front_refusals(tmp_path, name, message):
    out = tmp_path / "out.json"
    path = str(tmp_path / name)
    message = message.format(path=path)
    assert sc.surge_console(path, outputdataName=str(out)) == {"error": message}
    # The refusal is the result, written like any other error result.
    assert json.loads(out.read_text()) == {"error": message}


def test_file_front_refuses_what_is_no_path():
    assert sc.surge_console(np.zeros(3)) == {"error": "provide valid data path"}


def test_interrupts_are_not_turned_into_results(monkeypatch):
    def interrupted(*a, **k):
        raise KeyboardInterrupt

    monkeypatch.setattr(sc, "surge_console_wrapper", interrupted)
    with pytest.raises(KeyboardInterrupt):
        sc.surge_console(series())


def test_an_error_raised_during_the_run_is_written(monkeypatch, tmp_path, capsys):
    def broken(*a, **k):
        raise RuntimeError("boom")

    monkeypatch.setattr(sc, "surge_console_wrapper", broken)
    out = tmp_path / "out.json"
    assert sc.surge_console(series(), outputdataName=str(out)) == {"error": "boom"}
    assert json.loads(out.read_text()) == {"error": "boom"}
    assert "RuntimeError: boom" in capsys.readouterr().out


def test_integer_labels_and_plain_numbers_reach_the_result_file(monkeypatch, tmp_path):
    def runner(**kw):
        n = 3
        return {
            "predictions": np.array([1, -1, 1]),
            "anomaly_score": [0.5, np.float32(2.0), np.float64(0.1)],
            "anomaly_threshold": np.ones((n, 2)),
            "timestamps": ["a", "b", "c"],
            "lookback_win": 6,
            "model_summary": "[]",
            "num_pipelines_explored": 1,
            "num_pipelines_finished": 1,
        }

    monkeypatch.setattr(sc, "run_timeseries_windowad", runner)
    out = tmp_path / "out.json"
    result = run(series(), outputdataName=str(out), **FAMILIES["window"])
    written = json.loads(out.read_text())
    assert written["result"][1] == {"timestamp": "b", "value": {"anomaly_score": [2.0], "anomaly_label": [-1], "anomaly_threshold": [1.0, 1.0]}}
    assert result["result"][0]["value"]["anomaly_label"] == [1]


def _plain_cell(entry):
    """A record's cell as the result holds it: a number as a one-element list, a row as
    the list of its items, numpy scalars as host numbers."""
    item = lambda v: v.item() if isinstance(v, np.generic) else v  # noqa: E731
    if isinstance(entry, (np.number, int, float)):
        return [item(entry)]
    return [item(v) for v in entry]


MANY = 8192 * 2 + 5  # beyond the pieces the result file is encoded in


@pytest.mark.parametrize("columns", [
    {"predictions": np.where(np.arange(MANY) % 7 == 0, -1, 1),
     "anomaly_score": np.linspace(0, 3, MANY, dtype=np.float32),
     "anomaly_threshold": np.full((MANY, 2), 2.5),
     "timestamps": np.array([f"2024-01-01 {i % 24:02d}:00" for i in range(MANY)])},
    {"predictions": [np.int64(1)] * MANY,
     "anomaly_score": [np.float64(i) / 3 for i in range(MANY)],
     "anomaly_threshold": np.array([np.float64(1.5)] * MANY, dtype=object),
     "timestamps": pd.date_range("2024-01-01", periods=MANY, freq="min").to_numpy()},
    {"predictions": np.ones((MANY, 1), dtype=np.int32),
     "anomaly_score": np.r_[0.5, 2.0, np.nan, np.inf, np.arange(MANY - 4.0)],
     "anomaly_threshold": [[1.0, np.float32(2.0)]] * MANY,
     "timestamps": pd.Index([f"t{i}" for i in range(MANY)])},
], ids=["arrays", "numpy scalars and dates", "rows and lists"])
def test_many_records_are_built_and_written_as_row_by_row(monkeypatch, tmp_path, columns):
    """Records hold host numbers whatever columns the runner gives (arrays, lists of numpy
    scalars, rows); the result file holds exactly what json.dumps gives for the result."""
    def runner(**kw):
        return dict(columns, lookback_win=6, model_summary="[]", num_pipelines_explored=1,
                    num_pipelines_finished=1)

    monkeypatch.setattr(sc, "run_timeseries_windowad", runner)
    out = tmp_path / "out.json"
    result = run(series(), outputdataName=str(out), **FAMILIES["window"])
    assert out.read_text() == json.dumps(result)
    records = result["result"]
    assert len(records) == MANY
    for i in [0, 1, 8191, 8192, MANY - 1]:
        assert records[i] == {
            "timestamp": str(columns["timestamps"][i]),
            "value": {"anomaly_score": _plain_cell(columns["anomaly_score"][i]),
                      "anomaly_label": _plain_cell(columns["predictions"][i]),
                      "anomaly_threshold": _plain_cell(columns["anomaly_threshold"][i])}}
        for cell in records[i]["value"].values():
            assert all(type(v) in (int, float) for v in cell)


def test_a_record_that_cannot_be_encoded_past_the_first_piece_leaves_no_part_written(monkeypatch, tmp_path):
    """A value json cannot write in a late record: the file holds the run's error, whole,
    and none of the records before it."""
    scores = np.arange(MANY, dtype=float).astype(object)
    scores[MANY - 3] = np.complex128(1 + 2j)

    def runner(**kw):
        return {"predictions": np.ones(MANY, dtype=int), "anomaly_score": scores,
                "anomaly_threshold": np.ones(MANY), "timestamps": [str(i) for i in range(MANY)],
                "lookback_win": 6, "model_summary": "[]", "num_pipelines_explored": 1, "num_pipelines_finished": 1}

    monkeypatch.setattr(sc, "run_timeseries_windowad", runner)
    out = tmp_path / "out.json"
    out.write_text('{"earlier": 1}')
    result = run(series(), outputdataName=str(out), **FAMILIES["window"])
    assert result == {"error": "Object of type complex is not JSON serializable"}
    assert json.loads(out.read_text()) == result
    assert [p.name for p in tmp_path.iterdir()] == ["out.json"]


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("score", [0.5, object()], ids=["built", "refused"])
def test_the_records_leave_the_garbage_collector_as_they_found_it(monkeypatch, enabled, score):
    """The cyclic collector, paused while the records are built, is as it was afterwards,
    whether the records were built or a cell was refused."""
    import gc

    def runner(**kw):
        return {"predictions": np.ones(3, dtype=int), "anomaly_score": [0.1, score, 0.2],
                "anomaly_threshold": np.ones(3), "timestamps": ["a", "b", "c"], "lookback_win": 6,
                "model_summary": "[]", "num_pipelines_explored": 1, "num_pipelines_finished": 1}

    monkeypatch.setattr(sc, "run_timeseries_windowad", runner)
    (gc.enable if enabled else gc.disable)()
    try:
        result = run(series(), **FAMILIES["window"])
        assert gc.isenabled() is enabled
    finally:
        gc.enable()
    assert ("error" in result) is not isinstance(score, float)


def test_stream_mode_reports_the_scored_rows_own_timestamps():
    frame = series()
    result = run(frame, execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=0.25,
                 prediction_type=AnomalyScoringPredictionType.SLIDING, **FAMILIES["window"])
    stamps = [r["timestamp"] for r in result["result"]]
    expected = [str(pd.Timestamp(t)) for t in frame["Time"][ROWS - 60 :]]
    assert stamps == expected


def test_the_deep_runner_leaves_the_callers_frames_alone():
    frame = series()
    frame["Time"] = pd.to_datetime(frame["Time"])
    train, test = frame.iloc[:180].copy(), frame.iloc[180:].copy()
    before = (train.copy(), test.copy())
    result = sc.run_timeseries_deepad(train, test, ["sensor_1", "sensor_2"], ["sensor_1"], "Time", lookback_win=6,
                                      num_estimators=1, anomaly_prediction_type=AnomalyScoringPredictionType.SLIDING)
    pd.testing.assert_frame_equal(train, before[0])
    pd.testing.assert_frame_equal(test, before[1])
    assert list(result)[:2] == ["timestamps", "model_summary"]
    assert list(result["timestamps"]) == [str(t) for t in test["Time"]][-len(result["anomaly_score"]):]


def spy_on(monkeypatch, name, keyword):
    """The values of one keyword of every call of the runner module's `name`."""
    seen = []
    original = getattr(sc, name)

    def spy(**kw):
        seen.append(kw[keyword])
        return original(**kw)

    monkeypatch.setattr(sc, name, spy)
    return seen


def test_predad_and_deepad_model_counts(monkeypatch):
    counts = spy_on(monkeypatch, "run_timeseries_deepad", "num_estimators")
    run(series(), algorithm_type=AnomalyAlgorithmType.PREDAD, num_estimators=9)
    run(series(), algorithm_type=AnomalyAlgorithmType.DEEPAD, num_estimators=9)
    assert counts == [1, 5]


class Printed:
    def __repr__(self):
        return "Model(\n\tk = 1)"


@pytest.mark.parametrize(
    "steps,text",
    [([], "[]"), ([("a b", Printed())], "[('ab',Model(k=1)),]"), ((s for s in [1, 2]), "[1,2,]")],
)
def test_summary_string(steps, text):
    class P:
        pass

    p = P()
    p.steps = steps
    assert sc.get_sklearn_str_repr(p) == text


def program(args, cwd):
    """Runs the console script's entry on args in cwd, in this process (a fresh interpreter
    costs seconds of imports a run), as the interpreter runs a script: its standard output
    and error taken apart, the exit status from SystemExit (1 and the traceback on standard
    error for an exception), Python's own warning filters and no logging handlers but the
    last-resort one that writes on standard error."""
    out, err = io.StringIO(), io.StringIO()
    root = logging.getLogger()
    saved = sys.argv, os.getcwd(), root.handlers[:], root.level
    sys.argv = ["velmora-surge-console", *args]
    os.chdir(cwd)
    root.handlers[:] = []
    root.setLevel(logging.WARNING)
    try:
        with warnings.catch_warnings(), contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            warnings.resetwarnings()
            for action, category, module in INTERPRETER_WARNING_FILTERS:
                warnings.filterwarnings(action, category=category, module=module, append=True)
            warnings.showwarning = PRINTED_WARNING
            try:
                sc._program()
                code = 0
            except SystemExit as e:
                code = e.code
                if code is None:
                    code = 0
                elif not isinstance(code, int):
                    print(code, file=sys.stderr)
                    code = 1
            except Exception:
                traceback.print_exc()
                code = 1
            sys.stdout.flush()
            sys.stderr.flush()
    finally:
        sys.argv = saved[0]
        os.chdir(saved[1])
        root.handlers[:] = saved[2]
        root.setLevel(saved[3])
    return types.SimpleNamespace(returncode=code, stdout=out.getvalue(), stderr=err.getvalue())


# The warning filters a plain interpreter starts with (no -W option or PYTHONWARNINGS)
INTERPRETER_WARNING_FILTERS = [
    ("default", DeprecationWarning, "__main__"),
    ("ignore", DeprecationWarning, ""),
    ("ignore", PendingDeprecationWarning, ""),
    ("ignore", ImportWarning, ""),
    ("ignore", ResourceWarning, ""),
]


def PRINTED_WARNING(message, category, filename, lineno, file=None, line=None):
    """The interpreter's way of showing a warning: its text on standard error."""
    sys.stderr.write(warnings.formatwarning(message, category, filename, lineno, line))


def test_command_line_run_writes_its_json(files, tmp_path):
    out = tmp_path / "cli.json"
    done = program(["-df", files["csv"], "-output_df", str(out), "-fc", "sensor_1", "sensor_2", "-tc", "sensor_1",
                    "-al", "WINDOWAD", "-pt", "BATCH", "-lb", "6", "-ae", "ISOLATION_FOREST"], tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("run parameters are: {'dataName': ")
    assert any(line.startswith("results: {'run_time': ") for line in lines)
    assert lines[-4].startswith("num cpus: ")
    assert lines[-1].startswith("== DONE with TOTAL TIME: ") and lines[-1].endswith(" seconds")
    written = json.loads(out.read_text())
    flagged = {r["timestamp"] for r in written["result"] if r["value"]["anomaly_label"][0] == -1}
    assert injected_stamps() <= flagged


def test_command_line_prints_the_rows_it_filled_on_standard_error(tmp_path):
    path = tmp_path / "gaps.csv"
    hourly_without([3, 7]).to_csv(path, index=False)
    done = program(["-df", str(path), "-fc", "sensor_1", "sensor_2", "-tc", "sensor_1", "-al", "WINDOWAD", "-pt",
                    "BATCH", "-lb", "6", "-em", "BATCH"], tmp_path)
    assert done.returncode == 0, done.stderr
    lines = [line for line in done.stderr.splitlines() if line.startswith("warning: ")]
    assert len(lines) == 1 and lines[0].startswith("warning: The run fills 48 of 288 rows at times with no reading")
    assert "The run fills" not in done.stdout


@pytest.mark.parametrize(
    "args,text",
    [
        (["-lb", "2.5"], "Lookback window should either be 'auto' or an integer."),
        (["-al", "windowad"], "invalid choice: 'windowad'"),
        (["-al", "RELATIONSHIPAD"], "invalid choice: 'RELATIONSHIPAD'"),
        (["-pt", "TRAINING"], "invalid choice: 'TRAINING'"),
        (["-ae", "ELLIPTIC_ENVELOPE"], "invalid choice: 'ELLIPTIC_ENVELOPE'"),
        (["-sp", "abc"], "invalid float value: 'abc'"),
        (["-fc"], "expected at least one argument"),
    ],
)
def test_command_line_argument_errors_are_usage_errors(tmp_path, args, text):
    done = program(args, tmp_path)
    assert done.returncode == 2
    assert text in done.stderr and done.stderr.startswith("usage: ")
    assert done.stdout == ""


def test_members_values_stand_for_the_members():
    # Text values of the members run exactly like the members themselves.
    by_member = run(series(), front=False, **FAMILIES["window"], scoring_method=AnomalyScoringAlgorithmType.CHISQUARE,
                    anomaly_estimator=WindowADAlgorithmType.ISOLATION_FOREST)
    by_value = run(series(), front=False, algorithm_type="WindowAD", execution_mode="Batch",
                   scoring_method="Chi-Square", prediction_type="batch", anomaly_estimator="IsolationForest")
    assert list(by_value) == SUCCESS_KEYS
    assert by_value["result"] == by_member["result"]
    relationship = run(series(), front=False, algorithm_type="RelationshipAD", scoring_method="iid",
                       anomaly_estimator="GMM_L1")
    assert list(relationship) == SUCCESS_KEYS


def test_runners_called_directly_take_values_and_name_what_they_accept():
    frame = series()
    frame["Time"] = pd.to_datetime(frame["Time"])
    cols = ["sensor_1", "sensor_2"]
    result = sc.run_timeseries_windowad(frame, frame, "Time", cols, cols, lookback_win=6, prediction_type="batch",
                                        anomaly_estimator="IsolationForest")
    assert len(result["predictions"]) > 0
    with pytest.raises(ValueError, match=r"Provided anomaly estimator bogus is not accepted\. .*ISOLATION_FOREST \('IsolationForest'\)"):
        sc.run_timeseries_windowad(frame, frame, "Time", cols, cols, lookback_win=6, anomaly_estimator="bogus")
    with pytest.raises(ValueError, match="Target columns \\['x'\\] are not among the feature columns"):
        sc.run_timeseries_windowad(frame, frame, "Time", cols, ["x"], lookback_win=6)


def with_gaps():
    frame = series()
    frame.loc[[3, 40], "sensor_1"] = np.nan
    return frame


@pytest.mark.parametrize("front", [True, False], ids=["surge_console", "wrapper"])
@pytest.mark.parametrize("time_format", ["%Y-%m-%d %H:%M:%S", None])
def test_the_callers_frame_is_left_as_it_was(front, time_format):
    frame = with_gaps()
    before = frame.copy()
    result = run(frame, front=front, time_format=time_format, **FAMILIES["window"])
    assert list(result) == SUCCESS_KEYS, result
    pd.testing.assert_frame_equal(frame, before)
    assert isinstance(frame["Time"].iloc[0], str)  # still text, whichever text type pandas made


WINDOW_ARGS = ["-fc", "sensor_1", "sensor_2", "-tc", "sensor_1", "-al", "WINDOWAD", "-pt", "BATCH", "-lb", "6"]


def csv_file(tmp_path, frame=None, name="data.csv"):
    path = tmp_path / name
    (series() if frame is None else frame).to_csv(path, index=False)
    return path


def refused_result(done):
    line = next(line for line in done.stdout.splitlines() if line.startswith("results: "))
    return line[len("results: "):]


def test_the_input_file_is_never_replaced_by_the_result(tmp_path):
    data = csv_file(tmp_path)
    original = data.read_bytes()
    link = tmp_path / "link.json"
    link.symlink_to(data)
    for out in (data, link):
        done = program(["-df", str(data), "-output_df", str(out), *WINDOW_ARGS], tmp_path)
        assert done.returncode == 1, done.stdout
        assert f"the output path '{out}' is the input file '{data}'" in refused_result(done)
        assert data.read_bytes() == original
    assert sc.surge_console(str(data), outputdataName=str(link)) == {
        "error": f"the output path '{link}' is the input file '{data}': name another file for the result"
    }
    assert data.read_bytes() == original


@pytest.mark.parametrize(
    "out,message",
    [("folder", "the output path '{out}' is a folder: name a file for the result"),
     ("missing/out.json", "the folder '{tmp}/missing' of the output path '{out}' does not exist"),
     # a link to a file in a missing folder: the folder the result would land in is missing
     ("dangling.json", "the folder '{tmp}/missing' of the output path '{out}' does not exist"),
     # places where no file can be created (also for root, whom permission bits do not stop)
     ("/sys/r.json", "the output path '{out}' cannot be written: no file can be created in its folder '/sys' "
                     "(Permission denied)"),
     ("/proc/r.json", "the output path '{out}' cannot be written: no file can be created in its folder '/proc' (")],
)
def test_an_output_path_that_cannot_be_written_is_refused_before_the_run(tmp_path, out, message):
    (tmp_path / "folder").mkdir()
    (tmp_path / "dangling.json").symlink_to(tmp_path / "missing" / "out.json")
    data = csv_file(tmp_path)
    out = str(tmp_path / out)
    message = message.format(out=out, tmp=tmp_path)
    done = program(["-df", str(data), "-output_df", out, *WINDOW_ARGS], tmp_path)
    assert done.returncode == 1
    assert message in refused_result(done)
    assert [line for line in done.stderr.splitlines() if line.startswith("error: ")] == [
        "error: " + ast.literal_eval(refused_result(done))["error"]]
    assert "Traceback" not in done.stdout + done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dangling.json", "data.csv", "folder"]
    # refused before the input is read: a missing input is not what is reported
    assert sc.surge_console(str(tmp_path / "absent.csv"), outputdataName=out)["error"].startswith(message)


def test_a_result_file_that_fails_while_written_is_a_failure(tmp_path):
    data = csv_file(tmp_path)
    done = program(["-df", str(data), "-output_df", "/dev/full", *WINDOW_ARGS], tmp_path)
    assert done.returncode == 1
    assert "error: the result could not be written to '/dev/full': [Errno 28] No space left on device" in done.stderr
    assert "Unable to convert" not in done.stdout + done.stderr


def write_bytes(content):
    def make(path):
        path.write_bytes(content)
    return make


def write_frame(frame):
    def make(path):
        frame.to_csv(path, index=False)
    return make


INPUT_FAILURES = [
    ("wrong column", "data.csv", write_frame(series()), ["-fc", "load"], "Some or all of provided feature columns ['load'] are not part of input data schema"),
    ("too few rows", "data.csv", write_frame(series(rows=20)), [], "Data size too small. Min data size accepted is 50 data points"),
    ("infinite value", "data.csv", write_frame(frame_with(sensor_2=np.r_[np.inf, np.ones(ROWS - 1)])), [], "Infinite values are present"),
    ("largest double", "data.csv", write_frame(frame_with(sensor_2=np.r_[np.arange(50.0), 1e308, np.arange(ROWS - 51.0)])), [], "A value beyond float32's range (1e+308) is present in feature column 'sensor_2' at row 2024-01-03 02:00:00"),
    ("missing file", "absent.csv", None, [], "provide valid data path: the data file '{path}' does not exist"),
    ("empty file", "data.csv", write_bytes(b""), [], "the data file '{path}' is empty"),
    ("empty json file", "data.json", write_bytes(b""), [], "the data file '{path}' is empty"),
    ("not JSON", "data.json", write_bytes(b"Time,sensor_1\n"), [], "the data file '{path}' could not be read as JSON: ValueError: "),
    ("corrupt gzip", "data.csv.gz", write_bytes(b"not gzip at all"), [], "the data file '{path}' could not be read as gzip-compressed CSV: BadGzipFile: Not a gzipped file"),
    ("unknown ending", "data.txt", write_bytes(b"a"), [], "provide a csv or a json file path"),
]


@pytest.mark.parametrize("name,file_name,make,extra,message", INPUT_FAILURES, ids=[f[0] for f in INPUT_FAILURES])
def test_command_line_failures_exit_1_and_write_the_error(tmp_path, name, file_name, make, extra, message):
    path = tmp_path / file_name
    if make is not None:
        make(path)
    out = tmp_path / "out.json"
    args = ["-df", str(path), "-output_df", str(out), *WINDOW_ARGS]
    done = program(args[:4] + WINDOW_ARGS + extra, tmp_path)
    assert done.returncode == 1, done.stdout
    written = json.loads(out.read_text())
    assert list(written) == ["error"]
    assert message.format(path=path) in written["error"]
    assert done.stdout.splitlines()[-1].startswith("num cpus: ")
    assert refused_result(done) == str(written)  # standard output as it always was
    assert done.stderr.splitlines() == ["error: " + written["error"]]  # and the error on standard error
    assert "Traceback" not in done.stdout + done.stderr


def test_a_search_that_finishes_no_pipeline_says_so(monkeypatch):
    monkeypatch.setattr(sc, "generate_tsp_models", lambda **kw: ([], []))
    result = run(series(), front=False, algorithm_type=AnomalyAlgorithmType.PREDAD, total_execution_time=3)
    assert result == {"error": "Error during training: The forecasting search finished no pipeline within the total "
                      "execution time of 3 seconds: allow it more time and try again.."}


@pytest.mark.parametrize(
    "args,message",
    [
        (["-lb", "0"], "Provided lookback window 0 is not accepted."),
        (["-te", "0", "-al", "DEEPAD"], "Provided total execution time 0 is not accepted."),
        (["-tc", "temperature"], "Target columns ['temperature'] are not among the feature columns ['sensor_1', 'sensor_2']"),
    ],
    ids=["zero lookback", "zero search time", "target outside the features"],
)
def test_command_line_setting_errors_are_error_results(tmp_path, args, message):
    frame = series()
    frame["temperature"] = np.arange(ROWS, dtype=float)
    data = csv_file(tmp_path, frame)
    out = tmp_path / "out.json"
    done = program(["-df", str(data), "-output_df", str(out), *WINDOW_ARGS, *args], tmp_path)
    assert done.returncode == 1
    assert message in json.loads(out.read_text())["error"]
    assert "error: " + json.loads(out.read_text())["error"] in done.stderr.splitlines()
    assert "Traceback" not in done.stdout + done.stderr


def test_command_line_split_in_rows_and_epoch_seconds_as_floats(tmp_path):
    # -sp 200 tests the last 200 rows; a CSV time column of "1712041200.0" with -tf None
    # gives the epoch seconds themselves.
    frame = series()
    frame["Time"] = 1_712_041_200.0 + 3600 * np.arange(ROWS)
    data = csv_file(tmp_path, frame)
    assert "1712041200.0" in data.read_text()
    out = tmp_path / "out.json"
    done = program(["-df", str(data), "-output_df", str(out), "-fc", "sensor_1", "sensor_2", "-tc", "sensor_1",
                    "-al", "WINDOWAD", "-lb", "6", "-em", "STREAM", "-sp", "200", "-pt", "SLIDING", "-tf", "None"],
                   tmp_path)
    assert done.returncode == 0, done.stdout
    stamps = [r["timestamp"] for r in json.loads(out.read_text())["result"]]
    assert stamps == [str(int(t)) for t in frame["Time"][-200:]]


def test_command_line_observation_window_of_zero_is_refused(tmp_path):
    out = tmp_path / "out.json"
    done = program(["-df", str(csv_file(tmp_path)), "-output_df", str(out), *WINDOW_ARGS, "-ob", "0"], tmp_path)
    assert done.returncode == 1
    assert json.loads(out.read_text()) == {"error": "Provided observation window 0 is not accepted. Set -ob to a "
                                           "whole number of at least 1 (the number of most recent windows scored) "
                                           "and try again."}


def test_integer_time_stamps_run_from_the_command_line(tmp_path):
    # The time-format message names 'None' for integer time stamps: -tf None is that.
    frame = series()
    frame["Time"] = 1_700_000_000 + 3600 * np.arange(ROWS)
    data = csv_file(tmp_path, frame)
    out = tmp_path / "out.json"
    done = program(["-df", str(data), "-output_df", str(out), *WINDOW_ARGS, "-tf", "None"], tmp_path)
    assert done.returncode == 0, done.stdout
    assert "'time_format': None" in done.stdout.splitlines()[0]
    written = json.loads(out.read_text())
    assert written["result"][-1]["timestamp"] == str(frame["Time"].iloc[-1])
    without = program(["-df", str(data), *WINDOW_ARGS], tmp_path)
    assert without.returncode == 1 and "Supported formats are: 'None' for any of numpy.int" in without.stdout


def test_the_help_says_what_the_time_options_need(tmp_path):
    done = program(["--help"], tmp_path)
    assert done.returncode == 0
    text = " ".join(done.stdout.split())
    assert "Name of the time column (required: every run needs a time column of the data)" in text
    assert "Format of the time column; None for integer time stamps" in text


@pytest.mark.parametrize("time_format", [None, "%Y-%m-%dT%H:%M:%S%z"])
def test_local_clock_text_across_a_clock_change_is_read_as_utc(time_format):
    # A local clock's offsets change at the autumn clock change (+02:00, then +01:00).
    stamps = pd.date_range("2024-10-20", periods=ROWS, freq="h", tz="Europe/Berlin")
    frame = frame_with(Time=[t.strftime("%Y-%m-%dT%H:%M:%S%z") for t in stamps])
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        result = run(frame, front=False, time_format=time_format, **FAMILIES["window"])
    assert list(result) == SUCCESS_KEYS, result.get("error")
    last = pd.Timestamp(result["result"][-1]["timestamp"])
    assert last == stamps[-1]


def test_command_line_help_gives_the_defaults_and_how_mode_and_split_go_together(tmp_path):
    done = program(["--help"], tmp_path)
    assert done.returncode == 0, done.stderr
    text = " ".join(done.stdout.split())
    # the options' own help texts are kept; the defaults come after them
    assert "Ratio of train-test split" in text and "Lookback window or steps of previous indices to consider" in text
    for default in ("-em BATCH", "-sp 0.7", "-lb auto", "-al DEEPAD", "-te 240", "-pt RECENT"):
        assert default in text.split("Defaults:")[1], default
    assert "with -em STREAM" in text and "'auto', which chooses the lookback window" in text


def test_command_line_help_says_which_rows_each_prediction_type_scores_and_what_te_bounds(tmp_path):
    done = program(["--help"], tmp_path)
    assert done.returncode == 0, done.stderr
    text = " ".join(done.stdout.split()).split("Defaults:")[1]
    assert "In BATCH mode every row both trains and is scored" not in text  # BATCH mode scores what -pt says
    assert "RECENT (the default) scores only the last -ob windows of the tested rows" in text
    assert "SLIDING every window of the tested rows; BATCH every window of the training rows" in text
    assert "-te bounds the forecasting search of -al DEEPAD" in text
    assert "fitted on every training row and score the rows, which -te does not bound" in text


@pytest.mark.parametrize("prediction_type, records", [(None, 10), ("SLIDING", ROWS - 5), ("BATCH", ROWS - 5)])
def test_the_help_tells_how_many_records_each_prediction_type_gives_in_batch_mode(files, tmp_path, prediction_type,
                                                                                 records):
    out = tmp_path / "r.json"
    chosen = [] if prediction_type is None else ["-pt", prediction_type]
    done = program(["-df", files["csv"], "-output_df", str(out), "-fc", "sensor_1", "-tc", "sensor_1", "-al",
                    "WINDOWAD", "-lb", "6", *chosen], tmp_path)
    assert done.returncode == 0, done.stderr
    assert len(json.loads(out.read_text())["result"]) == records


@pytest.mark.parametrize("family", ["window", "predad"])
def test_batch_mode_scores_the_training_rows_with_a_sliding_prediction(family):
    """In Batch mode the test frame holds the training frame's rows (the same time stamps).
    Scored with a sliding prediction they are the training rows, each window within them, not
    new rows after the training rows, whose first windows would join the end of the series to
    its start; a pipeline tells its training data by identity, never by equal values."""
    result = run(series(), **FAMILIES[family], prediction_type=AnomalyScoringPredictionType.SLIDING,
                 scoring_method=AnomalyScoringAlgorithmType.CHISQUARE)
    assert list(result) == SUCCESS_KEYS, result
    stamps = [r["timestamp"] for r in result["result"]]
    window = 6 if family == "predad" else 5  # a forecaster's first row has 6 rows before it
    assert stamps == list(series()["Time"][window:])
    flagged = {r["timestamp"] for r in result["result"] if r["value"]["anomaly_label"][0] == -1}
    assert not flagged & set(series()["Time"][:2 * window])


# Lines of a data file that hold no reading: each named by its line number and text.
def cut_off_last_line(text):
    # the last row written only up to its seconds' first digit: no value
    return text + "2024-01-11 00:00:0"


def stamp_out_of_format(text):
    return text.replace("2024-01-03 05:00:00,", "2024-01-03 05:00,", 1)


def stamp_missing(text):
    lines = text.split("\n")
    lines[80] = "," + lines[80].split(",", 1)[1]
    return "\n".join(lines)


def blank_lines_then_cut_off(text):
    # blank lines are skipped by the reader but counted by the line numbers
    return text + "\n\n2024-01-11 00:00:00\n"


def crlf_with_bom(text):
    return "\ufeff" + cut_off_last_line(text).replace("\n", "\r\n")


def extra_field(text):
    return text.replace("2024-01-05 12:00:00,", "2024-01-05 12:00:00,7,", 1)


BROKEN_LINES = [
    ("cut-off last line", cut_off_last_line, "One line of the data file '{path}' holds fewer fields than the 3 of a row (a line cut off is no reading): line 242: '2024-01-11 00:00:0'. Complete or remove it and try again."),
    ("stamp out of format", stamp_out_of_format, "does not match the format of time column in data: '2024-01-03 05:00'. Supported formats are: 'None' for any of numpy.int, numpy.int8, numpy.int16, numpy.int32, numpy.int64 and String for Pandas time format.. e.g. '%Y-%m-%d %H:%M:%S'. The time stamps of 1 of the 240 rows are missing or do not match it: the data file '{path}', line 55: '2024-01-03 05:00,"),
    ("stamp missing", stamp_missing, "Time column 'Time' holds no time stamp in 1 of the 240 rows: the data file '{path}', line 81: ',"),
    ("blank lines, then a cut-off line", blank_lines_then_cut_off, "line 244: '2024-01-11 00:00:00'. Complete or remove it"),
    ("CRLF with a byte-order mark", crlf_with_bom, "line 242: '2024-01-11 00:00:0'. Complete or remove it"),
    ("a line with a field too many", extra_field, "CSV: ParserError: Error tokenizing data. C error: Expected 3 fields in line 110, saw 4 (line 110: '2024-01-05 12:00:00,7,"),
]


@pytest.mark.parametrize("kind", ["csv", "gz"])
@pytest.mark.parametrize("name,damage,message", BROKEN_LINES, ids=[b[0] for b in BROKEN_LINES])
def test_lines_that_hold_no_reading_are_refused_by_number_and_text(tmp_path, kind, name, damage, message):
    text = damage(series().to_csv(index=False))
    path = tmp_path / ("data.csv" if kind == "csv" else "data.csv.gz")
    if kind == "csv":
        path.write_bytes(text.encode())
    else:
        with gzip.open(path, "wb") as f:
            f.write(text.encode())
    out = tmp_path / "out.json"
    result = run(str(path), outputdataName=str(out), **FAMILIES["window"])
    assert list(result) == ["error"]
    assert message.format(path=path) in result["error"], result["error"]
    assert json.loads(out.read_text()) == result


def test_a_cut_off_last_line_ends_the_command_line_run_in_an_error(tmp_path):
    data = tmp_path / "data.csv"
    data.write_text(cut_off_last_line(series().to_csv(index=False)))
    out = tmp_path / "out.json"
    done = program(["-df", str(data), "-output_df", str(out), *WINDOW_ARGS], tmp_path)
    assert done.returncode == 1, done.stdout
    error = json.loads(out.read_text())["error"]
    assert error.startswith(f"One line of the data file '{data}' holds fewer fields than the 3 of a row")
    assert "line 242: '2024-01-11 00:00:0'" in error and error in refused_result(done)
    assert "The run fills" not in done.stderr


# The rows of a frame are named by position; those of a JSON file by the labels it gives them.
@pytest.mark.parametrize(
    "name,damage,where",
    [("a stamp missing", lambda f: f.assign(Time=f["Time"].where(~f.index.isin([3, 90]))),
      {"frame": "rows 3, 90", "json": "rows with index 3, with index 90"}),
     ("a stamp out of format", lambda f: f.assign(Time=f["Time"].replace(f["Time"][7], "2024-01-01 07:00")),
      {"frame": "row 7", "json": "row with index 7"})],
    ids=["a stamp missing", "a stamp out of format"],
)
@pytest.mark.parametrize("source", ["frame", "json"])
def test_rows_without_a_time_stamp_are_refused_by_row(tmp_path, name, damage, where, source):
    # Filling would give such a row the time stamp of the row before it: a second reading at that time.
    frame = damage(series())
    data = frame
    if source == "json":
        data = str(tmp_path / "data.json")
        frame.to_json(data)
    where = where[source]
    result = run(data, **FAMILIES["window"])
    assert list(result) == ["error"]
    assert result["error"].endswith(f": {where}." if name == "a stamp out of format" else
                                    f": {where}. A row without its time stamp cannot be placed in time: fill in or "
                                    "drop those rows and try again."), result["error"]


def test_repeated_stamps_are_named_with_how_many_rows_repeat():
    frame = series()
    frame.loc[[5, 6, 7, 30], "Time"] = frame["Time"][4]
    frame.loc[100, "Time"] = frame["Time"][99]
    result = run(frame, **FAMILIES["window"])
    assert result == {"error": "Duplicate time values present in time column 'Time'. Remove deplicate time values "
                               "and try again. 5 rows repeat the time value of an earlier row; the first repeated "
                               "values: '2024-01-01 04:00:00' (5 rows), '2024-01-05 03:00:00' (2 rows)."}


SPLITS = [-0.5, 0, 5000, 240, 1.5, 0.9999, "0.7", True]


@pytest.mark.parametrize("ratio", SPLITS, ids=[repr(r) for r in SPLITS])
def test_a_split_ratio_that_means_no_split_is_refused_by_its_name(ratio):
    result = run(series(), front=False, execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=ratio,
                 **FAMILIES["window"])
    assert list(result) == ["error"]
    assert result["error"].startswith(f"Provided train-test split ratio {ratio!r} is not accepted. Set "
                                      "train_test_split_ratio to the share of the rows to test, a number above 0 and "
                                      "below 1"), result["error"]
    assert "from 1 to 239 of the 240 rows" in result["error"] and "test_size" not in result["error"]


@pytest.mark.parametrize("ratio,shown", [("-0.5", "-0.5"), ("5000", "5000.0")])
def test_the_command_line_names_its_split_option(tmp_path, ratio, shown):
    out = tmp_path / "out.json"
    done = program(["-df", str(csv_file(tmp_path)), "-output_df", str(out), *WINDOW_ARGS, "-em", "STREAM", "-sp",
                    ratio], tmp_path)
    assert done.returncode == 1
    error = json.loads(out.read_text())["error"]
    assert error.startswith(f"Provided train-test split ratio {shown} is not accepted. Set -sp to the share"), error
    assert "test_size" not in done.stdout + done.stderr


def fractional_epoch_seconds():
    frame = series()
    frame["Time"] = 1_712_041_200.5 + 3600 * np.arange(ROWS)
    return frame


# The Python call the command line's WINDOW_ARGS and defaults make.
WINDOW_CALL = dict(execution_mode=AnomalyExecutionModeType.BATCH, train_test_split_ratio=0.7,
                   feature_columns=["sensor_1", "sensor_2"], target_columns=["sensor_1"], time_column="Time",
                   algorithm_type=AnomalyAlgorithmType.WINDOWAD, num_estimators=4, dag_type=TSPDAGType.EXT_ML,
                   lookback_win=6, observation_window=10, scoring_threshold=10,
                   prediction_type=AnomalyScoringPredictionType.BATCH)

# A setting refused, given on the command line and in the Python call: the words naming it
# in the Python call's message, and in the command line's.
NAMED_SETTINGS = [
    ("estimator count", ["-n", "0"], dict(num_estimators=0), "Set num_estimators to", "Set -n to"),
    ("observation window", ["-ob", "0"], dict(observation_window=0), "Set observation_window to", "Set -ob to"),
    ("observation window above a tenth", ["-ob", "30"], dict(observation_window=30),
     "Please keep the value to smaller than 10.0%", "Please keep the value of -ob to smaller than 10.0%"),
    ("threshold", ["-st", "0"], dict(scoring_threshold=0.0), "Set scoring_threshold to", "Set -st to"),
    ("threshold nan", ["-st", "nan"], dict(scoring_threshold=float("nan")), "Set scoring_threshold to", "Set -st to"),
    ("search time", ["-al", "DEEPAD", "-te", "0"], dict(algorithm_type=AnomalyAlgorithmType.DEEPAD,
     total_execution_time=0), "Set total_execution_time to", "Set -te to"),
    ("negative lookback", ["-lb", "-3"], dict(lookback_win=-3), "Set lookback window to", "Set -lb to"),
    ("lookback beyond the rows", ["-lb", "500"], dict(lookback_win=500), "Set lookback window to", "Set -lb to"),
    ("lookback of the training rows", ["-em", "STREAM", "-sp", "234", "-lb", "6"],
     dict(execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=234, lookback_win=6),
     "Set lookback window to", "Set -lb to"),
    ("split", ["-em", "STREAM", "-sp", "1.5"], dict(execution_mode=AnomalyExecutionModeType.STREAM,
     train_test_split_ratio=1.5), "Set train_test_split_ratio to", "Set -sp to"),
    ("epoch seconds with a fraction", ["-tf", "None"], dict(time_format=None, frame=fractional_epoch_seconds),
     "with time_format None it takes", "with -tf None it takes"),
    ("automatic lookback on three training rows", ["-em", "STREAM", "-sp", "237", "-lb", "auto"],
     dict(execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=237, lookback_win="auto"),
     "(train_test_split_ratio) or set lookback_win to", "(-sp) or set -lb to"),
]


@pytest.mark.parametrize("name,args,call,in_python,on_command_line", NAMED_SETTINGS,
                         ids=[c[0] for c in NAMED_SETTINGS])
def test_a_refused_setting_is_named_as_the_caller_gave_it(tmp_path, name, args, call, in_python, on_command_line):
    call = dict(call)
    data = csv_file(tmp_path, call.pop("frame", series)())
    python = sc.surge_console(str(data), **{**WINDOW_CALL, **call})
    assert list(python) == ["error"] and in_python in python["error"], python
    out = tmp_path / "out.json"
    done = program(["-df", str(data), "-output_df", str(out), *WINDOW_ARGS, *args], tmp_path)
    assert done.returncode == 1
    # the same refusal, the option named where the Python call names its parameter
    error = python["error"].replace(in_python, on_command_line)
    assert json.loads(out.read_text()) == {"error": error}
    assert ast.literal_eval(refused_result(done)) == {"error": error}
    assert [line for line in done.stderr.splitlines() if line.startswith("error: ")] == ["error: " + error]


@pytest.mark.parametrize("rows", [50, 52])
def test_the_smallest_frames_choose_their_lookback(rows):
    # The frames the run accepts are long enough for every approach of the automatic choice.
    result = run(series(rows=rows), front=False, lookback_win="auto", observation_window=5, **FAMILIES["window"])
    assert list(result) == SUCCESS_KEYS, result
    assert 1 <= int(result["lookback_window"]) < rows


@pytest.mark.parametrize("test_rows,train_rows", [(236, "The 4 training rows are"), (239, "The only training row is")])
def test_an_automatic_lookback_on_too_few_training_rows_is_refused(test_rows, train_rows):
    result = run(series(), front=False, execution_mode=AnomalyExecutionModeType.STREAM,
                 train_test_split_ratio=test_rows, lookback_win="auto", **FAMILIES["window"])
    assert list(result) == ["error"]
    assert result["error"].startswith(train_rows + " too few to choose the lookback window automatically ('auto')")
    assert "Leave more rows to train (train_test_split_ratio)" in result["error"], result


def test_a_forecasting_dag_given_by_name_is_its_member(monkeypatch):
    seen = spy_on(monkeypatch, "generate_tsp_models", "dag_type")
    result = run(series(), front=False, algorithm_type="DeepAD", dag_type="EXT_ML", total_execution_time=30)
    assert list(result) == SUCCESS_KEYS, result
    assert seen == [TSPDAGType.EXT_ML]


@pytest.mark.parametrize("dag", ["EXT_M", "Extended_ML_Forecast_DAG", AnomalyAlgorithmType.DEEPAD],
                         ids=["unknown name", "the value's name", "member of another vocabulary"])
def test_a_forecasting_dag_that_names_no_member_is_refused_before_the_search(monkeypatch, dag):
    monkeypatch.setattr(sc, "generate_tsp_models", lambda **kw: pytest.fail("the search ran"))
    result = run(series(), front=False, algorithm_type="PredAD", dag_type=dag)
    assert result == {"error": f"Provided DAG type {dag} is not accepted. Accepted values are the members of "
                               "TSPDAGType or their names: STATS, STATS_MULTI_OUTPUT, EXT_ML, BENCHMARK_ML, "
                               "BENCHMARK_ML_MULTI_OUTPUT, ML"}
    with pytest.raises(ValueError, match="Provided DAG type .* is not accepted"):
        sc.run_timeseries_deepad(series(), series(), ["sensor_1"], ["sensor_1"], "Time", lookback_win=6,
                                 dag_type=dag)


RUNNERS = {
    "deep": lambda f, cols, targets: sc.run_timeseries_deepad(f, f, cols, targets, "Time", lookback_win=6,
                                                              dag_type="STATS", total_execution_time=5),
    "window": lambda f, cols, targets: sc.run_timeseries_windowad(f, f, "Time", cols, targets, lookback_win=6),
    "relationship": lambda f, cols, targets: sc.run_timeseries_relationshipAD(f, f, cols, targets, "Time",
                                                                              lookback_win=6),
    "reconstruction": lambda f, cols, targets: sc.run_timeseries_reconstructAD(f, f, cols, targets, "Time",
                                                                               lookback_win=6),
}


@pytest.mark.parametrize("runner", sorted(RUNNERS))
@pytest.mark.parametrize("which", ["feature", "target"])
def test_runners_refuse_a_column_list_given_as_one_text(runner, which):
    frame = series()
    frame["Time"] = pd.to_datetime(frame["Time"])
    cols = "sensor_1" if which == "feature" else ["sensor_1"]
    targets = "sensor_1" if which == "target" else ["sensor_1"]
    with pytest.raises(ValueError, match=f"^Provided {which} columns 'sensor_1' is a text: {which}_columns takes a "
                                         "list of column names"):
        RUNNERS[runner](frame, cols, targets)


@pytest.mark.parametrize("source,where", [("csv", "the data file '{path}', line 55: '2024-01-03T05:0x:00,"),
                                          ("gz", "the data file '{path}', line 55: '2024-01-03T05:0x:00,"),
                                          ("frame", "row 53.")])
def test_without_a_time_format_a_stamp_pandas_cannot_read_is_named(tmp_path, source, where):
    # The format pandas infers from the column reads every stamp but one.
    frame = series()
    frame["Time"] = pd.to_datetime(frame["Time"]).dt.strftime("%Y-%m-%dT%H:%M:%S")
    frame.loc[53, "Time"] = "2024-01-03T05:0x:00"
    data, path = frame, None
    if source != "frame":
        path = tmp_path / ("data.csv" if source == "csv" else "data.csv.gz")
        frame.to_csv(path, index=False)
        data = str(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)  # said once, by the error
        result = run(data, time_format=None, **FAMILIES["window"])
    assert list(result) == ["error"]
    assert result["error"].startswith("Time format of time column 'Time' should either be one of numpy.int")
    assert ("The time stamps of 1 of the 240 rows are missing or not read as times: " + where.format(path=path)
            in result["error"]), result["error"]


def test_options_name_settings_only_in_the_command_lines_own_thread(tmp_path, monkeypatch, capsys):
    """While the command line runs in one thread, a Python call in another names its
    settings as a Python call does; the command line's options are gone once it ends,
    whether its run returned or raised."""
    import threading

    data = str(csv_file(tmp_path))
    refused = {**WINDOW_CALL, "lookback_win": -3}
    real = sc.surge_console
    seen = {}

    def refusal(where):
        seen[where] = real(data, **refused)["error"]

    def inside(**params):
        refusal("command line")
        other = threading.Thread(target=refusal, args=("other thread",))
        other.start()
        other.join()
        if seen.get("raise"):
            raise RuntimeError("the run broke")
        return {"done": True}

    monkeypatch.setattr(sc, "surge_console", inside)
    monkeypatch.setattr(sys, "argv", ["velmora-surge-console", "-df", data])
    sc.main()
    assert "Set -lb to" in seen["command line"]
    assert "Set lookback window to" in seen["other thread"]
    refusal("after")
    assert "Set lookback window to" in seen["after"]
    seen["raise"] = True
    with pytest.raises(SystemExit):
        sc.main()
    refusal("after a failed run")
    assert "Set lookback window to" in seen["after a failed run"]


# ---------------------------------------------------------------- hostile and careless data files


@pytest.mark.parametrize("name", ["pipe.csv", "pipe.csv.gz", "pipe.json"])
def test_a_named_pipe_for_the_data_file_is_refused_not_waited_on(tmp_path, named_pipe, name):
    path = named_pipe(tmp_path / name)
    out = tmp_path / "out.json"
    message = f"provide valid data path: '{path}' is a named pipe or a device, not a data file"
    assert sc.surge_console(str(path), outputdataName=str(out)) == {"error": message}
    assert json.loads(out.read_text()) == {"error": message}


def test_the_command_line_refuses_a_named_pipe_for_the_data_file(tmp_path, named_pipe):
    path = named_pipe(tmp_path / "pipe.csv")
    done = program(["-df", str(path), *WINDOW_ARGS], tmp_path)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [f"error: provide valid data path: '{path}' is a named pipe or a device, "
                                        "not a data file"]


def test_the_size_limit_of_a_data_file_is_stated():
    assert sc.MAX_DATA_FILE_BYTES == 256 << 20  # ample for MAX_DATA_SIZE rows of MAX_COLUMN_SIZE columns
    assert sc.MAX_DATA_SIZE == 50000


@pytest.mark.parametrize("name", ["big.csv", "bomb.csv.gz"])
def test_a_data_file_past_the_size_limit_is_refused_in_bounded_memory(tmp_path, monkeypatch, name):
    import tracemalloc

    monkeypatch.setattr(sc, "MAX_DATA_FILE_BYTES", 1 << 20)
    row = b"2024-01-01 00:00:00,0.000000,0.000000\n"
    path = tmp_path / name
    if name.endswith(".gz"):  # 16 MiB of rows in about 50 kB
        path.write_bytes(gzip.compress(b"Time,sensor_1,sensor_2\n" + row * ((16 << 20) // len(row)), 9))
        assert path.stat().st_size < (1 << 20)
    else:
        path.write_bytes(b"Time,sensor_1,sensor_2\n" + row * ((1 << 20) // len(row)))
    once = " once decompressed" if name.endswith(".gz") else ""
    tracemalloc.start()
    try:
        result = sc.surge_console(str(path))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert result == {"error": f"the data file '{path}' is too large: over 1048576 bytes{once}, more than a run of "
                               "at most 50000 data points reads. Give fewer rows and try again."}
    assert peak < 6 << 20  # read up to the limit, never whole


def test_a_line_with_a_huge_extra_field_is_named_by_number_with_a_short_excerpt(tmp_path):
    frame = series()
    text = frame.to_csv(index=False).splitlines()
    text[101] += "," + "x" * 100_000  # row 100, on line 102 of the file
    path = tmp_path / "data.csv"
    path.write_text("\n".join(text) + "\n")
    out = tmp_path / "out.json"
    done = program(["-df", str(path), "-output_df", str(out), *WINDOW_ARGS], tmp_path)
    assert done.returncode == 1
    [line] = done.stderr.splitlines()
    assert line == "error: " + json.loads(out.read_text())["error"]
    assert len(line) < 600, line[:600]
    assert f"line 102: {text[101][:80]!r} (the first 80 of its {len(text[101])} characters)" in line


def test_a_cut_off_line_with_a_huge_field_is_shown_in_part(tmp_path):
    text = series().to_csv(index=False).splitlines()
    text[101] = "y" * 100_000  # one field where a row has three, on line 102
    path = tmp_path / "data.csv"
    path.write_text("\n".join(text) + "\n")
    error = sc.surge_console(str(path))["error"]
    assert len(error) < 600, error[:600]
    assert f"line 102: {text[101][:80]!r} (the first 80 of its 100000 characters)" in error


# ------------------------------------------------------------------ a plant's files and paths
@pytest.mark.parametrize("as_path", [
    lambda p: __import__("pathlib").Path(p),
    os.fsencode,
    lambda p: __import__("pathlib").PurePosixPath(p),
], ids=["Path", "bytes", "PurePosixPath"])
def test_the_result_file_may_be_given_as_a_path_object(files, tmp_path, as_path):
    out = tmp_path / "Ergebnis M\u00e4rz.json"
    result = run(files["csv"], outputdataName=as_path(str(out)), **FAMILIES["window"])
    assert "error" not in result
    assert json.loads(out.read_text())["result"] == json.loads(json.dumps(result["result"]))


@pytest.mark.parametrize("output", [None, 3, ["out.json"]])
def test_a_result_file_name_that_is_no_path_is_refused_in_the_runners_words(files, output):
    result = run(files["csv"], outputdataName=output, **FAMILIES["window"])
    assert result == {"error": "the output path must be text (a str) or a path object, not "
                               f"{type(output).__name__}"}


def test_a_data_file_given_as_a_path_object_stays_refused(files):
    assert sc.surge_console(__import__("pathlib").Path(files["csv"])) == {"error": "provide valid data path"}


@pytest.mark.parametrize("make", [
    lambda t: 10 + 5 * np.sin(2 * np.pi * t / 24),  # a well-kept sensor's daily cycle
    lambda t: 3.0 * np.cos(2 * np.pi * t / 24) + 0.02 * t,  # the cycle on a slow drift
    lambda t: 0.5 * t,  # a plain ramp
], ids=["cycle", "drifting", "ramp"])
def test_the_stream_mode_scores_smooth_series_and_prints_no_traceback(make, capfd):
    t = np.arange(120)
    frame = pd.DataFrame({"time": pd.date_range("2024-03-01", periods=120, freq="h"), "temp": make(t)})
    result = sc.surge_console_wrapper(frame, feature_columns=["temp"], target_columns=["temp"], time_column="time",
                                      algorithm_type="WindowAD", lookback_win=24, execution_mode="Stream",
                                      prediction_type="batch")
    assert "error" not in result, result
    assert len(result["result"]) > 0
    assert all(np.isfinite(r["value"]["anomaly_score"][0]) for r in result["result"])
    assert "Traceback" not in "".join(capfd.readouterr())


@pytest.mark.parametrize("line, encoding", [(3, "cp1252"), (41, "latin-1")])
def test_a_data_file_that_is_not_utf8_is_refused_naming_its_line(tmp_path, line, encoding):
    frame = series(60)
    frame["Standort"] = "Halle"
    frame.loc[line - 2, "Standort"] = "K\u00f6ln S\u00fcd"  # row line-2 is the file's line `line`
    path = tmp_path / "export.csv"
    frame.to_csv(path, index=False, encoding=encoding)
    result = run(str(path), lookback_win=4, **FAMILIES["window"])
    text = result["error"]
    assert text.startswith(f"the data file '{path}' is not UTF-8 text, which the runner reads: line {line} holds "
                           "the byte 0xf6, which UTF-8 does not take ('")
    assert ",K\ufffdln S\ufffdd'). Save the file as UTF-8" in text and text.endswith('"CSV UTF-8") and try again.')


@pytest.mark.parametrize("stamps", [
    np.array([0.1, 0.2, 1.5], dtype=np.float32),
    np.array([0.1, 0.2, 1.5], dtype=np.float16),
    np.array([0.1, 0.2, 1.5], dtype=np.longdouble),
    np.array([0.1 + 1j, 2, 3], dtype=np.complex64),
], ids=["float32", "float16", "longdouble", "complex64"])
def test_record_stamps_read_as_the_runner_gives_them(monkeypatch, stamps):
    """A record's timestamp is the text of the runner's stamp as numpy writes it, whatever
    the width of its numbers (not the text of a wider host float)."""
    def runner(**kw):
        return {"predictions": np.ones(3, dtype=int), "anomaly_score": np.ones(3),
                "anomaly_threshold": np.ones(3), "timestamps": stamps, "lookback_win": 6,
                "model_summary": "[]", "num_pipelines_explored": 1, "num_pipelines_finished": 1}

    monkeypatch.setattr(sc, "run_timeseries_windowad", runner)
    result = run(series(), **FAMILIES["window"])
    assert [r["timestamp"] for r in result["result"]] == [str(s) for s in stamps]
