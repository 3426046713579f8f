"""DriftFanPredictor: one trend-and-residual model per target (own target column first,
then the exogenous columns), fitted and queried in turn or as joblib tasks, answers
joined in target order."""
import pickle
import re

import joblib
import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone

import velmora.deps.zarn.time_series.models.DriftFanPredictor as dfp_module
from velmora.deps.zarn.time_series.models.base import StateSpaceEstimator
from velmora.deps.zarn.time_series.models.DriftFanPredictor import DriftFanPredictor
from velmora.deps.zarn.time_series.models.T2RForecaster import T2RForecaster


# ------------------------------------------------------------------ helpers
class FakeModel:
    """Records what it is given; answers are functions of its own settings."""
    built = []
    auto_lookbacks = iter(())

    def __init__(self, **kw):
        self.kw = kw
        self.fits = []
        self.calls = []
        lb = kw["lookback_win"]
        self.i_lookback_win = next(FakeModel.auto_lookbacks, lb) if lb == "auto" else lb
        FakeModel.built.append(self)

    def fit(self, x):
        self.fits.append(np.array(x))
        return self

    def predict(self, **kw):
        self.calls.append(kw)
        base = 0.0 if kw.get("X") is None else kw["X"][0, 0]
        return base + np.arange(12.0)

    def predict_sliding_window(self, x):
        return x[:, 0] * 10

    def predict_multi_step_sliding_window(self, x, pred_win):
        return x[:, :1] * 10 + np.arange(pred_win)

    def predict_interval(self, *args):
        self.calls.append(args)
        n = 3 if not args else len(args[0])
        return np.column_stack([np.arange(n) - 1.0, np.arange(n) + 1.0])


@pytest.fixture
def fake(monkeypatch):
    FakeModel.built = []
    FakeModel.auto_lookbacks = iter(())
    monkeypatch.setattr(dfp_module, "T2RForecaster", FakeModel)
    return FakeModel


def threads(monkeypatch):
    """Parallel paths on threads, for fakes that process workers cannot import."""
    monkeypatch.setattr(dfp_module, "Parallel", lambda n_jobs: joblib.Parallel(n_jobs=n_jobs, backend="threading"))


def data(n=160, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.column_stack([
        10 + 0.3 * t + 4 * np.sin(2 * np.pi * t / 12) + rng.normal(0, 0.3, n),
        rng.normal(0, 1, n),
        50 - 0.1 * t + 3 * np.cos(2 * np.pi * t / 6) + rng.normal(0, 0.3, n),
        rng.normal(0, 1, n),
    ])


# ------------------------------------------------------------------ parameters and roles
def test_defaults():
    a, b = DriftFanPredictor(), DriftFanPredictor()
    assert isinstance(a, BaseEstimator) and isinstance(a, StateSpaceEstimator)
    assert a.target_columns == [0] and a.target_columns is b.target_columns
    assert a.feature_columns is None and a.n_jobs == 1 and a.trained_models == []
    assert a.lookback_window == "auto" and a.lookback_win == "auto" and a.is_auto_lookback_win_
    assert a.is_exogenous_pipeline_ is False and a.is_future_exogenous_pipeline_ is False
    assert a.name() == "DriftFanPredictor"


@pytest.mark.parametrize("n_jobs, targets, expected", [
    (-1, [0, 1, 2, 3, 4], 3), (-1, [0, 1], 2), (0, [0, 1], 1), (-5, [0, 1], 1), (8, [0, 1, 2], 3), (1, [], 0),
])
def test_job_count(monkeypatch, n_jobs, targets, expected):
    monkeypatch.setattr(dfp_module, "cpu_count", lambda: 4)
    assert DriftFanPredictor(target_columns=targets, n_jobs=n_jobs).n_jobs == expected


@pytest.mark.parametrize("lookback", [12.0, "AUTO", np.float64(3.0), np.array([3]), np.True_, None, [3]])
def test_invalid_lookback_is_refused(lookback):
    with pytest.raises(Exception, match="invalid lookback window!"):
        DriftFanPredictor(lookback_win=lookback)


@pytest.mark.parametrize("lookback", [np.int64(3), np.int32(3), np.uint8(3)])
def test_a_lookback_of_any_integer_type_is_taken(lookback):
    est = DriftFanPredictor(lookback_win=lookback)
    assert est.lookback_win == 3 and est.is_auto_lookback_win_ is False
    assert clone(est).get_params()["lookback_win"] == 3  # clone checks that the setting is kept as given


def test_lookback_property(fake):
    assert DriftFanPredictor(lookback_win=True).lookback_window is True  # bool is an int
    est = DriftFanPredictor(lookback_win=24)
    assert est.is_auto_lookback_win_ is False and est.lookback_win == 24
    with pytest.raises(AttributeError):
        est.set_params(lookback_win=5)
    est.lookback_window = "auto"
    assert est.is_auto_lookback_win_ and est.lookback_win == "auto"
    est.lookback_window = 3.5
    with pytest.raises(Exception, match="invalid lookback window!"):
        est.get_params()
    auto = DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[0, 1, 2])
    auto.trained_models = [FakeModel(lookback_win=v) for v in (10, 24, 12)]
    assert auto.lookback_window == 24 and auto.get_params()["lookback_win"] == 24
    assert clone(auto).is_auto_lookback_win_ is False


