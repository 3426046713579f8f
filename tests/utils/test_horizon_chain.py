"""HorizonChain: column roles and the saved exogenous row, adjusting column roles,
restoring older pickles, and prediction: window checks, cuts and passes for long windows,
the future exogenous block (cut, padded, filled), warnings and the not-fitted refusal."""
import logging
import pickle

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression

import velmora.utils.horizon_chain as hc
from velmora.utils.horizon_chain import HorizonChain
from velmora.utils.messages.messages import Messages
from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator
from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten

LOGGER = "velmora.utils.horizon_chain"


def message(message_id):
    return Messages.get_message(message_id=message_id)


class Recorder(BaseEstimator):
    """A last step that records what each prediction receives and returns `horizon` rows of
    `n_targets` columns holding the call number."""

    def __init__(self, horizon=3, n_targets=1):
        self.horizon = horizon
        self.n_targets = n_targets

    def fit(self, X, y=None):
        self.calls_ = []
        return self

    def predict(self, X=None, **kw):
        self.calls_.append((None if X is None else np.array(X, dtype=float), kw))
        return np.full((self.horizon, self.n_targets), float(len(self.calls_)))


class RecorderEnsembler(Recorder):
    is_future_exogenous_pipeline_ = False


def chain(horizon=3, targets=(0,), features=(0,), last=None, **kw):
    last = last if last is not None else Recorder(horizon, len(targets))
    return HorizonChain([("f", last)], feature_columns=list(features), target_columns=list(targets),
                        prediction_horizon=horizon, **kw)


def data(n=12, columns=3):
    return np.arange(n * columns, dtype=float).reshape(n, columns)


def calls(c):
    return c.steps[-1][1].calls_


# ------------------------------------------------------------------ construction and saved state
def test_construction_defaults_and_column_roles():
    a, b = HorizonChain([("f", Recorder())]), HorizonChain([("f", Recorder())])
    assert a.target_columns == [] == a.feature_columns and a.prediction_horizon == 1
    assert not a.is_exogenous_pipeline_ and a.exogenous_state_ is None and a.future_exogenous_cache_ is None
    assert a.default_exogenous_model_ is not b.default_exogenous_model_
    assert type(a.default_exogenous_model_).__name__ == "previous" and a.default_exogenous_model_.default_value == 0
    alias = HorizonChain([("f", Recorder())], feature_columns=-1, target_columns=[0, 1])
    assert alias.feature_columns is alias.target_columns and not alias.is_exogenous_pipeline_
    assert alias._get_exogenous_indices() == []
    exo = chain(targets=[0], features=[0, 3, 2])
    assert exo.is_exogenous_pipeline_ and exo._get_exogenous_indices() == [3, 2]
    assert exo._get_exogenous_indices() is not exo._get_exogenous_indices()
    assert set(exo.get_params(deep=False)) == {"steps", "feature_columns", "target_columns", "prediction_horizon",
                                               "exogenous_state_"}


def test_fit_saves_the_last_exogenous_row():
    X = data(6, 4)
    c = chain(targets=[0], features=[0, 3, 2]).fit(X)
    assert c.exogenous_state_.shape == (2,) and c.exogenous_state_.tolist() == [23.0, 22.0]
    # A copy built from the parameters starts with that row.
    assert clone(c).exogenous_state_.tolist() == [23.0, 22.0]
    empty = chain(targets=[0, 1], features=[0]).fit(X)
    assert empty.is_exogenous_pipeline_ and empty.exogenous_state_.shape == (0,)
    plain = chain().fit(X)
    assert plain.exogenous_state_ is None


def test_gaps_in_the_last_exogenous_row_are_filled_from_earlier_rows(monkeypatch):
    X = data(6, 3)
    X[2, 1] = np.nan  # an earlier gap: the last row is used as it is, the imputer not consulted
    c = chain(features=[0, 1, 2])

    class Refuse:
        def transform(self, X):
            raise AssertionError("imputer consulted")

    c.default_exogenous_model_ = Refuse()
    assert c.fit(X).exogenous_state_.tolist() == [16.0, 17.0]
    X[5, 1] = X[4, 1] = np.nan
    assert chain(features=[0, 1, 2]).fit(X).exogenous_state_.tolist() == [10.0, 17.0]

    class Identity:
        def transform(self, X):
            return X

    stuck = chain(features=[0, 1, 2])
    stuck.default_exogenous_model_ = Identity()
    with pytest.raises(ValueError, match="Unable to properly save state for exogenous features"):
        stuck.fit(X)
    assert stuck.exogenous_state_ is None and not hasattr(stuck.steps[0][1], "calls_")
    with pytest.raises(TypeError):
        chain(features=[0, 1]).fit(None)


