"""The preset anomaly pipelines: their settings reach the base, every construction gets
its own default steps, and each finds the injected rows of a small series."""
import inspect
import pickle
import warnings

import numpy as np
import pytest
from sklearn.base import clone

from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._base import Base as PredBase
from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
from velmora.anomaly_detection.estimators.marlo_ts.relationship_ad._tangle_web import TangleWeb
from velmora.anomaly_detection.estimators.marlo_ts.window_ad import _margin_pane
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._base import Base, ExtendedBase
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan
from velmora.deps.marlo_ts.blocks.anomaly_detection import GaussianGraphicalModel, GeneralizedAnomalyModel
from velmora.deps.marlo_ts.blocks.transformers import TSStandardScaler
from velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit import SparsePrecisionFit

N = 300
HIT = (200, 250)


@pytest.fixture(scope="module")
def X(planted_waves):
    return planted_waves


def flagged(labels):
    labels = np.asarray(labels)
    return set((np.where(labels == -1)[0] + N - len(labels)).tolist())


SETTINGS = {
    MarginPane: dict(lookback_win=10, pred_win=0, store_lookback_history=True, distance_metric="mse", scoring_threshold=2),
    GroveVote: dict(lookback_win=10, pred_win=1, store_lookback_history=True, distance_metric="euclidean", scoring_threshold=10),
    TangleWeb: dict(lookback_win=None, pred_win=0, store_lookback_history=False, distance_metric=None, scoring_threshold=10),
    SolitudeScan: dict(lookback_win=1, pred_win=0, store_lookback_history=True, distance_metric="mse", scoring_threshold=2),
}
NAMES = {MarginPane: "MarginPane", GroveVote: "Bagging", TangleWeb: "GraphLasso", SolitudeScan: "SolitudeScan"}


@pytest.mark.parametrize("cls", list(SETTINGS), ids=lambda c: c.__name__)
def test_settings_reach_the_base(cls):
    p = cls(steps=[], feature_columns=[0])
    for key, value in SETTINGS[cls].items():
        assert getattr(p, key) == value
    assert p.feature_columns == [0] and p.observation_window == 10 and p.scoring_method == "otsu_label"
    assert p.get_pipeline_name() == NAMES[cls]
    with pytest.raises(TypeError):
        cls([], [0])  # the settings are keyword-only
    with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
        cls(steps=[], colour=1)  # further keywords reach the base, which has no such setting


STANDARD_ORDER = ["steps", "feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
                  "store_lookback_history", "distance_metric", "observation_window", "scoring_method",
                  "scoring_threshold"]


@pytest.mark.parametrize("cls", list(SETTINGS), ids=lambda c: c.__name__)
def test_base_receives_the_settings_in_the_standard_order(cls, monkeypatch):
    base = cls.__mro__[1]
    received = []
    monkeypatch.setattr(base, "__init__", lambda self, **kw: received.append(list(kw)))
    cls(colour=1)
    assert received == [STANDARD_ORDER + ["colour"]]


def test_bases():
    assert issubclass(MarginPane, ExtendedBase) and issubclass(ExtendedBase, Base)
    assert issubclass(SolitudeScan, Base) and issubclass(GroveVote, PredBase)
    assert list(inspect.signature(GroveVote).parameters)[7:9] == ["observation_window", "distance_metric"]


@pytest.mark.parametrize("cls", [MarginPane, GroveVote, SolitudeScan], ids=lambda c: c.__name__)
def test_each_construction_gets_its_own_default_steps(cls, X):
    a, b = cls(), cls()
    assert a.steps is not b.steps
    assert all(sa[1] is not sb[1] for sa, sb in zip(a.steps, b.steps))
    a.fit(X)
    assert not hasattr(b, "steps_")
    given = [("x", TSStandardScaler())]
    assert cls(given).steps is given