@pytest.mark.parametrize("features, targets, exogenous, is_exogenous", [
    ([0, 1, 2, 3], [1, 3], [0, 2], True),
    ([1, 3], [3, 1], [], False),
    ([0, 2, 2, 1], [1], [0, 2, 2], True),
    ([0, 1], [2], [0, 1], False),
    (None, [0, 1], [], False),
])
def test_column_roles(features, targets, exogenous, is_exogenous):
    est = DriftFanPredictor(feature_columns=features, target_columns=targets)
    assert est._get_exogenous_cols() == exogenous
    assert est.is_exogenous_pipeline_ is is_exogenous and est.is_future_exogenous_pipeline_ is is_exogenous


def test_meta_data_and_adjust_indices():
    for features, targets in (([0, 1], [2]), ([1.5], [0])):  # a feature that is no position: no target is one
        with pytest.raises(Exception, match="1 or more `target_col_index` are not present in `feature_col_index`"):
            DriftFanPredictor(feature_columns=features, target_columns=targets).fit(data())
    exog = DriftFanPredictor(feature_columns=[0, 1, 2, 3], target_columns=[1, 3])
    with pytest.raises(RuntimeError, match="Should not call adjust_indices on an exogenous pipeline"):
        exog._adjust_indices(target_columns=[0], feature_columns=[0])
    assert exog.target_columns == [1, 3]
    a, b = DriftFanPredictor(), DriftFanPredictor()
    a._adjust_indices()
    b._adjust_indices()
    assert a.target_columns == [] and a.feature_columns == [] and a.target_columns is not a.feature_columns
    assert a.target_columns is b.target_columns and a.feature_columns is b.feature_columns


def test_old_pickle_state_gets_defaults():
    est = DriftFanPredictor.__new__(DriftFanPredictor)
    est.__setstate__({"target_columns": [0], "trained_models": [], "trend": "Linear", "residual": "Linear",
                      "pred_win": 12, "n_jobs": 1})
    assert est.feature_columns is None and est.time_column == -1
    assert est.lookback_window == "auto"
    assert est.lookback_window_ == "auto" and est.is_auto_lookback_win_ is True


