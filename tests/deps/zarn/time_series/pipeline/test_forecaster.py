"""The pipeline forecaster: parameters and their push into the steps, fitting, lookback
history and look-ahead rows, the four prediction types, intervals and scoring."""
import logging
import pickle
import re
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_absolute_error
from sklearn.preprocessing import FunctionTransformer

from velmora.deps.zarn.preprocessing.transformer import XYScaler
from velmora.deps.zarn.preprocessing.ts_column_transformer import TSColumnTransformer
from velmora.deps.zarn.preprocessing.ts_transformer import Flatten, NormalizedFlatten, TargetTransformer
from velmora.deps.zarn.time_series.models.base import StateSpaceEstimator
from velmora.deps.zarn.time_series.pipeline import Forecaster
from velmora.deps.zarn.time_series.pipeline import _forecaster

NO_HISTORY = "Lookback information is not stored inside model"
TOO_SHORT = "lookback window cannot be greater than the data-set size."


# ------------------------------------------------------------------ doubles
class Recorder(BaseEstimator):
    """A transforming step that keeps what it is given and passes X on unchanged."""

    def __init__(self, feature_columns=None, lookback_win=None, pred_win=None):
        self.feature_columns = feature_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win

    def fit(self, X, y=None):
        self.fitted_on_ = np.array(X, copy=True)
        return self

    def transform(self, X):
        self.seen_ = np.array(X, copy=True)
        return X


class Silent(BaseEstimator):
    """A step declaring none of the pushed names; counts set_params calls."""

    def __init__(self, alpha=1.0):
        self.alpha = alpha

    def set_params(self, **params):
        self.calls_ = getattr(self, "calls_", 0) + 1
        return super().set_params(**params)

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X


class PushRecorder(BaseEstimator):
    """Declares lookback_win and pred_win only; keeps every set_params call."""

    def __init__(self, lookback_win=7, pred_win=7, other=0):
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.other = other

    def set_params(self, **params):
        self.__dict__.setdefault("calls_", []).append(dict(params))
        return super().set_params(**params)

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return np.zeros(len(X))


class RowSum(BaseEstimator):
    """A final estimator whose predictions are known: the float sum of each row, repeated
    `width` times."""

    def __init__(self, width=1, target_columns=None):
        self.width = width
        self.target_columns = target_columns

    def fit(self, X, y=None):
        self.fitted_ = True
        return self

    def predict(self, X):
        s = np.asarray(X, dtype=float).sum(axis=1)
        return np.repeat(s[:, None], self.width, axis=1)


class RowSumRaw(RowSum):
    """The same, declaring output_type: its predictions are never inverted."""

    def __init__(self, width=1, target_columns=None, output_type="raw"):
        super().__init__(width, target_columns)
        self.output_type = output_type


class StateSpace(StateSpaceEstimator, BaseEstimator):
    def __init__(self, target_columns=None, lookback_win=None):
        self.target_columns = target_columns
        self.lookback_win = lookback_win

    def fit(self, X, y=None):
        self.n_fit_rows_ = len(X)
        return self

    def predict(self, X, prediction_type=None):
        self.calls_ = getattr(self, "calls_", []) + [(prediction_type, len(X))]
        return np.arange(6, dtype=float)


class FixedInverse(TargetTransformer):
    """A target-side step whose inverse is a fixed array (rows R, columns H)."""

    def __init__(self, inverted=None):
        self.inverted = inverted

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X

    def inverse_transform(self, y):
        return self.inverted


class Doubler(_forecaster.DualTransformer):
    """A dual step that passes X on and doubles predictions on the way back."""

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X

    def inverse_transform(self, y):
        return 2 * np.asarray(y)


class IntervalRegressor(BaseEstimator):
    """A caller's interval regressor: fits a clone of the final estimator and gives
    bounds at a fixed distance `half` around its predictions."""

    def __init__(self, half=1.0):
        self.half = half

    def fit(self, X, y):
        self.estimator.fit(X, y)
        self.fitted_ = True
        return self

    def predict(self, X, alpha=0.05):
        self.alpha_ = alpha
        point = np.asarray(self.estimator.predict(X), dtype=float).reshape(len(X), -1)
        bounds = np.stack([point - self.half, point + self.half], axis=1)  # (n, 2, outputs)
        return point, bounds


def series(n=60, k=3, seed=0):
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.normal(size=(n, k)), axis=0)


def windowed(step_cls, targets, pred_win=3, lookback=4, **kw):
    return Forecaster([("w", step_cls()), ("r", LinearRegression())], feature_columns=[0, 1, 2],
                      target_columns=targets, lookback_win=lookback, pred_win=pred_win, **kw)


