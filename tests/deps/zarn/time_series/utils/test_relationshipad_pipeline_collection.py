"""The relationship pipelines of the anomaly runner: a row's score depends on the row and the
training rows only; the statistics never rank a lower raw score above a higher one; training
rows a model cannot learn from are refused (or, without spread, said) in words."""
import contextlib
import io
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm
from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten
from sklearn.base import BaseEstimator
from sklearn.linear_model import Ridge

from velmora.deps.zarn.time_series.pipeline import PredAD, WindowAD
from velmora.deps.zarn.time_series.pipeline._anomaly_pipelines import TrainingRowsError
from velmora.deps.zarn.time_series.surge_console import surge_console_wrapper
from velmora.deps.zarn.time_series.utils.relationshipad_pipeline_collection import (
    get_relationshipad_anomaly_estimator,
)
from velmora.deps.zarn.time_series.utils.windowad_pipeline_collection import get_windowad_anomaly_estimator

ESTIMATORS = ["Covariance", "GMM_L0", "GMM_L1", "MachineTranslation"]
SENSORS = ["Accelerometer1RMS", "Accelerometer2RMS", "Current", "Pressure", "Temperature", "Thermocouple",
           "Voltage", "Volume Flow RateRMS"]


def pipeline(estimator, columns, lookback=1):
    return get_relationshipad_anomaly_estimator(feature_columns=list(range(columns)), anomaly_estimator=estimator,
                                                lookback_win=lookback, scoring_method="iid", scoring_threshold=10)


def factor_sensors(rows=200, seed=5):
    """Six sensors driven by two shared factors, in mixed units."""
    rng = np.random.default_rng(seed)
    factors = rng.normal(size=(rows, 2))
    loads = np.array([[1.0, 0.2], [0.8, -0.5], [0.1, 1.0], [-0.6, 0.7], [0.4, 0.4], [0.9, 0.0]])
    return (factors @ loads.T + 0.2 * rng.normal(size=(rows, 6))) * [1, 5, 0.01, 3, 100, 2] + [0, 20, 1, 7, 500, 9]


def macro_sensors():
    """statsmodels' macrodata: quarterly growth of eight US series, as eight sensors."""
    data = sm.datasets.macrodata.load_pandas().data
    cols = ["realgdp", "realcons", "realinv", "realgovt", "realdpi", "cpi", "m1", "pop"]
    return np.diff(np.log(data[cols].to_numpy()), axis=0) * 100


@pytest.fixture(scope="module", params=["factors", "macrodata"])
def sensors(request):
    return factor_sensors() if request.param == "factors" else macro_sensors()


@pytest.mark.parametrize("estimator", ESTIMATORS)
def test_a_rows_score_does_not_depend_on_the_rows_scored_with_it(sensors, estimator):
    """GMM_L0 and GMM_L1 standardised the scored batch by its own mean: row 130 scored with the
    rows after it and scored with a few of them got other scores, and a shift that filled
    the batch was standardised away."""
    train, rest = sensors[:120], sensors[120:200]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the graphical lasso's and the networks' convergence
        model = pipeline(estimator, sensors.shape[1]).fit(train)
        together = model.raw_anomaly_score(rest, prediction_type="sliding")
        alone = model.raw_anomaly_score(rest[:15], prediction_type="sliding")
        shifted = rest + 4 * train.std(axis=0)  # a level shift that fills the scored rows
        moved = model.raw_anomaly_score(shifted, prediction_type="sliding")
    np.testing.assert_allclose(alone, together[:15], rtol=1e-9, atol=1e-12)
    assert np.median(moved) > np.max(together[:15])


class Echo(BaseEstimator):
    """An anomaly model whose score of a row is its first value."""

    def fit(self, X, y=None):
        return self

    def anomaly_score(self, X):
        return np.asarray(X, dtype=float)[:, 0]


@pytest.mark.parametrize("method", ["iid", "Chi-Square", "Contextual-Anomaly", "Q-Score"])
def test_a_lower_raw_score_never_gets_a_higher_statistic(method):
    """The squared z-score of "iid" (and its kin) gave a row closer to the centre than the
    training rows as high a statistic as a fault: rows below the training mean were flagged."""
    rng = np.random.default_rng(11)
    train = rng.gamma(3.0, size=(300, 1))
    model = WindowAD(steps=[("echo", Echo())], lookback_win=1, scoring_method=method,
                     scoring_threshold=4).fit(train)
    raw = np.linspace(0, 2 * train.max(), 60).reshape(-1, 1)
    stat = model.anomaly_score(raw, prediction_type="batch")[-60:]
    assert np.all(np.diff(stat) >= 0), stat
    assert stat[0] == 0 and model.predict(raw[:1], prediction_type="batch")[0] == 1
    assert model.predict(raw, prediction_type="batch")[-1] == -1