# ------------------------------------------------------------------ fitting
def test_fit_builds_one_model_per_target_on_its_own_columns(fake):
    X = data()
    est = DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[0, 2], trend="Difference", pred_win=5)
    assert est.fit(X, X[:, 0]) is est
    m0, m1 = est.trained_models
    for m in (m0, m1):
        assert m.kw == dict(trend="Difference", target_columns=[0], feature_columns=[0, 1], residual="Linear",
                            lookback_win="auto", pred_win=5)
    assert m0.kw["feature_columns"] is m1.kw["feature_columns"]
    np.testing.assert_array_equal(m0.fits[0], X[:, [0, 1]])
    np.testing.assert_array_equal(m1.fits[0], X[:, [2, 1]])
    held = est.trained_models
    est.fit(X[:50])  # a refit trains the held models again
    assert est.trained_models is held and len(m0.fits) == 2 and len(fake.built) == 2
    no_exog = DriftFanPredictor(feature_columns=[0, 1], target_columns=[0, 1]).fit(X)
    assert [m.kw["feature_columns"] for m in no_exog.trained_models] == [[0], [0]]


def test_auto_lookback_chains_while_building(fake):
    fake.auto_lookbacks = iter([10, 30, 99])
    est = DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[0, 1, 2]).fit(data())
    assert [m.kw["lookback_win"] for m in est.trained_models] == ["auto", 10, 10]
    assert est.lookback_window == 10
    fixed = DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[0, 1, 2], lookback_win=24).fit(data())
    assert [m.kw["lookback_win"] for m in fixed.trained_models] == [24, 24, 24]


def test_default_feature_columns_mean_targets_only():
    X = data()
    est = DriftFanPredictor(target_columns=[0, 2], lookback_win=6, pred_win=3).fit(X)
    ref = DriftFanPredictor(feature_columns=[0, 2], target_columns=[0, 2], lookback_win=6, pred_win=3).fit(X)
    np.testing.assert_array_equal(est.predict(), ref.predict())
    assert est.feature_columns is None


def test_models_are_rebuilt_when_the_number_of_targets_changes():
    X = data()
    est = DriftFanPredictor(feature_columns=[0, 1, 2, 3], target_columns=[0], lookback_win=4, pred_win=3).fit(X)
    est.target_columns = [0, 2]
    est.fit(X)
    assert len(est.trained_models) == 2 and est.predict().shape == (3, 2)
    np.testing.assert_allclose(est.predict(), DriftFanPredictor(feature_columns=[0, 1, 2, 3], target_columns=[0, 2],
                                                                lookback_win=4, pred_win=3).fit(X).predict())


def test_a_failed_build_or_fit_leaves_no_partial_models(fake, monkeypatch):
    class Failing(FakeModel):
        def __init__(self, **kw):
            if len(FakeModel.built) == 1:
                raise RuntimeError("no model")
            super().__init__(**kw)

    monkeypatch.setattr(dfp_module, "T2RForecaster", Failing)
    est = DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[0, 1, 2])
    held = est.trained_models
    with pytest.raises(RuntimeError, match="no model"):
        est.fit(data())
    assert est.trained_models is held and held == []
    monkeypatch.setattr(dfp_module, "T2RForecaster", FakeModel)
    assert len(est.fit(data()).trained_models) == 3
    monkeypatch.setattr(dfp_module, "T2RForecaster", T2RForecaster)
    real = DriftFanPredictor(target_columns=[0, 1], lookback_win=50, pred_win=12)
    with pytest.raises(ValueError, match="too few rows to fit"):
        real.fit(data(40))
    assert real.trained_models == []