# ------------------------------------------------------------------ construction and push
def test_defaults_are_none_and_shared():
    a, b = Forecaster([("r", LinearRegression())]), Forecaster([("r", LinearRegression())])
    params = a.get_params(deep=False)
    assert set(params) == {"steps", "feature_columns", "target_columns", "time_column", "id_column", "lookback_win",
                           "pred_win", "store_lookback_history", "scoring", "pred_interval_regressor",
                           "look_ahead_columns"}
    for name in ("feature_columns", "target_columns", "time_column", "id_column", "lookback_win", "pred_win",
                 "pred_interval_regressor"):
        assert params[name] is None
    assert params["store_lookback_history"] is False
    assert a.look_ahead_columns == [] and a.look_ahead_columns is b.look_ahead_columns
    assert a.scoring is b.scoring and a.scoring._score_func is mean_absolute_error and a.scoring._sign == -1
    assert not hasattr(a, "memory") and not hasattr(a, "verbose")
    with pytest.raises(TypeError):
        Forecaster([("r", LinearRegression())], [0, 1])
    with pytest.raises(TypeError):
        Forecaster([("r", LinearRegression())], lookback=3)
    scorer = object()
    a.set_scoring(scorer)
    assert a.scoring is scorer and b.scoring is not scorer and a.get_params(deep=False)["pred_win"] is None


def test_push_reaches_only_declared_names_in_one_call():
    silent, final = Silent(), PushRecorder()
    f = Forecaster([("s", silent), ("final", final)], feature_columns=[0], target_columns=[0], lookback_win=None,
                   pred_win=2)
    f._set_steps_for_fit()
    assert final.calls_ == [{"lookback_win": None, "pred_win": 2}]
    assert not hasattr(silent, "calls_")
    f.set_params(final__other=5)
    assert final.other == 5 and f.get_params()["final__pred_win"] == 2


# ------------------------------------------------------------------ _check_X
def test_check_x_normalises_numpy_and_passes_frames():
    f = Forecaster([("r", LinearRegression())], feature_columns=[1], target_columns=[2, 1])
    frame = pd.DataFrame({"a": [1, 2]})
    assert f._check_X(frame) is frame
    X = np.array([[1, 2, 3], [4, 5, 6]])
    out = f._check_X(X)
    assert out is not X and out.dtype == object and X.dtype.kind == "i"
    assert [type(v) for v in out[0]] == [int, float, float]
    stamps = np.array([["2020-01-01", "1.5", "2"], ["2020-01-02", "3", "4.25"]], dtype=object)
    out = f._check_X(stamps)
    assert out[1].tolist() == ["2020-01-02", 3.0, 4.25] and stamps[1, 1] == "3"
    with pytest.raises(TypeError):
        Forecaster([("r", LinearRegression())], feature_columns=[0])._check_X(X)
    with pytest.raises(IndexError, match="two-dimensional"):
        f._check_X(np.arange(3.0))


# ------------------------------------------------------------------ fitting
def test_fit_requires_lookback_before_any_push():
    final = PushRecorder()
    f = Forecaster([("final", final)], feature_columns=[0], target_columns=[0], pred_win=1)
    with pytest.raises(Exception, match="^Set the lookback window to integer value$"):
        f.fit(series())
    with pytest.raises(Exception, match="^Set the lookback window$"):
        f._get_fit_X_y(series())
    assert not hasattr(final, "calls_")


def test_state_space_final_step_fits_without_lookback_and_history():
    final = StateSpace()
    f = Forecaster([("rec", Recorder()), ("ss", final)], feature_columns=[0, 1], target_columns=[0, 1],
                   store_lookback_history=True, pred_win=3)
    X = series(20)
    assert f.fit(X) is f and final.n_fit_rows_ == 20
    assert not hasattr(f, "lookback_data_X")
    out = f.predict(X[-5:], prediction_type="forecast")
    # the step receives the rows as given: no history, no trimming, no placeholder rows
    assert final.calls_ == [("forecast", 5)] and out.shape == (3, 2)
    assert f.predict(X[-5:], prediction_type="sliding").shape == (6,)
    with pytest.raises(ValueError, match="StateSpaceEstimator"):
        f.predict_interval(X[-5:])


@pytest.mark.parametrize("n_out, lookback, features, lookback_after, logged", [
    (5, 4, [0, 1, 3, 4], [4, 4, 1, 1], False),
    (5, [4, 2], [0, 1, 3, 4], [4, 2, 1, 1], False),
    (2, 4, [0, 1], [4, 4], True),
    (2, [4, 2], [0, 1], [4, 2], True),
])
def test_column_changing_step_reindexes_later_steps(n_out, lookback, features, lookback_after, logged, caplog):
    def cols(X):
        X = np.asarray(X, dtype=float)
        return X[:, :n_out] if n_out < 3 else np.hstack([X, X[:, :n_out - 3]])

    class Columns(TSColumnTransformer):
        def fit_transform(self, X, y=None):
            return cols(X)

    later, last = Recorder(), Recorder()
    f = Forecaster([("cols", Columns()), ("later", later), ("last", last), ("r", RowSum())],
                   feature_columns=[0, 1], target_columns=[0], lookback_win=lookback, pred_win=1)
    with caplog.at_level(logging.INFO, logger=_forecaster.LOGGER.name):
        f.fit(series(12))
    assert later.feature_columns == features and later.lookback_win == lookback_after
    assert last.feature_columns == features
    assert ("Applying cols has reduced the number of columns. It may results in violation" in caplog.messages) \
        == logged
    # a refit starts again from the Forecaster's own values
    f.fit(series(12))
    assert later.feature_columns == features