def test_margin_pane_keeps_the_params_it_was_imported_with(monkeypatch):
    monkeypatch.setitem(_margin_pane.params, "nu", 0.9)
    svm = MarginPane().steps[1][1].base_learner
    assert (svm.nu, svm.kernel, svm.degree, svm.coef0, svm.tol) == (0.5, "rbf", 3, 0.0, 0.001)


@pytest.mark.parametrize(
    "cls,rows", [(MarginPane, HIT), (SolitudeScan, HIT), (GroveVote, HIT[:1])], ids=["MarginPane", "SolitudeScan", "GroveVote"]
)
def test_presets_flag_the_injected_rows(cls, rows, X):
    p = cls().fit(X)
    assert set(rows) <= flagged(p.predict(None, prediction_type="batch"))
    q = pickle.loads(pickle.dumps(clone(p).fit(X)))
    # a pickled copy scores new rows (the training rows in another object) and the training
    # rows themselves (X None) as the pipeline does
    new = X.copy()
    np.testing.assert_array_equal(q.anomaly_score(new, prediction_type="sliding"), p.anomaly_score(new, prediction_type="sliding"))
    np.testing.assert_array_equal(q.anomaly_score(None, prediction_type="sliding"), p.anomaly_score(None, prediction_type="sliding"))


def test_tangle_web_with_its_model_on_given_steps(X):
    graph = GaussianGraphicalModel(base_learner=SparsePrecisionFit(alpha=0.1), sliding_window_size=0)
    steps = [("scale", TSStandardScaler()), ("GGM", GeneralizedAnomalyModel(base_learner=graph, predict_function="predict", score_sign=1))]
    scores = TangleWeb(steps).fit(X).anomaly_score(None, prediction_type="batch")
    assert scores.shape == (N,)
    assert set(np.argsort(-scores)[:2].tolist()) == set(HIT)


def test_tangle_web_default_steps():
    p = TangleWeb()
    assert [name for name, _ in p.steps] == ["time_tensor", "GGM_GraphLasso"]
    assert p.steps is not TangleWeb().steps


@pytest.mark.parametrize("value, message", [
    (np.nan, r"^TangleWeb: X holds NaN \(first at row 5, column 0\)"),
    # an infinite value is named as such, not scaled into a column of zeros and a NaN
    (np.inf, r"^TangleWeb: X holds an infinite value \(first at row 5, column 0\)"),
    (-np.inf, r"^TangleWeb: X holds an infinite value \(first at row 5, column 0\)"),
])
def test_tangle_web_says_what_the_input_holds(X, capsys, value, message):
    holed = np.array(X, dtype=float, copy=True)
    holed[5, 0] = value
    with pytest.raises(ValueError, match=message):
        TangleWeb().fit(holed)
    assert "Traceback" not in capsys.readouterr().out


@pytest.mark.parametrize("columns", [dict(), dict(feature_columns=[1])], ids=["one column", "one chosen"])
def test_tangle_web_on_one_column_says_a_graph_needs_two(X, capsys, columns):
    """It raised a bare Exception after printing the learner's failure."""
    data = X[:, :1] if not columns else X
    with pytest.raises(ValueError, match="a graph needs at least two columns, got 1"):
        TangleWeb(**columns).fit(data)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("cls", list(SETTINGS), ids=lambda c: c.__name__)
@pytest.mark.parametrize("value, held", [(np.inf, "an infinite value"), (-np.inf, "an infinite value"),
                                         (np.nan, "NaN"),
                                         # beyond float32's range: the forests raised scikit-learn's
                                         # error, an isolation forest flagged one of its ten windows
                                         (1e39, r"a value beyond float32's range \(1e\+39\)"),
                                         (-1e200, r"a value beyond float32's range \(-1e\+200\)"),
                                         (np.finfo(float).max, r"a value beyond float32's range \(1\.7976931348623157e\+308\)")])