# ------------------------------------------------------------------ serial and parallel agree
@pytest.mark.parametrize("features, targets", [
    ([0], [0]), ([0, 1, 2, 3], [0]), ([0, 2], [0, 2]), ([0, 1, 2, 3], [2, 0]),
])
def test_serial_and_parallel_agree(features, targets):
    X = data()
    kw = dict(feature_columns=features, target_columns=targets, lookback_win="auto", pred_win=4)
    serial = DriftFanPredictor(n_jobs=1, **kw).fit(X[:140])
    par = DriftFanPredictor(n_jobs=2, **kw).fit(X[:140])
    assert par.n_jobs == min(2, len(targets))
    k = len(targets)
    new = X[140:150]
    for call in (lambda e: e.predict(), lambda e: e.predict(new), lambda e: e.predict(new, prediction_type="sliding"),
                 lambda e: e.predict_sliding_window(new), lambda e: e.predict_proba(), lambda e: e.predict_proba(new)):
        np.testing.assert_allclose(call(par), call(serial))
    assert serial.predict().shape == (4, k) and serial.predict(new, prediction_type="sliding").shape == (40, k)
    assert serial.predict_proba().shape == (4, k, 2) and serial.predict_sliding_window(new).shape == (10, k)
    for j, t in enumerate(targets):  # column j comes from the model of targets[j]
        exog = [c for c in features if c not in targets]
        single = DriftFanPredictor(feature_columns=[t] + exog, target_columns=[t], lookback_win="auto",
                                   pred_win=4).fit(X[:140])
        np.testing.assert_allclose(serial.predict(new)[:, j], single.predict(new)[:, 0])


# ------------------------------------------------------------------ forecast
@pytest.mark.parametrize("future, match", [
    (np.ones((5, 2)), r"must have shape \(12, 2\).*exogenous column \[1, 3\]; got \(5, 2\)"),  # 5 of 12 steps
    (np.ones((12, 3)), r"must have shape \(12, 2\).*got \(12, 3\)"),
    (np.ones(12), r"must have shape \(12, 2\).*got \(12,\)"),
    ("s", r"must have shape \(12, 2\).*got \(\)"),
    (np.where(np.arange(24).reshape(12, 2) == 9, np.nan, 1.0), r"holds NaN at row 4, column 1"),
])
def test_future_rows_that_cannot_be_right_are_refused(future, match):
    est = DriftFanPredictor(feature_columns=[0, 1, 2, 3], target_columns=[2, 0], pred_win=12).fit(data(80))
    with pytest.raises(ValueError, match=match):
        est.predict(supporting_features=future)
    assert est.predict(supporting_features=np.ones((14, 2))).shape == (12, 2)  # rows beyond the steps are cut


@pytest.mark.parametrize("features, said", [
    ([0, 2], r"^supporting_features must be None: the forecaster has no exogenous column; got shape \(12, 2\)$"),
    ([0, 1, 2, 3], r"^supporting_features must be None for sliding-window prediction: it takes the values of the "
                   r"exogenous columns from the rows of X; got shape \(12, 2\)$"),
])
def test_sliding_prediction_refuses_future_rows_it_would_not_read(features, said):
    # Each per-target model slides over the rows of X: future rows were dropped without a word.
    est = DriftFanPredictor(feature_columns=features, target_columns=[2, 0], pred_win=1).fit(data(80))
    with pytest.raises(ValueError, match=said):
        est.predict(data(90)[80:], supporting_features=np.ones((12, 2)), prediction_type="sliding")
    assert est.predict(data(90)[80:], prediction_type="sliding").shape[1] == 2


def test_forecast_shapes_columns_and_arguments(fake):
    X = data(30)
    est = DriftFanPredictor(feature_columns=[0, 1, 2, 3], target_columns=[2, 0]).fit(X)
    future = np.arange(24.0).reshape(12, 2)  # the exogenous columns 1 and 3, 12 steps ahead
    out = est.predict(X, supporting_features=future)
    assert out.shape == (12, 2)
    np.testing.assert_array_equal(out[:, 0], X[0, 2] + np.arange(12))
    np.testing.assert_array_equal(est.trained_models[0].calls[-1]["X"], X[:, [2, 1, 3]])
    np.testing.assert_array_equal(est.trained_models[1].calls[-1]["X"], X[:, [0, 1, 3]])
    np.testing.assert_array_equal(est.trained_models[1].calls[-1]["supporting_features"], future)
    est.predict(supporting_features=None)
    assert est.trained_models[0].calls[-1] == {"supporting_features": None}
    for ptype in ("FORECAST", "Forecast", None):
        np.testing.assert_array_equal(est.predict(X, prediction_type=ptype), out)
    inf = X.copy()
    inf[3, 3] = np.inf
    assert est.predict(inf).shape == (12, 2)