def test_fit_call_forms_and_target_hand_over():
    class PairStep(BaseEstimator):
        def fit_transform(self, X, y=None):
            return np.asarray(X, dtype=float), np.arange(len(X), dtype=float)

    scaler = XYScaler(feature_columns=[0], target_columns=[1])
    rec = Recorder()
    f = Forecaster([("pair", PairStep()), ("scale", scaler), ("rec", rec), ("r", LinearRegression())],
                   feature_columns=[0], target_columns=[1], lookback_win=1, pred_win=1)
    Xt, yt = f._get_fit_X_y(series(10))
    # XYScaler got (X, y) in fit and transform; the plain step returned X alone and kept y
    np.testing.assert_allclose(yt, (np.arange(10) - 4.5) / np.arange(10).std())
    assert not hasattr(f.steps[-1][1], "coef_")
    only = Forecaster([("r", LinearRegression())], feature_columns=[0], target_columns=[1], lookback_win=1)
    X = series(10)
    only.fit(X[:, :2], X[:, 2])
    assert only.steps[0][1].coef_.shape == (2,)


def test_interval_regressor_gets_fresh_clone_each_fit():
    reg = IntervalRegressor()
    f = windowed(Flatten, [0], pred_interval_regressor=reg)
    f.fit(series())
    first = reg.estimator
    assert hasattr(first, "coef_") and not hasattr(f.steps[-1][1], "coef_")
    f.fit(series(seed=1))
    assert reg.estimator is not first and reg.estimator is not f.steps[-1][1]
    assert reg.estimator.get_params() == f.steps[-1][1].get_params()


# ------------------------------------------------------------------ lookback history and look-ahead rows
def test_history_is_an_independent_copy():
    X = series()
    f = windowed(Flatten, [0, 1], store_lookback_history=True)
    f.fit(X)
    before = f.predict()
    stored = f.lookback_data_X.copy()
    X[:] = 0.0  # the caller reuses its buffer
    np.testing.assert_array_equal(f.lookback_data_X, stored)
    np.testing.assert_allclose(f.predict(), before)
    alone = f._add_lookback_history_to_X(None)
    alone[:] = 1.0
    np.testing.assert_array_equal(f.lookback_data_X, stored)
    assert stored.shape == (4, 3)


@pytest.mark.parametrize("lookback, rows, stored_rows", [(4, 10, 4), (4, 3, 3), ([3, [0, 5]], 10, 6)])
def test_history_rows(lookback, rows, stored_rows):
    f = Forecaster([("r", RowSum())], feature_columns=[0], target_columns=[1], lookback_win=lookback, pred_win=2,
                   store_lookback_history=True, look_ahead_columns=[2])
    X = series(rows)
    X[-1, 2] = np.nan
    f._store_lookback_history_X(X)
    assert f.lookback_data_X.shape == (stored_rows, 3)
    mean = np.nanmean(X[-stored_rows:, 2])
    np.testing.assert_allclose(f.look_ahead_mean, [[mean], [mean]])


def test_history_switched_off_and_non_positive_lookback():
    f = Forecaster([("r", RowSum())], feature_columns=[0], target_columns=[0], lookback_win=4, pred_win=1)
    for call in (f._store_lookback_history_X, f._add_lookback_history_to_X):
        with pytest.raises(Exception, match=f"^{NO_HISTORY}$"):
            call(series(5))
    f.store_lookback_history = True
    f.look_ahead_columns = [1]
    f._store_lookback_history_X(series(5))
    mean = f.look_ahead_mean
    f.lookback_win = []
    f._store_lookback_history_X(series(5))
    X = series(3)
    assert f.lookback_data_X is None and f.look_ahead_mean is mean
    assert f._add_lookback_history_to_X(X) is X and f._add_lookback_history_to_X(None) is None


def test_exogenous_rows():
    f = Forecaster([("r", RowSum())], feature_columns=[0], target_columns=[0], lookback_win=2, pred_win=3,
                   look_ahead_columns=[2, 0])
    X = np.ones((2, 4))
    out = f._add_exogenous_to_X(X, np.array([[1, 2], [3, 4], [5, 6]]))
    assert out.shape == (5, 4)
    np.testing.assert_array_equal(out[2:, 2], [1, 3, 5])
    np.testing.assert_array_equal(out[2:, 0], [2, 4, 6])
    assert np.isnan(out[2:, [1, 3]]).all()
    with pytest.raises(AssertionError, match="^number of rows in exogenous cols should match with pred win.$"):
        f._add_exogenous_to_X(X, np.ones((2, 2)))
    with pytest.raises(AssertionError, match="^exogenous cols not in proper format.$"):
        f._add_exogenous_to_X(X, np.ones(3))
    f.look_ahead_columns = [1]
    np.testing.assert_array_equal(f._add_exogenous_to_X(X, np.array([7.0, 8, 9]))[2:, 1], [7, 8, 9])
    f.pred_win = 0
    out = f._add_exogenous_to_X(X, np.ones((0, 1)))
    assert out is not X and out.shape == (2, 4)


