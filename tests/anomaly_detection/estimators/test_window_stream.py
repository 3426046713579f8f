"""Window presets and pipelines on a live stream: predict(batch) then partial_fit(batch),
batch after batch, gives the labels of one predict on all the rows.  Without partial_fit
each batch was windowed onto the training rows' tail, so that a clean sine fed in batches of
1 or 10 had a third of its rows flagged where one call flagged none."""
import pickle

import numpy as np
import pytest
from sklearn.ensemble import RandomForestRegressor

from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingEigen, SlidingNeighbor
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan
from velmora.deps.marlo_ts.blocks.transformers import Flatten
from velmora.deps.zarn.time_series.pipeline import DeepAD, PredAD
from velmora.deps.zarn.time_series.utils.windowad_pipeline_collection import get_windowad_anomaly_estimator


def small_forest():
    return [("flatten", Flatten()), ("forest", RandomForestRegressor(n_estimators=10, random_state=0))]


MAKERS = {
    "MarginPane": MarginPane,
    "SolitudeScan": SolitudeScan,
    "GroveVote": lambda: GroveVote(small_forest()),
    "SlidingEigen": lambda: SlidingEigen(lookback_win=48),
    "SlidingNeighbor": SlidingNeighbor,
    "runner IsolationForest": lambda: get_windowad_anomaly_estimator(anomaly_estimator="IsolationForest",
                                                                     lookback_win=12),
    "PredAD Sliding-Window": lambda: PredAD(small_forest(), scoring_method="Sliding-Window", scoring_threshold=10),
    "DeepAD": lambda: DeepAD([PredAD(small_forest()), PredAD(small_forest(), lookback_win=5)]),
}


@pytest.fixture(scope="module")
def series():
    """A daily sine of two columns with noise: 480 training rows, then 240 new rows holding
    a jump at row 60 and a dip at row 170 of the new rows."""
    rng = np.random.default_rng(5)
    hours = np.arange(720)
    X = np.c_[np.sin(2 * np.pi * hours / 24), np.cos(2 * np.pi * hours / 24)] + 0.05 * rng.normal(size=(720, 2))
    X[480 + 60, 0] += 3
    X[480 + 170, 1] -= 3
    return X[:480], X[480:]


@pytest.fixture(scope="module")
def fitted(series):
    return {name: pickle.dumps(make().fit(series[0])) for name, make in MAKERS.items()}


def stream(model, new, size):
    labels = []
    for start in range(0, len(new), size):
        batch = new[start:start + size]
        labels.append(model.predict(batch, prediction_type="sliding"))
        model.partial_fit(batch)
    return np.concatenate(labels)


@pytest.mark.parametrize("size", [1, 10, 37])
@pytest.mark.parametrize("name", list(MAKERS))
def test_a_stream_fed_batch_by_batch_is_labelled_as_one_call(name, size, series, fitted):
    new = series[1]
    whole = pickle.loads(fitted[name]).predict(new, prediction_type="sliding")
    assert len(whole) == len(new)
    model = pickle.loads(fitted[name])
    before = new.copy()
    np.testing.assert_array_equal(stream(model, new, size), whole)
    np.testing.assert_array_equal(new, before)
    # the rows kept stay as many as the next batch needs: the cost of a batch stays flat
    kept = getattr(model, "lookback_history_", None)
    for member in getattr(model, "steps_", []) if isinstance(model, DeepAD) else []:
        assert len(member.lookback_history_) == member.lookback_win
    if kept is not None:
        assert len(kept) <= max(getattr(model, "lookback_win", None) or 1, 1)
        np.testing.assert_array_equal(kept, new[len(new) - len(kept):, :kept.shape[1]])


@pytest.mark.parametrize("name", ["MarginPane", "GroveVote", "SlidingNeighbor"])
def test_the_stream_goes_on_alike_after_pickling_and_an_unfitted_model_is_fitted(name, series, fitted):
    new = series[1]
    whole = pickle.loads(fitted[name]).predict(new, prediction_type="sliding")
    model = pickle.loads(fitted[name])
    first = stream(model, new[:100], 10)
    resumed = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(np.r_[first, stream(resumed, new[100:], 10)], whole)
    # the training data handed over again (it ends with the rows kept) changes nothing
    again = pickle.loads(fitted[name])
    again.partial_fit(series[0])
    np.testing.assert_array_equal(again.predict(new, prediction_type="sliding"), whole)
    unfitted = MAKERS[name]().partial_fit(series[0])
    np.testing.assert_array_equal(unfitted.predict(new, prediction_type="sliding"), whole)