@pytest.mark.parametrize("prediction_type", ["batch", "sliding", "recent"])
def test_a_row_without_a_finite_value_is_refused_where_it_is(cls, value, held, prediction_type):
    """A score made up for such a row (an isolation forest ranked +inf as an ordinary row)
    would pass for an answer: every preset names the row and the column instead."""
    rng = np.random.default_rng(7)
    data = np.c_[np.sin(np.arange(120) / 4), rng.normal(size=120), rng.normal(size=120)]
    model = cls(feature_columns=[0, 2]).fit(data[:80])
    holed = data[80:].copy()
    holed[23, 2] = value
    before = holed.copy()
    with pytest.raises(ValueError, match=rf"^{cls.__name__}: X holds {held} \(first at row 23, column 2\)"):
        model.predict(holed, prediction_type=prediction_type)
    with pytest.raises(ValueError, match=rf"X holds {held} \(first at row 23, column 2\)"):
        model.anomaly_score(holed, prediction_type=prediction_type)
    np.testing.assert_array_equal(holed, before)
    with pytest.raises(ValueError, match=rf"X holds {held} \(first at row 103, column 2\)"):
        cls(feature_columns=[0, 2]).fit(np.r_[data[:80], holed])


@pytest.mark.parametrize("column, value", [(0, 3.0), (1, -0.5)])
def test_tangle_web_refuses_a_constant_column_naming_it(X, capsys, column, value):
    """It printed the solver's "The system is too ill-conditioned for this solver" and raised a
    bare Exception."""
    flat = np.array(X, copy=True)
    flat[:, column] = value
    with pytest.raises(ValueError, match=rf"column {column} holds one value \(0\.0\) in every training row"):
        TangleWeb().fit(flat)
    three = np.c_[X, np.full(N, value)]  # unscaled, through the graphical model itself
    graph = GaussianGraphicalModel(base_learner=SparsePrecisionFit(alpha=0.1), sliding_window_size=0)
    with pytest.raises(ValueError, match=rf"column 2 holds one value \({value}\) in every training row"):
        graph.fit(three)
    assert capsys.readouterr().out == ""


def test_a_detector_that_tells_nothing_apart_says_so_at_fit():
    """SolitudeScan fitted on rows that are all alike scored every later row alike and flagged
    none of 50 rows that jumped to 5.0, without a word."""
    flat, jump = np.ones((400, 2)), np.r_[np.ones((50, 2)), np.full((50, 2), 5.0)]
    with pytest.warns(UserWarning, match="SolitudeScan: every training row holds the same values.*flags nothing"):
        SolitudeScan().fit(flat)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        margin = MarginPane().fit(flat)  # it flags what departs: no warning
        SolitudeScan().fit(np.c_[np.ones(400), np.arange(400.0)])  # rows that vary
    assert (margin.predict(jump, prediction_type="sliding")[-50:] == -1).all()


def load_frame():
    """A real hourly count series (M4's H158) as a 'load' frame with its time stamps."""
    from pathlib import Path

    import pandas as pd

    path = Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv"
    values = pd.read_csv(path, usecols=["value"])["value"].to_numpy(dtype=float)[:240]
    return pd.DataFrame({"time": pd.date_range("2016-05-02", periods=len(values), freq="h"), "load": values,
                         "lag": np.roll(values, 24)})


@pytest.mark.parametrize("cls", [MarginPane, SolitudeScan, GroveVote, TangleWeb])
@pytest.mark.parametrize("cell", [("load", 17, "offline"), ("lag", 203, "n/a"), ("load", 0, b"--")])
def test_a_text_cell_is_refused_naming_its_column_and_row(cls, cell):
    column, row, text = cell
    frame = load_frame().drop(columns="time")
    frame[column] = frame[column].astype(object)
    frame.loc[row, column] = text
    before = frame.copy()
    position = list(frame.columns).index(column)
    with pytest.raises(ValueError) as err:
        cls().fit(frame)
    assert str(err.value).startswith(f"{cls.__name__}: column '{column}' (position {position}) holds text that is "
                                     f"no number ({text!r} at row {row}): {cls.__name__} reads numbers"), str(err.value)
    assert frame.equals(before)
    frame.loc[row, column] = "12.5"  # text that reads as a number is that number
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cls().fit(frame)