# ------------------------------------------------------------------ prediction
@pytest.mark.parametrize("prediction_type, rows", [
    ("forecast", [6, 7, 8, 9, "0", "0", "0"]),
    ("rolling", list(range(10)) + ["0", "0", "0"]),
    ("sliding", list(range(10))),
    ("training", list(range(10))),
    ("other", list(range(10))),
])
@pytest.mark.parametrize("history", [False, True])
def test_rows_given_to_the_steps(prediction_type, rows, history):
    rec = Recorder()
    f = Forecaster([("rec", rec), ("r", RowSum())], feature_columns=[0, 1], target_columns=[0], lookback_win=4,
                   pred_win=3, store_lookback_history=history)
    train = np.arange(100.0, 110.0)[:, None] * np.ones((1, 2))
    f.fit(train)
    X = np.arange(10.0)[:, None] * np.ones((1, 2))
    f.predict(X, prediction_type=prediction_type)
    if history and prediction_type in ("rolling", "sliding", "other"):
        rows = [106, 107, 108, 109] + rows
    expected = [[0.0, 0.0] if r == "0" else [float(r)] * 2 for r in rows]
    np.testing.assert_array_equal(rec.seen_.astype(float), expected)
    np.testing.assert_array_equal(f._get_predict_X(X, prediction_type).astype(float), expected)


def test_forecast_needs_lookback_rows():
    f = Forecaster([("r", RowSum())], feature_columns=[0], target_columns=[0], lookback_win=[2, [1, 5]],
                   pred_win=1)
    f.fit(series(10))
    assert f.predict(series(6)).shape == (7, 1)
    for call in (f.predict, f._get_predict_X):
        with pytest.raises(Exception, match=f"^{TOO_SHORT}$"):
            call(series(5))


@pytest.mark.parametrize("supporting, expected", [
    (None, "mean"),
    (np.array([1.0, 2.0, 3.0]), [1.0, 2.0, 3.0]),
    (np.matrix([[1.0], [2.0], [3.0]]), [1.0, 2.0, 3.0]),
])
def test_look_ahead_forecast(supporting, expected):
    rec = Recorder()
    f = Forecaster([("rec", rec), ("r", RowSum())], feature_columns=[0, 1], target_columns=[0], lookback_win=4,
                   pred_win=3, store_lookback_history=True, look_ahead_columns=[2])
    train = series(20)
    f.fit(train)
    X = series(10, seed=3)
    X[-1, 0] = np.nan
    f.predict(X, supporting)
    seen = rec.seen_.astype(float)
    assert seen.shape == (7, 3)
    future = [np.mean(train[-4:, 2])] * 3 if expected == "mean" else expected
    np.testing.assert_allclose(seen[4:, 2], future)
    assert (seen[4:, :2] == 0.0).all() and seen[3, 0] == 0.0  # every missing cell kept becomes 0.0
    # _get_predict_X ignores the look-ahead columns: placeholder rows of 0.0
    assert (f._get_predict_X(X).astype(float)[4:] == 0.0).all()


@pytest.mark.parametrize("supporting, match", [
    (np.array([1.0, np.nan, 3.0]), r"holds NaN at row 1, column 0"),  # was taken as 0.0
    (np.array([1.0, 2.0]), r"must have shape \(3, 1\).*look-ahead column \[2\]; got \(2, 1\)"),
    (np.ones((3, 2)), r"must have shape \(3, 1\).*got \(3, 2\)"),
])
def test_look_ahead_rows_that_cannot_be_right_are_refused(supporting, match):
    f = Forecaster([("r", RowSum())], feature_columns=[0, 1], target_columns=[0], lookback_win=4, pred_win=3,
                   store_lookback_history=True, look_ahead_columns=[2])
    f.fit(series(20))
    with pytest.raises(ValueError, match=match):
        f.predict(series(10), supporting)
    # More rows than steps: the first are the steps'.
    np.testing.assert_allclose(f.predict(series(10), np.array([1.0, 2.0, 3.0, np.nan])).astype(float),
                               f.predict(series(10), np.array([1.0, 2.0, 3.0])).astype(float))