@pytest.mark.parametrize("method", ["Sliding-Window", "Adaptive-Sliding-Window"])
def test_a_drop_below_the_rows_before_is_not_flagged(method):
    """The end of a high stretch (scores dropping back) was flagged like its start."""
    rng = np.random.default_rng(12)
    train = 5 + rng.normal(size=(200, 1))
    model = WindowAD(steps=[("echo", Echo())], lookback_win=1, observation_window=10, scoring_method=method,
                     scoring_threshold=9).fit(train)
    rows = np.r_[5 + rng.normal(size=20), [-20.0], 5 + rng.normal(size=5), [30.0]].reshape(-1, 1)
    stat = model.anomaly_score(rows, prediction_type="sliding")[-len(rows):]
    assert stat[20] == 0 and stat[-1] > 9


def test_the_relationship_statistic_ranks_as_its_raw_scores_on_macrodata():
    """Covariance with "iid" on macrodata: the statistic's order is the raw scores' order."""
    data = macro_sensors()
    model = pipeline("Covariance", data.shape[1]).fit(data[:120])
    raw = model.raw_anomaly_score(data[120:], prediction_type="sliding")
    stat = model.anomaly_score(data[120:], prediction_type="sliding")[-len(raw):]
    order = np.argsort(raw, kind="stable")
    assert np.all(np.diff(stat[order]) >= 0)


@pytest.mark.parametrize("estimator", ESTIMATORS)
def test_too_few_training_rows_are_refused_saying_how_many(estimator):
    """Five rows of eight sensors: Covariance gave scores up to 3e28 without a word."""
    data = macro_sensors()
    with pytest.raises(TrainingRowsError, match=r"8 columns .* needs at least 20 training rows, got 5: it needs 9 rows"):
        pipeline(estimator, 8).fit(data[:5])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pipeline(estimator, 8).fit(data[:20])  # enough


def rig_frame(rows=120, seed=4):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(factor_sensors(rows, seed)[:, [0, 1, 2, 3, 4, 5, 0, 1]] + rng.normal(size=(rows, 8)),
                         columns=SENSORS)
    frame.insert(0, "datetime", pd.date_range("2020-03-09 10:14", periods=rows, freq="s").astype(str))
    return frame


def run_quietly(frame, train_rows, **kw):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = surge_console_wrapper(
            frame, execution_mode="Stream", train_test_split_ratio=(len(frame) - train_rows) / len(frame),
            feature_columns=SENSORS, target_columns=SENSORS, time_column="datetime", lookback_win=1,
            algorithm_type="RelationshipAD", scoring_method="iid", prediction_type="sliding", **kw)
    return result, out.getvalue()


@pytest.mark.parametrize("estimator", ESTIMATORS)
def test_the_runner_names_a_constant_training_column_by_its_name_and_value(estimator):
    """GMM_L1 said "column 7 holds one value (0.0)" (a position and a scaled value) and printed
    a traceback on standard output; Covariance scored without a word."""
    frame = rig_frame()
    frame.loc[:59, "Volume Flow RateRMS"] = 32.0
    result, printed = run_quietly(frame, 60, anomaly_estimator=estimator)
    assert "column 'Volume Flow RateRMS' holds one value (32.0) in every one of the 60 training rows" in result["error"]
    assert printed == ""


def test_the_runner_refuses_five_training_rows_without_a_traceback():
    result, printed = run_quietly(rig_frame(), 5, anomaly_estimator="Covariance")
    assert "needs at least 20 training rows, got 5" in result["error"]
    assert printed == ""