def test_adjust_indices():
    class Adjusting(Recorder):
        def _adjust_indices(self, target_columns, feature_columns):
            self.adjusted = (target_columns, feature_columns)

    class NotCallable(Recorder):
        _adjust_indices = 3

    first, second = Adjusting(), NotCallable()
    c = HorizonChain([("a", first), ("b", second)], feature_columns=[0], target_columns=[0])
    c._adjust_indices()
    assert c.target_columns == [] == c.feature_columns and first.adjusted == ([], [])
    c._adjust_indices(target_columns=[0], feature_columns=[0, 1])
    assert first.adjusted == ([0], [0, 1]) and not c.is_exogenous_pipeline_
    exo = chain(features=[0, 1])
    with pytest.raises(RuntimeError, match="Should not call adjust_indices on an exogenous pipeline"):
        exo._adjust_indices(target_columns=[0], feature_columns=[0])
    assert exo.feature_columns == [0, 1]


def test_pickles_and_older_pickles(caplog):
    c = chain(features=[0, 1, 2]).fit(data())
    back = pickle.loads(pickle.dumps(c))
    assert back.exogenous_state_.tolist() == c.exogenous_state_.tolist() and back.is_exogenous_pipeline_
    state = c.__getstate__()
    for key in ("is_exogenous_pipeline_", "exogenous_state_", "target_columns", "prediction_horizon"):
        del state[key]
    state["steps"][0][1].target_columns = [1]
    state["steps"][0][1].pred_win = 4
    old = HorizonChain.__new__(HorizonChain)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        old.__setstate__(state)
    assert old.is_exogenous_pipeline_ is False and old.feature_columns == [0, 1, 2]
    assert old.target_columns == [1] and old.prediction_horizon == 4 and old.exogenous_state_ is None
    assert "Inferring parameters" in caplog.text
    # Inference failing: the fallback values, with a warning.
    state = chain().__getstate__()
    for key in ("is_exogenous_pipeline_", "target_columns", "feature_columns"):
        del state[key]
    fallback = HorizonChain.__new__(HorizonChain)
    caplog.clear()
    fallback.__setstate__(state)
    assert (fallback.target_columns, fallback.feature_columns, fallback.prediction_horizon) == ([], [], 3)
    assert "Encounter an issue inferring parameters" in caplog.text
    # The flag present: nothing inferred.
    state = chain(features=[0, 1]).__getstate__()
    del state["exogenous_state_"]
    caplog.clear()
    kept = HorizonChain.__new__(HorizonChain)
    kept.__setstate__(state)
    assert kept.exogenous_state_ is None and kept.is_exogenous_pipeline_ and caplog.text == ""


# ------------------------------------------------------------------ prediction
@pytest.mark.parametrize("window", [0, -2, 2.0, "3", np.int64(0), np.float64(2.0), np.True_])
def test_invalid_windows(window):
    c = chain().fit(data())
    with pytest.raises(ValueError) as err:
        c.predict(forecast_window=window)
    assert str(err.value) == message("VELMORA0106E")
    assert calls(c) == []


def test_window_defaults_and_float_trained_horizon():
    c = chain(horizon=1).fit(data())
    assert c.predict(forecast_window=None).shape == (1, 1) and c.predict(forecast_window=True).shape == (1, 1)
    assert calls(c)[0][0] is None
    c.prediction_horizon = 3.0
    with pytest.raises(ValueError, match="forecast window"):
        c.predict()


def test_short_window_is_cut_and_equal_window_is_unchanged():
    c = chain().fit(data())
    assert c.predict(forecast_window=2).tolist() == [[1.0], [1.0]]
    assert c.predict().shape == (3, 1) and len(calls(c)) == 2