def test_future_rows_without_look_ahead_columns_are_refused():
    # A forecast without look-ahead columns reads no future rows: refused, not ignored.
    f = Forecaster([("r", RowSum())], feature_columns=[0, 1], target_columns=[0], lookback_win=4, pred_win=3,
                   store_lookback_history=True)
    f.fit(series(20))
    with pytest.raises(ValueError, match=r"^supporting_features must be None: the forecaster has no look-ahead "
                                         r"column; got shape \(3,\)$"):
        f.predict(series(10), np.array([1.0, 2.0, 3.0]))
    assert np.array_equal(f.predict(series(10), None), f.predict(series(10)))


@pytest.mark.parametrize("prediction_type", ["sliding", "rolling", "training", 7])
@pytest.mark.parametrize("look_ahead, said", [
    (None, r"^supporting_features must be None: the forecaster has no look-ahead column; got shape \(3,\)$"),
    ([2], r"^supporting_features must be None for (sliding|rolling|training) prediction: it takes the values of the "
          r"look-ahead columns from the rows of X; got shape \(3,\)$"),
])
def test_predictions_over_the_rows_refuse_future_rows(prediction_type, look_ahead, said):
    # Only a forecast reads future rows; the other types dropped them without a word.
    f = Forecaster([("r", RowSum())], feature_columns=[0, 1], target_columns=[0], lookback_win=4, pred_win=3,
                   store_lookback_history=True, look_ahead_columns=look_ahead or [])
    f.fit(series(20))
    with pytest.raises(ValueError, match=said):
        f.predict(series(10), np.array([1.0, 2.0, 3.0]), prediction_type=prediction_type)
    f.predict(series(10), None, prediction_type=prediction_type)


@pytest.mark.parametrize("targets", [[0], [0, 1]])
@pytest.mark.parametrize("step", [Flatten, NormalizedFlatten])
def test_predictions_match_the_steps(step, targets):
    T, P = len(targets), 3
    f = windowed(step, targets, pred_win=P, store_lookback_history=True)
    X = series()
    f.fit(X)
    window, reg = f.steps[0][1], f.steps[1][1]

    def by_hand(rows):
        Xt, _ = window.transform(rows.astype(object))
        pred = reg.predict(Xt).reshape(len(Xt), -1)
        if isinstance(window, TargetTransformer):
            inv = np.asarray(window.inverse_transform(pred))
            blocks = len(inv) // T
            pred = np.array([inv[b * T:(b + 1) * T].T.flatten() for b in range(blocks)])
        return pred

    new = series(12, seed=5)
    zeros = np.zeros((P, 3))
    full = np.vstack([X[-4:], new])
    np.testing.assert_allclose(f.predict(new), by_hand(np.vstack([full[-4:], zeros])).reshape(-1, T))
    np.testing.assert_allclose(f.predict(new, prediction_type="rolling"),
                               by_hand(np.vstack([full, zeros])).reshape(-1, T))
    np.testing.assert_allclose(f.predict(new, prediction_type="sliding"), by_hand(full))
    np.testing.assert_allclose(f.predict(new, prediction_type="training"), by_hand(new))
    np.testing.assert_allclose(f.predict(), by_hand(np.vstack([X[-4:], zeros])).reshape(-1, T))
    assert f.predict(new).shape == (P, T)
    assert f.predict(new, prediction_type="sliding").shape == (16 - 4 - P + 1, P * T)


@pytest.mark.parametrize("rows, pred_win, expected_shape", [(6, 4, (2, 12)), (7, 4, (2, 12)), (2, 4, (0, 12)),
                                                            (15, 1, (5, 3))])
def test_inverse_block_layout(rows, pred_win, expected_shape):
    inverted = np.arange(rows * pred_win, dtype=float).reshape(rows, pred_win) if pred_win > 1 \
        else np.arange(15.0)
    f = Forecaster([("t", FixedInverse(inverted)), ("r", RowSum())], target_columns=[0, 1, 2], pred_win=pred_win)
    out = f._inverse_data_transformation(np.zeros(3))
    assert out.shape == expected_shape
    if pred_win > 1 and rows >= 3:
        r = inverted
        assert out[0].tolist() == [r[t, h] for h in range(4) for t in range(3)]
        # the final reshape of forecast/rolling: row 4k + h, column t holds row 3k + t, column h
        shaped = out.reshape(-1, 3)
        assert shaped[4 * 1 + 2, 1] == r[3 * 1 + 1, 2]