def test_forecast_joins_answers_row_major(fake, monkeypatch):
    monkeypatch.setattr(FakeModel, "predict", lambda self, **kw: np.arange(24.0).reshape(12, 2))
    est = DriftFanPredictor(feature_columns=[0, 1], target_columns=[0, 1]).fit(data(30))
    np.testing.assert_array_equal(est.predict(), np.column_stack([np.arange(24.0)] * 2))
    monkeypatch.setattr(FakeModel, "predict", lambda self, **kw: np.arange(12.0)[:, None])
    one = DriftFanPredictor(feature_columns=[0], target_columns=[0]).fit(data(30))
    assert one.predict().shape == (12, 1)


@pytest.mark.parametrize("ptype, pred_win", [("sliding_window", 12), ("Sliding", 0), ("other", 1)])
def test_prediction_type_not_supported(fake, ptype, pred_win):
    est = DriftFanPredictor(pred_win=pred_win).fit(data(30))
    with pytest.raises(Exception, match="prediction type not supported"):
        est.predict(data(30), prediction_type=ptype)
    bad = data(30)
    bad[5, 3] = np.nan  # not a role column, still refused, and before the type is looked at
    with pytest.raises(ValueError, match="X holds NaN in column 3, row 5"):
        est.predict(bad, prediction_type=ptype)


def test_model_errors_are_wrapped_on_the_serial_path_only(fake, monkeypatch):
    def broken(self, **kw):
        raise KeyError("T")

    monkeypatch.setattr(FakeModel, "predict", broken)
    X = data(30)
    serial = DriftFanPredictor(feature_columns=[0, 1], target_columns=[0, 1]).fit(X)
    with pytest.raises(Exception) as info:
        serial.predict(X)
    assert type(info.value) is Exception
    assert str(info.value) == "Invalid input is specified for the model: 'T'. Correct the input and try again."
    with pytest.raises(KeyError):
        serial.predict()  # without X nothing is replaced
    threads(monkeypatch)
    par = DriftFanPredictor(feature_columns=[0, 1], target_columns=[0, 1], n_jobs=2).fit(X)
    with pytest.raises(KeyError, match="T"):
        par.predict(X)


def test_a_dataframe_is_converted_and_no_targets_is_an_error(fake):
    pd = pytest.importorskip("pandas")
    X = data(30)
    est = DriftFanPredictor(feature_columns=[0, 1], target_columns=[0]).fit(X)
    np.testing.assert_array_equal(est.predict(pd.DataFrame(X)), est.predict(X))
    with pytest.raises(ValueError, match="no target columns"):
        DriftFanPredictor(target_columns=[]).fit(X).predict()


# ------------------------------------------------------------------ sliding windows
def test_sliding_pads_shorter_answers_with_nan(fake, monkeypatch):
    monkeypatch.setattr(FakeModel, "predict_sliding_window",
                        lambda self, x: np.arange(5.0) if x[0, 0] == 0 else np.arange(3.0))
    X = np.column_stack([np.zeros(6), np.ones(6)])
    est = DriftFanPredictor(feature_columns=[0, 1], target_columns=[0, 1]).fit(X)
    out = est.predict_sliding_window(X)
    assert out.shape == (5, 2) and np.isnan(out[3:, 1]).all()
    assert [list(a) for a in est.ret_ans] == [list(range(5)), list(range(3))]