@pytest.mark.parametrize("X, sizes", [(None, [None, 3, 6]), (data(10, 1), [10, 13, 16])])
def test_long_window_passes_accumulate_observations(X, sizes):
    c = chain().fit(data(12, 1))
    out = c.predict(X, forecast_window=7)
    assert [None if x is None else len(x) for x, _ in calls(c)] == sizes
    assert out.ravel().tolist() == [1, 1, 1, 2, 2, 2, 3]


@pytest.mark.parametrize("per_pass, window, passes", [(1, 20, 20), (5, 20, 4), (1, 3, 3), (1, 10, 10), (4, 10, 3),
                                                      (20, 10, 1), (20, 30, 2)])
def test_passes_as_long_as_the_last_step_forecasts_give_the_rows_asked_for(per_pass, window, passes):
    # The chain was trained for 10 steps; its last step forecasts `per_pass` in one pass.
    c = chain(horizon=10, last=Recorder(per_pass)).fit(data(12, 1))
    out = c.predict(forecast_window=window)
    assert out.shape == (window, 1) and len(calls(c)) == passes
    assert out.ravel().tolist() == [1 + k // per_pass for k in range(window)]
    assert [0 if x is None else len(x) for x, _ in calls(c)] == [per_pass * p for p in range(passes)]


@pytest.mark.parametrize("per_pass, window", [(5, 20), (1, 7), (4, 10), (20, 10), (3, 3)])
def test_exogenous_passes_join_each_forecast_to_the_future_rows_of_its_steps(per_pass, window):
    c = chain(horizon=10, targets=[0], features=[0, 1, 2], last=Recorder(per_pass)).fit(data())
    future = 100 + np.arange(2.0 * window).reshape(window, 2)
    out = c.predict(forecast_window=window, supporting_features=future)
    assert out.shape == (window, 1) and out.ravel().tolist() == [1 + k // per_pass for k in range(window)]
    for p, (X, kw) in enumerate(calls(c)):
        # each pass gets the future rows from its first step on, at least as many as it forecasts
        block = kw["supporting_features"]
        assert len(block) >= (10 if p == 0 else max(10, per_pass))
        assert block[0].tolist() == future[min(p * per_pass, window - 1)].tolist()
        if p > 0:  # the forecasts fed back, each beside its own step's future row
            assert X[:, 1:].tolist() == future[:p * per_pass].tolist()


class Windowed(Recorder):
    """A last step that says how many steps a pass forecasts, as the windowed forecasters do."""

    @property
    def pred_win(self):
        return self.horizon


class BrokenFlag(Recorder):
    """A last step whose flag of future rows fails to say, as a property can."""

    @property
    def is_future_exogenous_pipeline_(self):
        raise RuntimeError("the flag could not be read")


class NotFittedFlag(Recorder):
    """A last step whose flag says it is not there yet (an AttributeError): it reads future rows."""

    @property
    def is_future_exogenous_pipeline_(self):
        raise AttributeError("not fitted")


def test_a_last_step_whose_flag_fails_is_not_taken_as_one_without_the_flag():
    # The failure was dropped and the step taken as one without the flag, which gets the rows.
    c = chain(horizon=3, targets=[0], features=[0, 1, 2], last=BrokenFlag(3)).fit(data())
    with pytest.raises(RuntimeError, match="the flag could not be read"):
        c.predict(forecast_window=3, supporting_features=np.ones((3, 2)))
    missing = chain(horizon=3, targets=[0], features=[0, 1, 2], last=NotFittedFlag(3)).fit(data())
    missing.predict(forecast_window=3, supporting_features=np.ones((3, 2)))
    assert calls(missing)[0][1]["supporting_features"].shape == (3, 2)


def test_a_pass_longer_than_the_trained_horizon_gets_future_rows_for_all_its_steps():
    c = chain(horizon=10, targets=[0], features=[0, 1, 2], last=Windowed(20)).fit(data())
    assert c.predict(forecast_window=10).shape == (10, 1)
    assert calls(c)[0][1]["supporting_features"].shape == (20, 2)


@pytest.mark.parametrize("make", [int, np.int64, np.uint16, np.array])
def test_windows_and_pass_lengths_of_any_integer_type(make):
    # a numpy window was refused, and a numpy pred_win of the last step read as no pass length
    c = chain(horizon=10, targets=[0], features=[0, 1, 2], last=Windowed(make(20))).fit(data())
    assert c.predict(forecast_window=make(10)).shape == (10, 1)
    assert calls(c)[0][1]["supporting_features"].shape == (20, 2)


@pytest.mark.parametrize("look_ahead", [False, True], ids=["target only", "calendar columns"])
@pytest.mark.parametrize("pred_win", [1, 5, 20])
@pytest.mark.parametrize("window", [3, 20, 25])
def test_windowed_forecaster_whose_pred_win_is_not_the_chain_horizon(look_ahead, pred_win, window):
    X = seasonal(240)
    columns = [0, 1, 2] if look_ahead else [0]
    ahead = [1, 2] if look_ahead else []
    steps = [("w", Flatten(feature_col_index=columns, target_col_index=[0], lookback_win=12, pred_win=pred_win,
                           look_ahead_fcol_index=ahead)), ("lr", LinearRegression())]
    last = ZARNTimeSeriesEstimator(steps, columns, [0], look_ahead_fcolumns=ahead, lookback_win=12,
                                   pred_win=pred_win, store_lookback_history=True)
    c = HorizonChain([("f", last)], feature_columns=columns, target_columns=[0], prediction_horizon=10)
    c.fit(X[:200, columns])  # more windows than a window has values
    read = -(-window // pred_win) * pred_win  # the future rows the passes read: all steps of the last pass too
    future = {"supporting_features": X[200:200 + read, 1:]} if look_ahead else {}
    out = c.predict(forecast_window=window, **future).astype(float)
    assert out.shape == (window, 1) and np.allclose(out[:, 0], X[200:200 + window, 0])


@pytest.mark.parametrize("window", [3, 7])
def test_a_windowed_forecaster_without_look_ahead_columns_in_an_exogenous_chain(window):
    # The chain's future rows go to the last step only when it reads them.
    X = seasonal(120)
    steps = [("w", Flatten(feature_col_index=[0, 1, 2], target_col_index=[0], lookback_win=12, pred_win=3)),
             ("lr", LinearRegression())]
    last = ZARNTimeSeriesEstimator(steps, [0, 1, 2], [0], lookback_win=12, pred_win=3, store_lookback_history=True)
    c = HorizonChain([("f", last)], feature_columns=[0, 1, 2], target_columns=[0], prediction_horizon=3).fit(X[:96])
    with pytest.raises(ValueError, match="must be None: the forecaster has no look-ahead column"):
        last.predict(supporting_features=X[96:99, 1:])
    out = c.predict(forecast_window=window, supporting_features=X[96:96 + window, 1:])
    assert out.shape == (window, 1) and np.isfinite(out.astype(float)).all()


def test_exogenous_block_from_the_saved_row():
    c = chain(targets=[0], features=[0, 1, 2]).fit(data())
    out = c.predict(forecast_window=5)
    assert c.future_exogenous_cache_.shape == (6, 2) and (c.future_exogenous_cache_ == [34.0, 35.0]).all()
    (x0, kw0), (x1, kw1) = calls(c)
    assert x0 is None and kw0["supporting_features"].shape == (3, 2)
    # Each appended row: the predicted target, then its step's exogenous values.
    assert x1.tolist() == [[1.0, 34.0, 35.0]] * 3
    assert out.shape == (5, 1) and out.ravel().tolist() == [1, 1, 1, 2, 2]


def test_supplied_rows_cut_and_padded_beyond_the_window(caplog):
    c = chain(targets=[0], features=[0, 1, 2]).fit(data())
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        c.predict(forecast_window=5, supporting_features=np.arange(16.0).reshape(8, 2))
    assert "Using the first 6 rows of provided future exogenous." in caplog.text
    assert c.future_exogenous_cache_[:, 0].tolist() == [0, 2, 4, 6, 8, 10]
    # Rows of the last pass beyond the window asked for repeat the last row given.
    c.predict(forecast_window=5, supporting_features=np.arange(10.0).reshape(5, 2))
    assert c.future_exogenous_cache_.tolist() == [[0, 1], [2, 3], [4, 5], [6, 7], [8, 9], [8, 9]]
    X = data(4)
    X[-1, 1] = np.nan
    block = c._get_future_exogenous(X, np.array([[7.0, 1.0], [7.0, 2.0]]), ph_requested=2, ignored=1)
    assert block.tolist() == [[7.0, 1.0], [7.0, 2.0], [7.0, 2.0]]  # R = 3: the trained horizon
    # Without supplied rows, a gap in the last row of X takes the latest value above it.
    assert c._get_future_exogenous(X, None).tolist() == [[7.0, 11.0]] * 3
    assert c.future_exogenous_cache_.tolist() == [[7.0, 11.0]] * 3
    for empty in (np.zeros((0, 2)), np.zeros((4, 0))):
        assert c._get_future_exogenous(None, empty).tolist() == [[34.0, 35.0]] * 3


@pytest.mark.parametrize("supplied, window, match", [
    (np.array([[np.nan, 1.0], [7.0, 2.0], [1.0, 1.0]]), 3, r"holds NaN at row 0, column 0"),
    (np.array([[1.0, 1.0], [7.0, 2.0], [1.0, np.inf]]), 3, r"holds an infinite value at row 2, column 1"),
    (np.ones((6, 2)) + np.r_[np.zeros(5), np.nan][:, None], 5, r"holds NaN at row 5, column 0"),  # a row of a pass
    (np.ones((2, 2)), 5, r"must have shape \(5, 2\).*got \(2, 2\)"),  # a short block
    (np.ones((5, 3)), 5, r"must have shape \(5, 2\).*exogenous column \[1, 2\]; got \(5, 3\)"),
    (np.array([["1", "x"]] * 3, dtype=object), 3, r"supporting_features must hold numbers"),
])
def test_supplied_rows_that_cannot_be_right_are_refused(supplied, window, match):
    c = chain(targets=[0], features=[0, 1, 2]).fit(data())
    cached = c.future_exogenous_cache_
    before = supplied.copy()
    with pytest.raises(ValueError, match=match):
        c.predict(forecast_window=window, supporting_features=supplied)
    assert calls(c) == [] and c.future_exogenous_cache_ is cached
    assert np.array_equal(supplied, before, equal_nan=supplied.dtype.kind == "f")


def test_supplied_rows_of_the_wrong_width(caplog):
    c = chain(targets=[0], features=[0, 1, 2]).fit(data())
    cached = c.future_exogenous_cache_
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        with pytest.raises(ValueError, match=r"must have shape \(3, 2\).*got \(8, 3\)"):
            c.predict(supporting_features=np.zeros((8, 3)))
    assert c.future_exogenous_cache_ is cached and calls(c) == []


def test_window_shorter_than_the_horizon_gets_the_whole_block():
    c = chain(targets=[0], features=[0, 1, 2]).fit(data())
    assert c.predict(forecast_window=1).shape == (1, 1)
    assert calls(c)[0][1]["supporting_features"].shape == (3, 2)


def test_warnings_for_supplied_rows_that_do_not_suit(caplog):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        plain = chain().fit(data())
        plain.predict(supporting_features=np.ones((3, 1)))
        assert message("VELMORA0011W") in caplog.text and "supporting_features" not in calls(plain)[0][1]
        caplog.clear()
        ens = chain(targets=[0], features=[0, 1], last=RecorderEnsembler()).fit(data())
        ens.predict(supporting_features=np.ones((3, 1)))
        # the rows are kept from a last step that reads none (it would refuse them)
        assert message("VELMORA0010W") in caplog.text and "supporting_features" not in calls(ens)[0][1]
        caplog.clear()
        chain(targets=[0], features=[0, 1]).fit(data()).predict(supporting_features=np.ones((3, 1)))
        assert caplog.text == ""


def test_non_exogenous_long_window_splices_supplied_rows():
    c = chain().fit(data(12, 1))
    out = c.predict(forecast_window=4, supporting_features=np.full((6, 2), 9.0))
    assert calls(c)[0][1]["supporting_features"].shape == (3, 2) and calls(c)[1][0].tolist() == [[1, 9, 9]] * 3
    assert out.tolist() == [[1.0], [1.0], [1.0], [2.0]]


def test_verbose_is_consumed_only_by_exogenous_chains(caplog):
    exo = chain(targets=[0], features=[0, 1]).fit(data())
    with caplog.at_level(logging.INFO, logger=LOGGER):
        exo.predict(verbose=True)
    assert "verbose" not in calls(exo)[0][1]
    assert "Future exogenous in:" in caplog.text and "Future exogenous out:" in caplog.text
    plain = chain().fit(data())
    plain.predict(verbose=True)
    assert calls(plain)[0][1] == {"verbose": True}


@pytest.mark.parametrize("features", [[0], [0, 1]])
def test_never_fitted_chain_is_refused(features):
    c = chain(features=features, last=Recorder())
    with pytest.raises(NotFittedError, match="not fitted yet"):
        c.predict()
    # A chain assembled from a fitted forecaster predicts when it is not exogenous.
    fitted = chain(last=Recorder().fit(None))
    assert fitted.predict().shape == (3, 1)


# ------------------------------------------------------------------ with the windowed forecaster
def windowed(horizon=3):
    steps = [("w", Flatten(feature_col_index=[0, 1, 2], target_col_index=[0], lookback_win=6, pred_win=horizon,
                           look_ahead_fcol_index=[1, 2])), ("lr", LinearRegression())]
    return ZARNTimeSeriesEstimator(steps, [0, 1, 2], [0], look_ahead_fcolumns=[1, 2], lookback_win=6,
                                   pred_win=horizon, store_lookback_history=True)


def seasonal(n):
    t = np.arange(n, dtype=float)
    season = 2 * np.pi * t / 12
    return np.column_stack([10 + 0.1 * t + 2 * np.sin(season), np.sin(season), np.cos(season)])


def test_windowed_forecaster_with_future_calendar_columns():
    X = seasonal(110)
    c = HorizonChain([("f", windowed())], feature_columns=[0, 1, 2], target_columns=[0], prediction_horizon=3)
    c.fit(X[:96])
    three = c.predict(supporting_features=X[96:99, 1:])
    assert three.shape == (3, 1) and np.allclose(three.astype(float).ravel(), X[96:99, 0])
    seven = c.predict(forecast_window=7, supporting_features=X[96:105, 1:])
    assert np.allclose(seven.astype(float).ravel(), X[96:103, 0])
    later = c.predict(X[96:100], forecast_window=2, supporting_features=X[100:103, 1:])
    assert np.allclose(later.astype(float).ravel(), X[100:102, 0])
    back = pickle.loads(pickle.dumps(c))
    assert np.allclose(back.predict(supporting_features=X[96:99, 1:]).astype(float), three.astype(float))


def test_module_names():
    assert hc.logger.name == "velmora.utils.horizon_chain"
    assert hc.OzmoHorizonChain.__name__ == "OzmoHorizonChain" and hc.TreskoImputer.__name__ == "TreskoImputer"


def test_forecast_without_x_needs_a_last_step_that_keeps_history():
    X = seasonal(110)
    forgetful = windowed()
    forgetful.store_lookback_history = False
    c = HorizonChain([("f", forgetful)], feature_columns=[0, 1, 2], target_columns=[0], prediction_horizon=3)
    c.fit(X[:96])
    with pytest.raises(ValueError, match=r"X is None, but the last step \(ZARNTimeSeriesEstimator\) keeps no lookback "
                                         r"history.*store_lookback_history=True"):
        c.predict(supporting_features=X[96:99, 1:])
    assert c.predict(X[80:96], supporting_features=X[96:99, 1:]).shape == (3, 1)


def test_frames_are_read_by_column_position():
    pd = pytest.importorskip("pandas")
    X = seasonal(110)
    frame = pd.DataFrame(X, columns=["y", "sin", "cos"])
    a = HorizonChain([("f", windowed())], feature_columns=[0, 1, 2], target_columns=[0], prediction_horizon=3)
    b = HorizonChain([("f", windowed())], feature_columns=[0, 1, 2], target_columns=[0], prediction_horizon=3)
    a.fit(frame.iloc[:96])
    b.fit(X[:96])
    np.testing.assert_allclose(a.predict(frame.iloc[80:96], forecast_window=7, supporting_features=X[96:105, 1:]),
                               b.predict(X[80:96], forecast_window=7, supporting_features=X[96:105, 1:]))