def test_inverse_through_dual_and_target_steps_and_output_type():
    f = Forecaster([("d", Doubler()), ("t", FixedInverse(np.arange(4.0).reshape(2, 2))), ("r", RowSum())],
                   target_columns=[0, 1], pred_win=2)
    # the target step first (reverse order), then the dual step doubles its result
    np.testing.assert_array_equal(f._inverse_data_transformation(np.zeros(2)), [[0, 4, 2, 6]])
    f.target_columns = []
    with pytest.raises(ZeroDivisionError, match="float division"):
        f._inverse_data_transformation(np.zeros(2))
    raw = Forecaster([("d", Doubler()), ("r", RowSumRaw())], feature_columns=[0], target_columns=[0],
                     lookback_win=1, pred_win=1)
    raw.fit(np.ones((4, 1)))
    plain = Forecaster([("d", Doubler()), ("r", RowSum())], feature_columns=[0], target_columns=[0],
                       lookback_win=1, pred_win=1)
    plain.fit(np.ones((4, 1)))
    np.testing.assert_array_equal(raw.predict(np.ones((4, 1)), prediction_type="sliding"), np.ones((4, 1)))
    np.testing.assert_array_equal(plain.predict(np.ones((4, 1)), prediction_type="sliding"), 2 * np.ones((4, 1)))


def test_rolling_with_zero_horizon_keeps_target_columns():
    f = Forecaster([("r", RowSum(width=2))], feature_columns=[0], target_columns=[0, 1], lookback_win=1, pred_win=0)
    f.fit(series(5))
    assert f.predict(series(5), prediction_type="rolling").shape == (5, 2)


# ------------------------------------------------------------------ intervals
@pytest.mark.parametrize("targets", [[0], [0, 1]])
def test_predict_interval_forecast_layout(targets):
    T = len(targets)
    reg = IntervalRegressor(half=0.5)
    f = windowed(NormalizedFlatten, targets, pred_interval_regressor=reg, store_lookback_history=True)
    X = series(50)
    f.fit(X)
    out = f.predict_interval(X)
    assert out.shape == (3, 3 * T) and reg.alpha_ == 0.05
    lower, point, upper = out[:, :T], out[:, T:2 * T], out[:, 2 * T:]
    np.testing.assert_allclose(point, f.predict(X))
    assert (lower < point).all() and (point < upper).all()
    # bounds go through the same inverse: NormalizedFlatten rescales by each window's spread
    width = upper - point
    np.testing.assert_allclose(point - lower, width)


def test_predict_interval_rolling_is_not_reshaped_and_needs_a_regressor():
    reg = IntervalRegressor(half=1.0)
    f = windowed(Flatten, [0, 1], pred_interval_regressor=reg)
    X = series(20)
    f.fit(X)
    out = f.predict_interval(X, prediction_type="rolling")
    # Flatten: 20 + 3 rows give 23 - 4 - 3 + 1 = 17 windows of 6 values
    assert out.shape == (17, 18)
    np.testing.assert_allclose(out[:, :6] + 2.0, out[:, 12:])
    np.testing.assert_allclose(out[:, 6:12], f.predict(X, prediction_type="rolling").reshape(17, 6))
    plain = windowed(Flatten, [0])
    plain.fit(X)
    with pytest.raises(AttributeError):
        plain.predict_interval(X)


@pytest.mark.parametrize("fitted", [True, False])
def test_predict_interval_without_a_regressor_says_what_it_needs(fitted):
    """It failed with "'NoneType' object has no attribute 'predict'"."""
    sm = pytest.importorskip("statsmodels.api")
    macro = sm.datasets.macrodata.load_pandas().data[["realgdp", "realcons", "realinv"]].to_numpy()
    plain = windowed(Flatten, [0])
    if fitted:
        plain.fit(macro[:150])
    with pytest.raises(AttributeError) as refused:
        plain.predict_interval(macro[150:])
    said = str(refused.value)
    assert said.startswith("predict_interval needs an interval regressor: build the Forecaster with "
                           "pred_interval_regressor=")
    assert "`estimator`" in said and "predict(X, alpha=0.05)" in said and "(n, 2, k)" in said
    # the protocol it states is what a regressor needs: this one follows it
    given = windowed(Flatten, [0], pred_interval_regressor=IntervalRegressor(half=5.0)).fit(macro[:150])
    lower, point, upper = given.predict_interval(macro[150:]).T
    np.testing.assert_allclose(point, given.predict(macro[150:])[:, 0])
    np.testing.assert_allclose(upper - lower, 10.0)


@pytest.mark.parametrize("history", [False, True])
def test_predict_interval_with_look_ahead_columns_is_that_of_the_forecast(history):
    """The horizon rows of the interval held 0.0 in the look-ahead column (consumption known
    ahead), where predict reads the kept means or those of the window: its point and bounds
    were another forecast's."""
    sm = pytest.importorskip("statsmodels.api")
    macro = sm.datasets.macrodata.load_pandas().data[["realgdp", "realcons"]].to_numpy()
    f = Forecaster([("w", Flatten()), ("r", LinearRegression())], feature_columns=[0, 1], target_columns=[0],
                   lookback_win=8, pred_win=4, look_ahead_columns=[1], store_lookback_history=history,
                   pred_interval_regressor=IntervalRegressor(half=50.0)).fit(macro[:150])
    for origin in (160, 180, 200):
        rows = macro[origin - 12:origin]
        lower, point, upper = f.predict_interval(rows).T
        np.testing.assert_allclose(point, f.predict(rows)[:, 0])
        np.testing.assert_allclose(upper - lower, 100.0)