def flat_counts():
    """The repository's hourly counts, their first 300 hours held at one value."""
    counts = pd.read_csv(Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv")["value"].to_numpy(dtype=float)
    counts[:300] = 30.0
    return counts.reshape(-1, 1)


@pytest.mark.parametrize("make", [
    lambda: PredAD(steps=[("window", Flatten()), ("forecast", Ridge())], lookback_win=5,
                   scoring_method="Chi-Square"),
    lambda: get_windowad_anomaly_estimator(anomaly_estimator="ProximityScorer", lookback_win=5,
                                           scoring_method="Chi-Square"),
    lambda: get_windowad_anomaly_estimator(anomaly_estimator="AnomalyEnsembler", lookback_win=5,
                                           scoring_method="iid"),
], ids=["PredAD", "ProximityScorer", "AnomalyEnsembler"])
def test_a_training_stretch_without_spread_is_said_in_words(make):
    """A forecaster of 300 rows of one value had no error on them (and a distance or an
    ensemble of standardised scores gave every window one score): new rows got statistics up
    to 1e26, every one flagged, without a word."""
    counts = flat_counts()
    with pytest.warns(UserWarning, match=r"the training rows' scores have no spread .* no threshold can be learnt"):
        make().fit(counts[:300])
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        make().fit(counts[250:550])  # rows that vary: no word


def test_switching_to_a_method_scaled_by_no_spread_is_said():
    counts = flat_counts()
    model = WindowAD(steps=[("echo", Echo())], lookback_win=1, scoring_method="otsu_label").fit(counts[:300])
    with pytest.warns(UserWarning, match="scoring_method 'Q-Score' scales a row that scores otherwise by nothing"):
        model.set_anomaly_scoring_params(scoring_method="Q-Score")


# ---------------------------------------------------------------- the window family's covariance estimator


def lagged_counts(rows, columns=1):
    """The repository's hourly counts as `columns` columns: the count, the count a day
    before, two days before, ... (no window of 24 rows or fewer holds a value twice)."""
    v = pd.read_csv(Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv")["value"].to_numpy(float)
    last = 24 * (columns - 1)
    return np.column_stack([v[last - 24 * k:last - 24 * k + rows] for k in range(columns)])


def run_window_family(rows, columns, **kw):
    frame = pd.DataFrame(lagged_counts(rows, columns), columns=[f"lag{k}" for k in range(columns)])
    frame.insert(0, "stamp", pd.date_range("2024-03-04", periods=rows, freq="h").astype(str))
    out = io.StringIO()
    with contextlib.redirect_stdout(out), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return surge_console_wrapper(frame, feature_columns=list(frame.columns[1:]), target_columns=["lag0"],
                                     time_column="stamp", algorithm_type="WindowAD", anomaly_estimator="MinCovDet",
                                     lookback_win=24, prediction_type="sliding", **kw)


@pytest.mark.parametrize("rows, columns, kw, scored", [
    (120, 1, dict(execution_mode="Batch"), 120 - 23),
    (500, 1, dict(execution_mode="Stream", train_test_split_ratio=0.7), 350),
    (160, 2, dict(execution_mode="Batch"), 160 - 23),
], ids=["120 rows", "150 training rows of 500", "two columns"])
def test_the_window_familys_covariance_estimator_fits_what_it_can_learn(rows, columns, kw, scored):
    """-al WINDOWAD -ae MIN_COV_DET -lb 24 on 120 rows ended in "Error during training: WindowAD:
    EllipticEnvelope learns how the 24 columns it is given vary together and needs at least 182
    training rows, got 120" (and so did 500 rows with -em STREAM -sp 0.7): the relationship
    family's floor for its held-out copies reached the window family, whose estimator fits
    these 97 windows."""
    result = run_window_family(rows, columns, **kw)
    assert "error" not in result, result.get("error")
    records = result["result"]
    assert len(records) == scored
    assert all(np.isfinite(r["value"]["anomaly_score"][0]) for r in records)


@pytest.mark.parametrize("rows, lookback, columns", [(120, 24, 1), (90, 10, 3), (92, 10, 4)])
def test_the_window_familys_covariance_estimator_scores_its_windows_as_fitted_by_hand(rows, lookback, columns):
    """The training windows too few to be scored by held-out copies (97 windows of 24 rows;
    83 windows of 40 values, where a copy fitted without a fifth of them would have fewer
    windows than values) are scored by the estimator fitted on them, as EllipticEnvelope
    fitted by hand scores them."""
    from sklearn.covariance import EllipticEnvelope

    data = lagged_counts(rows, columns)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = get_windowad_anomaly_estimator(anomaly_estimator="MinCovDet", lookback_win=lookback,
                                               scoring_method="Chi-Square").fit(data)
    windows = model.steps_[0][1].transform(data)[0]  # (windows, the rows they forecast: none)
    assert len(windows) == rows - lookback + 1
    by_hand = EllipticEnvelope(random_state=42).fit(windows)
    np.testing.assert_allclose(model.raw_anomaly_score(prediction_type="batch"), -by_hand.decision_function(windows),
                               rtol=1e-9)


@pytest.mark.parametrize("rows, lookback, columns", [(40, 24, 1), (70, 20, 3), (30, 5, 6)])
def test_the_window_family_refuses_fewer_windows_than_a_window_holds_values(rows, lookback, columns):
    """A covariance of the L x d values of a window needs one window more than the values, and
    the minimum covariance determinant learns it from about half of the windows (its
    support): the refusal says so in windows and training rows, and as many rows as it names
    are fitted."""
    width = lookback * columns
    windows = 2 * (width + 1)
    need = windows + lookback - 1
    model = get_windowad_anomaly_estimator(anomaly_estimator="MinCovDet", lookback_win=lookback)
    told = (rf"WindowAD: EllipticEnvelope learns how the {width} values of a window of step 'Flatten' \(lookback_win "
            rf"{lookback} rows of {columns} columns?\) vary together and needs at least {windows} windows: it learns "
            rf"the covariance from about half of them \(its support\), which needs one window more than the values, "
            rf"{need} training rows, got {rows} \({rows - lookback + 1} windows\)")
    with pytest.raises(TrainingRowsError, match=told):
        model.fit(lagged_counts(rows, columns))
    with pytest.raises(TrainingRowsError, match=rf"got {need - 1} "):
        model.fit(lagged_counts(need - 1, columns))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert len(model.fit(lagged_counts(need, columns)).raw_anomaly_score(prediction_type="batch")) == windows


def statsmodels_series(name):
    from statsmodels.datasets import co2, sunspots
    if name == "sunspots":
        return sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(float)[:, None]
    weekly = co2.load_pandas().data["co2"].interpolate().to_numpy(float)
    return np.diff(weekly)[:, None]  # the weekly change


@pytest.mark.parametrize("name, lookback", [("sunspots", 10), ("co2 change", 20), ("co2 change", 12)])
def test_the_window_familys_covariance_estimator_never_flags_every_new_window(name, lookback):
    """Just above one window more than the values, the minimum covariance determinant's
    support (about half of the windows) holds barely more windows than values: its covariance
    was all but singular and every following window of the series was labelled -1, without a
    word.  Such training rows are refused now; from the floor on, most following windows are
    normal."""
    x = statsmodels_series(name)
    width, fitted = lookback, 0
    for windows in (width + 2, width + 6, 2 * width + 2, 2 * width + 12):
        rows = windows + lookback - 1
        model = get_windowad_anomaly_estimator(anomaly_estimator="MinCovDet", lookback_win=lookback,
                                               scoring_method="Chi-Square", scoring_threshold=10)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                model.fit(x[:rows])
        except TrainingRowsError:
            assert windows < 2 * (width + 1)
            continue
        labels = model.predict(x[rows:rows + 60], prediction_type="sliding")
        assert (labels == -1).mean() < 0.5, (windows, labels)
        fitted += 1
    assert fitted == 2


def test_the_runner_refuses_too_few_training_rows_for_the_covariance_estimator_in_words():
    """`-em STREAM -sp 0.9 -lb 24` on 500 rows trains on 50 rows (27 windows of 24 values): the
    run labelled every record -1 with scores in the millions and said nothing."""
    result = run_window_family(500, 1, execution_mode="Stream", train_test_split_ratio=0.9)
    assert result.get("error", "").startswith("Error during training: WindowAD: EllipticEnvelope learns how the 24 "
                                              "values of a window of step 'Flatten'"), result.get("error")
    assert "needs at least 50 windows" in result["error"] and "73 training rows, got 50" in result["error"]


@pytest.mark.parametrize("rows, lookback, columns, estimator", [
    (120, 24, 1, "MinCovDet"),  # the guide's example: 97 windows, the copies need 159
    (75, 10, 3, "MinCovDet"),  # 66 windows of 30 values
    (40, 8, 1, "IsolationForest"),  # 33 windows: too few for any copies
], ids=["97 windows of 24 values", "66 windows of 30 values", "33 windows"])
def test_training_windows_scored_by_the_fitted_model_itself_are_said_in_the_log(rows, lookback, columns, estimator,
                                                                                 caplog):
    """The guide promises a logged warning whenever the training windows are scored by the
    estimator fitted on them instead of held-out copies; 120 rows of one column took that
    way and logged nothing."""
    model = get_windowad_anomaly_estimator(anomaly_estimator=estimator, lookback_win=lookback)
    with warnings.catch_warnings(), caplog.at_level("WARNING"):
        warnings.simplefilter("ignore")
        model.fit(lagged_counts(rows, columns))
    said = [r.getMessage() for r in caplog.records if "scored by the fitted model itself" in r.getMessage()]
    assert len(said) == 1, caplog.text
    assert said[0].startswith(f"WindowAD: the training rows are scored by the fitted model itself: "
                              f"{rows - lookback + 1} samples are too few")
    assert "so new rows are judged against lower scores and more of them are flagged" in said[0]
    caplog.clear()
    with warnings.catch_warnings(), caplog.at_level("WARNING"):  # enough rows: held-out copies, nothing said
        warnings.simplefilter("ignore")
        model.fit(lagged_counts(rows * 3, columns))
    assert "scored by the fitted model itself" not in caplog.text