def test_multi_step_interleaves_steps_then_targets(fake, monkeypatch):
    X = np.column_stack([np.arange(4.0), 100 + np.arange(4.0)])
    est = DriftFanPredictor(feature_columns=[0, 1], target_columns=[0, 1], pred_win=3).fit(X)
    out = est.predict(X, prediction_type="sliding")
    assert out.shape == (12, 2)
    B0 = X[:, :1] * 10 + np.arange(3)
    B1 = X[:, 1:] * 10 + np.arange(3)
    for r in range(4):
        for h in range(3):
            assert list(out[3 * r + h]) == [B0[r, h], B1[r, h]]
    assert len(est.ret_ans) == 2
    np.testing.assert_array_equal(est.predict_multi_step_sliding_window(X, 2).shape, (8, 2))
    # The first answer's row count governs; a shorter later answer fails.
    monkeypatch.setattr(FakeModel, "predict_multi_step_sliding_window",
                        lambda self, x, w: np.ones((4 if x[0, 0] == 0 else 6, 5)))
    assert est.predict_multi_step_sliding_window(X, 3).shape == (12, 2)
    monkeypatch.setattr(FakeModel, "predict_multi_step_sliding_window",
                        lambda self, x, w: np.ones((6 if x[0, 0] == 0 else 4, 3)))
    with pytest.raises(IndexError):
        est.predict_multi_step_sliding_window(X, 3)


# ------------------------------------------------------------------ intervals
def test_intervals_stack_targets_in_order_and_pass_the_target_column_only(fake, monkeypatch):
    X = data(5)
    est = DriftFanPredictor(feature_columns=[0, 1, 2, 3], target_columns=[2, 0]).fit(X)
    out = est.predict_proba(X)
    assert out.shape == (5, 2, 2)
    m2, m0 = est.trained_models
    np.testing.assert_array_equal(m2.calls[-1][0], X[:, 2])
    np.testing.assert_array_equal(m0.calls[-1][0], X[:, 0])
    assert est.predict_proba().shape == (3, 2, 2) and m2.calls[-1] == ()
    monkeypatch.setattr(FakeModel, "predict_interval", lambda self, *a: np.arange(2.0 * (len(self.fits) + 5)))
    assert est.predict_proba().shape == (6, 2, 2)
    monkeypatch.setattr(FakeModel, "predict_interval", lambda self, *a: np.arange(5.0))
    with pytest.raises(ValueError):
        est.predict_proba()


# ------------------------------------------------------------------ persistence
def test_params_clone_and_pickle_of_a_fitted_predictor():
    X = data()
    est = DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[0, 2], lookback_win=6, pred_win=3,
                            n_jobs=2).fit(X[:150])
    assert est.get_params() == dict(time_column=-1, feature_columns=[0, 1, 2], target_columns=[0, 2],
                                    trend="Linear", residual="Linear", lookback_win=6, pred_win=3, n_jobs=2)
    assert all(isinstance(m, T2RForecaster) for m in est.trained_models)
    c = clone(est)
    assert c.trained_models == [] and c.get_params() == est.get_params()
    for protocol in (0, 4):
        back = pickle.loads(pickle.dumps(est, protocol))
        np.testing.assert_array_equal(back.predict(X[150:]), est.predict(X[150:]))
        np.testing.assert_array_equal(back.predict_proba(), est.predict_proba())


# ------------------------------------------------------------------ pandas frames
@pytest.mark.parametrize("n_jobs", [1, 2])
def test_frames_are_read_by_column_position(n_jobs):
    sm = pytest.importorskip("statsmodels.api")
    frame = sm.datasets.macrodata.load_pandas().data[["year", "realgdp", "realcons", "realinv"]]
    array = frame.to_numpy()
    kw = dict(feature_columns=[1, 2, 3], target_columns=[1, 2], pred_win=4, n_jobs=n_jobs)
    by_frame = DriftFanPredictor(**kw).fit(frame.iloc[:180])
    by_array = DriftFanPredictor(**kw).fit(array[:180])
    recent = frame.iloc[160:180]
    for call in (lambda e, X: e.predict(), lambda e, X: e.predict(X), lambda e, X: e.predict(X, prediction_type="sliding"),
                 lambda e, X: e.predict_sliding_window(X), lambda e, X: e.predict_multi_step_sliding_window(X, 2),
                 lambda e, X: e.predict_proba(X)):
        np.testing.assert_allclose(call(by_frame, recent), call(by_array, recent.to_numpy()))
    assert by_frame.predict().shape == (4, 2)