# ------------------------------------------------------------------ scoring
class Windows(BaseEstimator):
    """Keeps the rows a window step with lookback 4 and horizon 3 would predict for."""

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return np.asarray(X, dtype=float)[4:len(X) - 2]


def test_ground_truth_and_score():
    f = Forecaster([("w", Windows()), ("r", RowSum(width=6))], feature_columns=[1], target_columns=[0, 2],
                   lookback_win=4, pred_win=3)
    X = np.arange(40.0).reshape(10, 4)
    f.fit(X)
    truth = np.hstack([X[i:8 + i][:, [0, 2]] for i in range(3)])
    assert truth.shape == (8, 6) and truth[0].tolist() == [0, 2, 4, 6, 8, 10]
    pred = f.predict(X, prediction_type="sliding")
    assert pred.shape == (4, 6)
    assert f.score(X) == pytest.approx(-mean_absolute_error(truth[4:], pred))
    w = np.arange(1.0, 5.0)
    assert f.score(X, sample_weight=w) == pytest.approx(-mean_absolute_error(truth[4:], pred, sample_weight=w))
    with pytest.raises(ValueError):
        f.score(X, sample_weight=np.ones(10))  # weights are not cut to the scored rows
    f.store_lookback_history = True
    f._store_lookback_history_X(X)
    pred_all = f.predict(X, prediction_type="sliding")
    assert pred_all.shape == (8, 6)
    assert f.score(X) == pytest.approx(-mean_absolute_error(truth, pred_all))


@pytest.mark.parametrize("targets", [[0], [0, 1]])
def test_perfect_sliding_prediction_scores_zero(targets):
    t = np.arange(80.0)
    X = np.column_stack([2 * t + 1, -t + 3, 0.5 * t])
    f = windowed(Flatten, targets)
    f.fit(X)
    assert f.score(X) == pytest.approx(0.0, abs=1e-8)
    assert windowed(Flatten, targets).fit(series()).score(series(seed=2)) < 0
    f.set_scoring(pytest.importorskip("sklearn.metrics").get_scorer("neg_mean_squared_error"))
    assert f.score(X) == pytest.approx(0.0, abs=1e-8)


def test_score_short_input_and_repeated_weights():
    f = Forecaster([("r", RowSum(width=3))], feature_columns=[0], target_columns=[0], lookback_win=0, pred_win=3)
    f.fit(series(10))
    with pytest.raises(ValueError, match="at least pred_win - 1"):
        f.score(series(1))
    from sklearn.metrics import make_scorer
    f.set_scoring(make_scorer(mean_absolute_error, greater_is_better=False, sample_weight=np.ones(8)))
    f.steps[-1][1].predict = lambda Xt: np.zeros((len(Xt), 3))
    with pytest.raises(TypeError, match="sample_weight"):
        f.score(series(10), sample_weight=np.ones(8))


# ------------------------------------------------------------------ clone and pickling
@pytest.mark.parametrize("kw", [{}, {"pred_interval_regressor": IntervalRegressor()}])
def test_clone_and_pickle(kw):
    f = windowed(NormalizedFlatten, [0, 1], store_lookback_history=True, **kw)
    X = series()
    c = clone(f)
    assert c.get_params(deep=False).keys() == f.get_params(deep=False).keys()
    assert c.look_ahead_columns == [] and c.scoring._score_func is mean_absolute_error
    f.fit(X)
    assert not hasattr(c.steps[1][1], "coef_") and not hasattr(c, "lookback_data_X")
    for protocol in (0, 2, pickle.HIGHEST_PROTOCOL):
        g = pickle.loads(pickle.dumps(f, protocol))
        assert type(g) is Forecaster
        np.testing.assert_allclose(g.predict(), f.predict())
        np.testing.assert_allclose(g.predict(X[-20:], prediction_type="sliding"),
                                   f.predict(X[-20:], prediction_type="sliding"))
        np.testing.assert_array_equal(g.lookback_data_X, f.lookback_data_X)
        if kw:
            np.testing.assert_allclose(g.predict_interval(X), f.predict_interval(X))


def test_cross_validation_and_grid_search_over_step_and_forecaster_parameters():
    from sklearn.linear_model import Ridge
    from sklearn.model_selection import GridSearchCV, cross_val_score
    from velmora.deps.zarn.model_selection import TimeSeriesTumblingWindowSplit

    X = series(120, k=2)
    f = Forecaster([("w", Flatten()), ("r", Ridge())], feature_columns=[0, 1], target_columns=[0], lookback_win=4,
                   pred_win=2)
    cv = TimeSeriesTumblingWindowSplit(n_splits=3, split_size=20)
    scores = cross_val_score(f, X, cv=cv)
    assert scores.shape == (3,) and (scores < 0).all()
    search = GridSearchCV(f, {"r__alpha": [0.1, 10.0], "lookback_win": [3, 5]}, cv=cv, n_jobs=2).fit(X)
    best = search.best_estimator_
    assert best.steps[0][1].lookback_win == best.lookback_win == search.best_params_["lookback_win"]
    assert best.predict(X).shape == (2, 1)