def test_partial_fit_refuses_rows_of_another_width(series, fitted):
    model = pickle.loads(fitted["MarginPane"])
    with pytest.raises(ValueError, match="X has 1 analysed columns, the pipeline was fitted on 2"):
        model.partial_fit(series[1][:, :1])
    model = pickle.loads(fitted["SlidingNeighbor"])
    with pytest.raises(ValueError, match="X has 1 analysed columns, the estimator was fitted on 2"):
        model.partial_fit(series[1][:, :1])


@pytest.fixture(scope="module")
def idle():
    """An idle metric of two columns (disk writes and reads): long runs of 0 with rare bursts
    of a few rows; fitted on the first 15% of its rows, the rest streamed."""
    rng = np.random.default_rng(23)
    X = np.zeros((1600, 2))
    for column in range(2):
        for start in rng.choice(1590, 18, replace=False):
            X[start:start + rng.integers(1, 4), column] = rng.uniform(20, 900)
    cut = int(0.15 * len(X))
    return X[:cut], X[cut:]


@pytest.fixture(scope="module")
def idle_fitted(idle):
    return {name: pickle.dumps(make().fit(idle[0])) for name, make in MAKERS.items()}


@pytest.mark.parametrize("name", list(MAKERS))
def test_an_idle_metric_gets_one_label_per_new_row(name, idle, idle_fitted):
    """A batch whose last rows equal the rows kept (zeros after zeros) was taken for the
    training data again and labelled only in part: MarginPane and GroveVote returned about
    half a label per new row.  Rows are new whatever their values; only the very object the
    model was fitted on is the training data itself."""
    train, new = idle
    whole = pickle.loads(idle_fitted[name]).predict(new, prediction_type="sliding")
    assert len(whole) == len(new)
    np.testing.assert_array_equal(stream(pickle.loads(idle_fitted[name]), new, 12), whole)
    # the training rows in another object are new rows too, following the rows kept
    model = pickle.loads(idle_fitted[name])
    assert len(model.predict(train.copy(), prediction_type="sliding")) == len(train)
    # the object fitted on is the training data itself: its first windows are its own
    model = MAKERS[name]().fit(train)
    own = model.predict(train, prediction_type="sliding")
    alone = model.predict(train, prediction_type="batch")
    np.testing.assert_array_equal(own[len(own) - len(alone):], alone)
    before = pickle.dumps(model)
    model.partial_fit(train)  # hands over nothing new
    assert pickle.dumps(model) == before



BAD_BATCHES = {
    "NaN": (lambda b: np.where(np.arange(b.size).reshape(b.shape) == 3, np.nan, b), r"NaN \(first at row 1, column 1\)"),
    "inf": (lambda b: np.where(np.arange(b.size).reshape(b.shape) == 3, np.inf, b), r"infinite value \(first at row 1, column 1\)"),
    "fault marker": (lambda b: np.where(np.arange(b.size).reshape(b.shape) == 3, 1e308, b),
                     r"beyond float32's range \(1e\+308\) \(first at row 1, column 1\)"),
    "three columns": (lambda b: np.c_[b, b[:, :1]], "X has 3 analysed columns"),
    "one dimension": (lambda b: b[:, 0], "X has 1 analysed columns"),
}


@pytest.mark.parametrize("bad", list(BAD_BATCHES))
@pytest.mark.parametrize("name", list(MAKERS))
def test_partial_fit_refuses_what_it_cannot_score_and_the_stream_goes_on(name, bad, series, fitted):
    """SlidingNeighbor and SlidingEigen took NaN and inf into the rows kept (every later
    batch then failed, or scored through them), scored 1e308, and SolitudeScan took batches
    of another width; each refuses them now, naming the row and column, as MarginPane did."""
    new = series[1]
    whole = pickle.loads(fitted[name]).predict(new, prediction_type="sliding")
    model = pickle.loads(fitted[name])
    first = stream(model, new[:100], 10)
    state = pickle.dumps(model)
    spoil, message = BAD_BATCHES[bad]
    with pytest.raises(ValueError, match=message):
        model.partial_fit(spoil(new[100:110]))
    with pytest.raises(ValueError, match=message):
        model.predict(spoil(new[100:110]), prediction_type="sliding")
    assert pickle.dumps(model) == state  # left as it was: the stream goes on
    np.testing.assert_array_equal(np.r_[first, stream(model, new[100:], 10)], whole)


@pytest.mark.parametrize("name", list(MAKERS))
def test_an_empty_poll_gets_no_label_and_changes_nothing(name, series, fitted):
    """A batch of no rows raised scikit-learn's "Found array with 0 sample(s)" in MarginPane,
    SolitudeScan and SlidingNeighbor; it gets no label in every preset and pipeline."""
    model = pickle.loads(fitted[name])
    empty = series[1][:0]
    state = pickle.dumps(model)
    for kind in ("sliding", "batch", "recent"):
        labels = model.predict(empty, prediction_type=kind)
        assert len(labels) == 0, kind
    model.partial_fit(empty)
    assert pickle.dumps(model) == state