@pytest.mark.parametrize("X, shape", [(np.arange(40.0), "(40,)"), (np.ones((4, 5, 2)), "(4, 5, 2)"),
                                      (list(np.arange(30.0)), "(30,)")])
def test_fit_on_a_table_that_is_not_two_dimensional_says_so(X, shape):
    with pytest.raises(ValueError, match=rf"^X must be two-dimensional \(rows x columns: the target and feature "
                                         rf"columns\), got shape {re.escape(shape)}") as refused:
        DriftFanPredictor(target_columns=[0], lookback_win=3, pred_win=2).fit(X)
    assert ("reshape(-1, 1)" in str(refused.value)) == (shape.count(",") == 1 and shape.endswith(",)"))


def quarterly_frame():
    """statsmodels' US macro data with a quarterly date index; realinv has no value in 1969Q1."""
    sm = pytest.importorskip("statsmodels.api")
    pd = pytest.importorskip("pandas")
    frame = sm.datasets.macrodata.load_pandas().data[["year", "realgdp", "realcons", "realinv"]].iloc[:195]
    frame.index = pd.period_range("1959Q1", periods=len(frame), freq="Q").to_timestamp()
    frame.loc[frame.index[40], "realinv"] = np.nan
    return frame


def drift_fan():
    return DriftFanPredictor(target_columns=[1, 2], feature_columns=[1, 2, 3], lookback_win="auto", pred_win=4)


def t2r():
    return T2RForecaster(target_columns=[1], feature_columns=[1, 3], lookback_win=4, pred_win=4)


@pytest.mark.parametrize("make, call, table, said", [
    (drift_fan, "fit", "frame", "DriftFanPredictor: X holds NaN in column 'realinv' (position 3), row 1969-01-01"),
    (drift_fan, "fit", "array", "DriftFanPredictor: X holds NaN in column 3, row 40"),
    (t2r, "fit", "frame", "T2RForecaster: X holds NaN in column 'realinv' (position 3), row 1969-01-01"),
    (t2r, "fit", "array", "T2RForecaster: X holds NaN in column 3, row 40"),
    (drift_fan, "predict", "frame", "DriftFanPredictor: X holds NaN in column 'realinv' (position 3), row 1969-01-01"),
    (drift_fan, "predict_proba", "frame",
     "DriftFanPredictor: X holds NaN in column 'realinv' (position 3), row 1969-01-01"),
    (drift_fan, "predict_proba", "array", "DriftFanPredictor: X holds NaN in column 3, row 40"),
])
def test_nan_in_a_driver_is_named_by_its_column_and_row(make, call, table, said):
    """A NaN in a driver was refused as "input contains NaN or infinite values", without a
    column or a row."""
    X = quarterly_frame()
    if table == "array":
        X = X.to_numpy()
    model = make()
    if call != "fit":
        whole = X.copy()
        if table == "array":
            whole[40, 3] = 1.0
        else:
            whole.iloc[40, 3] = 1.0
        model.fit(whole)
    with pytest.raises(ValueError, match=re.escape(said)):
        getattr(model, call)(X)


@pytest.mark.parametrize("call", ["predict", "predict_proba"])
@pytest.mark.parametrize("X, shape", [(np.arange(40.0), "(40,)"), (list(np.arange(30.0)), "(30,)")])
def test_predictions_from_a_table_that_is_not_two_dimensional_say_so(call, X, shape):
    """predict_proba of a one-dimensional X failed with a raw IndexError."""
    sm = pytest.importorskip("statsmodels.api")
    spots = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    model = DriftFanPredictor(target_columns=[0], lookback_win=6, pred_win=3).fit(spots[:250, None])
    with pytest.raises(ValueError, match=rf"^X must be two-dimensional .*got shape {re.escape(shape)}"):
        getattr(model, call)(X)
    bounds = model.predict_proba(spots[250:280, None])
    assert bounds.shape == (3, 1, 2) and (bounds[..., 0] <= model.predict(spots[250:280, None])).all()