def time_stamp_readers():
    """name: a maker of an estimator that reads every column of X as numbers."""
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import SlidingEigen, SlidingNeighbor
    from velmora.deps.marlo_ts.blocks.anomaly_detection._anomaly_blocks import (
        AnomalyPCA, ProximityScorerAnomalyModel as BlockProximity)
    from velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer import ProximityScorerAnomalyModel

    return {"AnomalyPCA": AnomalyPCA, "ProximityScorerAnomalyModel": ProximityScorerAnomalyModel,
            "ProximityScorerAnomalyModel block": BlockProximity, "TSStandardScaler": TSStandardScaler,
            "SlidingEigen": lambda: SlidingEigen(lookback_win=10), "SlidingNeighbor": lambda: SlidingNeighbor(lookback_win=5)}


@pytest.mark.parametrize("use", ["fit", "later"])
@pytest.mark.parametrize("name", list(time_stamp_readers()))
def test_a_time_stamp_column_is_named_with_what_to_do(name, use):
    """A frame with a time-stamp column failed in numpy's words ("float() argument must be a
    string or a real number, not 'Timestamp'"); the other classes name the column and what to do."""
    make = time_stamp_readers()[name]
    frame = load_frame()
    est = make()
    if use == "later":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            est.fit(frame.drop(columns="time").to_numpy())
        read = next(getattr(est, m) for m in ("transform", "anomaly_score", "decision_function") if hasattr(est, m))
        frame = frame.to_numpy()[:, [0, 1]]  # the same width, a time stamp first
    else:
        read = est.fit
    with pytest.raises(ValueError, match=r": column (0|'time' \(position 0\)) holds datetimes \(Timestamp\('2016-05-02 "
                                         r"00:00:00'\) at row 0\): .*convert the column first"):
        read(frame)


@pytest.mark.parametrize("cls", [MarginPane, SolitudeScan, GroveVote, TangleWeb])
def test_time_stamps_left_among_the_analysed_columns_are_refused_naming_the_column(cls):
    with pytest.raises(ValueError, match=rf"^{cls.__name__}: column 'time' \(position 0\) holds datetimes "
                                         r"\(Timestamp\('2016-05-02 00:00:00'\) at row 0\): .*time_column"):
        cls().fit(load_frame())


def macro_rows(columns):
    from statsmodels.datasets import macrodata
    names = ["realgdp", "realcons", "realinv", "unemp", "infl", "realint"][:columns]
    return np.diff(macrodata.load_pandas().data[names].to_numpy(dtype=float), axis=0)


def wrapped_graph_steps():
    graph = GaussianGraphicalModel(base_learner=SparsePrecisionFit(alpha=0.1), sliding_window_size=0)
    return [("scale", TSStandardScaler()),
            ("GGM", GeneralizedAnomalyModel(base_learner=graph, predict_function="predict", score_sign=1))]


@pytest.mark.parametrize("steps", [None, "wrapped"], ids=["default steps", "given steps"])
@pytest.mark.parametrize("rows, columns", [(8, 3), (12, 5), (19, 3)])
def test_tangle_web_refuses_fewer_rows_than_its_graph_needs(rows, columns, steps):
    """TangleWeb fitted 8 rows of 3 columns: its graphical model, wrapped in a
    GeneralizedAnomalyModel, escaped the relationship family's training-row floor."""
    make = (lambda: TangleWeb()) if steps is None else (lambda: TangleWeb(steps=wrapped_graph_steps()))
    data = macro_rows(columns)
    told = (rf"^TangleWeb: GaussianGraphicalModel learns how the {columns} columns it is given vary together and "
            rf"needs at least (\d+) training rows, got {rows}: it needs {columns + 1} rows")
    with pytest.raises(ValueError, match=told) as refused:
        make().fit(data[:rows])
    import re
    need = int(re.match(told, str(refused.value)).group(1))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert make().fit(data[:need]).anomaly_score(None, prediction_type="batch").shape == (need,)