@pytest.mark.parametrize("targets, pred_win", [([0], 1), ([0, 2], 3)])
def test_frames_are_read_by_column_position(targets, pred_win):
    pd = pytest.importorskip("pandas")
    X = series(60)
    frame = pd.DataFrame(X, columns=["a", "b", "c"])
    by_frame = windowed(Flatten, targets, pred_win=pred_win).fit(frame.iloc[:50])
    by_array = windowed(Flatten, targets, pred_win=pred_win).fit(X[:50])
    for kind in ("forecast", "sliding", "training"):
        np.testing.assert_allclose(np.asarray(by_frame.predict(frame.iloc[40:60], prediction_type=kind), float),
                                   np.asarray(by_array.predict(X[40:60], prediction_type=kind), float))
    assert by_frame.score(frame.iloc[40:60]) == pytest.approx(by_array.score(X[40:60]))


def test_forecast_without_stored_history():
    # Without X a forecaster that kept no rows has nothing to forecast from: say so.
    f = windowed(Flatten, [0]).fit(series())
    with pytest.raises(ValueError, match="X is None, but this Forecaster keeps no lookback history.*"
                                         "store_lookback_history=True"):
        f.predict()
    assert f.predict(series()[-4:]).shape == (3, 1)
    # Look-ahead columns without given future values take their means over the lookback
    # rows given, as they take those of the stored rows when fit keeps them.
    rec = Recorder()
    f = Forecaster([("rec", rec), ("r", RowSum())], feature_columns=[0, 1], target_columns=[0], lookback_win=4,
                   pred_win=3, look_ahead_columns=[2]).fit(series(20))
    X = series(10, seed=3)
    f.predict(X)
    np.testing.assert_allclose(rec.seen_.astype(float)[4:, 2], [np.mean(X[-4:, 2])] * 3)


def test_nan_in_a_driver_at_fit_is_named_by_its_column_and_row():
    """The final estimator failed with scikit-learn's "Input X contains NaN", naming no column
    or row of the caller's frame."""
    counts = pd.read_csv(Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv")["value"][:300]
    hour = np.arange(300)
    X = pd.DataFrame({"count": counts.to_numpy(float), "temp": 12 + 6 * np.sin(2 * np.pi * (hour - 9) / 24)},
                     index=pd.date_range("2024-03-04", periods=300, freq="h"))
    X.iloc[50, 1] = np.nan
    piped = Forecaster([("window", Flatten()), ("linear", LinearRegression())], feature_columns=[0, 1],
                       target_columns=[0], lookback_win=12, pred_win=6)
    with pytest.warns(UserWarning, match=re.escape("Forecaster: X holds NaN in column 'temp' (position 1), row "
                                                   "2024-03-06 02:00:00: a final estimator that takes no NaN")):
        with pytest.raises(ValueError, match="Input X contains NaN"):
            piped.fit(X)


# ------------------------------------------------------------------ windows that cannot be cut
def hourly_counts(hours):
    """Real hourly counts (tests/tolmar/data) with a daily driver beside them."""
    counts = pd.read_csv(Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv")["value"]
    hour = np.arange(hours)
    return np.column_stack([counts.to_numpy(float)[:hours], np.sin(2 * np.pi * hour / 24)])


@pytest.mark.parametrize("step", [Flatten, NormalizedFlatten])
@pytest.mark.parametrize("rows, lookback, said", [
    (10, 12, "X has 10 rows: too few to make one training window (lookback_win 12 rows of inputs followed by "
             "pred_win 3 rows to forecast); give more rows or shorter windows"),
    (14, 12, "X has 14 rows: too few to make one training window (lookback_win 12 rows"),
    (200, 0, "lookback_win must be at least 1: with lookback_win 0 and no look-ahead column the training windows "
             "have no input column"),
    (200, -1, "lookback_win must not be negative, got -1"),
])
def test_windows_that_cannot_be_cut_are_refused_in_the_forecasters_words(step, rows, lookback, said):
    f = Forecaster([("w", step()), ("r", LinearRegression())], feature_columns=[0, 1], target_columns=[0],
                   lookback_win=lookback, pred_win=3)
    with pytest.raises(ValueError) as refused:
        f.fit(hourly_counts(rows))
    assert said in str(refused.value)


def test_lookback_of_zero_with_look_ahead_columns_fits_on_them():
    X = hourly_counts(200)
    f = Forecaster([("w", Flatten()), ("r", LinearRegression())], feature_columns=[0, 1], target_columns=[0],
                   lookback_win=0, pred_win=3, look_ahead_columns=[1]).fit(X)
    assert f.predict(X, supporting_features=X[:3, 1]).shape == (3, 1)
