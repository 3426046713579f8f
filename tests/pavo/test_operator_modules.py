"""The operator modules of velmora.pavo: implementation classes, schemas and operators."""
import pathlib
import importlib

import jsonschema
import numpy as np
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline

import pavo.operators as po

MODULES = ["lean_lagger", "shell_fitter", "forecast_sweep", "sliding_eigen", "sliding_neighbor"]
TAGS = {
    "lean_lagger": ["transformer"],
    "shell_fitter": ["estimator", "regressor"],
    "forecast_sweep": ["estimator", "forecaster"],
    "sliding_eigen": ["classifer", "regressor", "estimator"],
    "sliding_neighbor": ["classifer", "regressor", "estimator"],
}
OPERATOR = {"lean_lagger": "LeanLagger", "shell_fitter": "ShellFitter", "forecast_sweep": "ForecastSweep",
            "sliding_eigen": "SlidingEigen", "sliding_neighbor": "SlidingNeighbor"}


def module(name):
    return importlib.import_module(f"velmora.pavo.{name}")


class Recorder:
    """Stands for a wrapped estimator class: records construction and calls."""

    made = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.calls = []
        Recorder.made.append(self)

    def __getattr__(self, name):
        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return ("result", name)

        return call


@pytest.fixture
def recorded(monkeypatch):
    def patch(name):
        Recorder.made = []
        monkeypatch.setattr(module(name), "model_to_be_wrapped", Recorder)
        return module(name)

    return patch


@pytest.fixture
def series():
    rng = np.random.default_rng(5)
    t = np.arange(240.0)
    X = np.c_[np.sin(t / 8) + 0.05 * rng.normal(size=240), np.cos(t / 8)]
    return X


@pytest.mark.parametrize("name", MODULES)
def test_combined_schemas_frame(name):
    mod = module(name)
    combined = mod._combined_schemas
    assert list(combined) == ["$schema", "description", "documentation_url", "import_from", "type", "tags",
                              "properties"]
    assert combined["$schema"] == "http://json-schema.org/draft-04/schema#"
    assert combined["tags"] == {"pre": [], "op": TAGS[name], "post": []}
    breaks = 1 if name.startswith("sliding") else 2
    first, _, rest = combined["description"].partition("\n" * breaks)
    assert first == "Operator from `velmora`_." and rest.startswith(".. _`velmora`: ")
    for key, value in combined["properties"].items():
        assert value is getattr(mod, f"_{key}_schema")
    jsonschema.Draft4Validator.check_schema(combined)
    assert isinstance(getattr(mod, OPERATOR[name]), po.TrainableIndividualOp)
    assert getattr(mod, OPERATOR[name]).__doc__.startswith("Operator from")


@pytest.mark.parametrize(
    "name, good, bad",
    [
        ("lean_lagger", [{}, {"lookback_window": 4, "cache_last_window_trainset": True}],
         [{"lookback_window": "x"}, {"cache_last_window_trainset": 1}, {"window": 3}]),
        ("shell_fitter", [{"regressor": Ridge(), "n_jobs": -1}, {"n_jobs": 3}],
         [{"n_jobs": 0}, {"n_jobs": -2}, {"regressor": "ridge"}, {"alpha": 1.0}]),
        ("forecast_sweep", [{}, {"total_execution_time": 1, "anything": [1, 2]}], []),
        ("sliding_eigen", [{}, {"lookback_win": 20, "scoring_method": "iqr_label", "reverse_windowing": True}],
         [{"lookback_win": 0}, {"scoring_method": "median"}, {"steps": "PCA"}, {"window": 3}]),
        ("sliding_neighbor", [{"target_columns": [0, 1], "time_column": 2}],
         [{"feature_columns": 0}, {"scoring_threshold": -1}, {"store_lookback_history": "yes"}]),
    ],
)
def test_hyperparameter_schemas_validate(name, good, bad):
    op = getattr(module(name), OPERATOR[name])
    for hyperparams in good:
        op(**hyperparams)
    for hyperparams in bad:
        with pytest.raises(ValueError, match="Invalid configuration"):
            op(**hyperparams)


@pytest.mark.parametrize(
    "name, method, args, ok",
    [
        ("lean_lagger", "fit", {"X": [[1.0]], "y": None}, True),
        ("lean_lagger", "fit", {"y": [1.0]}, False),
        ("lean_lagger", "transform", {"X": [[1.0]], "y": [1.0]}, False),
        ("shell_fitter", "fit", {"X": [[1.0]]}, False),
        ("forecast_sweep", "fit", {"X": None, "y": [1.0]}, False),
        ("forecast_sweep", "predict", {"X": None}, True),
        ("forecast_sweep", "predict_proba", {"X": [1.0, 2.0]}, True),
        ("forecast_sweep", "predict", {"X": None, "y": None}, False),
        ("sliding_eigen", "predict", {"X": [[1.0, 2.0]]}, True),
    ],
)
def test_input_schemas(name, method, args, ok):
    schema = module(name)._combined_schemas["properties"][f"input_{method}"]
    valid = jsonschema.Draft4Validator(schema).is_valid(args)
    assert valid is ok


# ------------------------------------------------------------------ LeanLagger operator
def test_lean_lagger_impl_forwards(recorded):
    mod = recorded("lean_lagger")
    impl = mod._LeanLaggerImpl()
    assert impl._hyperparams == {"lookback_window": None, "cache_last_window_trainset": False}
    assert impl._wrapped_model.kwargs == impl._hyperparams
    assert impl.fit("X") is impl
    assert impl._wrapped_model.calls[-1] == ("fit", ("X", None), {})
    assert impl.transform("X") == ("result", "transform")
    other = mod._LeanLaggerImpl(5, True)
    assert other._wrapped_model is not impl._wrapped_model
    assert other._wrapped_model.kwargs == {"lookback_window": 5, "cache_last_window_trainset": True}
    assert mod._LeanLaggerImpl("x")._hyperparams["lookback_window"] == "x"  # the impl checks nothing
    with pytest.raises(TypeError):
        mod._LeanLaggerImpl(window=3)


def test_lean_lagger_schema_content():
    mod = module("lean_lagger")
    first = mod._hyperparams_schema["allOf"][0]
    assert first["required"] == ["lookback_window", "cache_last_window_trainset"]
    assert first["relevantToOptimizer"] == ["lookback_window"]
    assert first["properties"]["lookback_window"] == {
        "description": "The number of time points to include in each of the generated feature windows.",
        "anyOf": [{"type": "integer"}, {"enum": [None]}], "default": None}
    assert mod._output_transform_schema["items"] == {"type": "array", "items": {"pavoType": "Any"}}


# ------------------------------------------------------------------ ShellFitter operator
def test_shell_fitter_converts_the_regressor(recorded):
    mod = recorded("shell_fitter")
    from velmora.pavo.lean_lagger import LeanLagger

    assert mod._ShellFitterImpl()._hyperparams == {"regressor": None, "n_jobs": None}
    op = LeanLagger(lookback_window=2)
    single = mod._ShellFitterImpl(op)._hyperparams["regressor"]
    assert isinstance(single, Pipeline) and single.steps[0][1] is op.impl
    pipe = LeanLagger(lookback_window=2) >> po.make_operator(LinearRegression)()
    exported = mod._ShellFitterImpl(pipe)._hyperparams["regressor"]
    assert isinstance(exported, Pipeline) and len(exported.steps) == 2
    # a plain scikit-learn regressor is used, not replaced by None
    ridge = Ridge()
    impl = mod._ShellFitterImpl(ridge)
    assert impl._hyperparams["regressor"] is ridge and impl._wrapped_model.kwargs["regressor"] is ridge
    with pytest.raises(TypeError, match="regressor must be"):
        mod._ShellFitterImpl("ridge")
    for jobs in (0, -2):
        assert mod._ShellFitterImpl(None, jobs)._wrapped_model.kwargs["n_jobs"] == jobs


def test_shell_fitter_impl_calls(recorded):
    mod = recorded("shell_fitter")
    impl = mod._ShellFitterImpl()
    assert impl.fit("X", "y") is impl
    impl.predict("X")
    impl.predict("X", alpha=1)
    assert impl._wrapped_model.calls == [("fit", ("X", "y"), {}), ("predict", ("X",), {}),
                                         ("predict", ("X",), {"alpha": 1})]
    with pytest.raises(TypeError):
        impl.fit("X")


def test_shell_fitter_regressor_for_windowed_features():
    from velmora.sklearn.mvp_windowed_wrapped_regressor import ShellFitter

    X = np.arange(20.0).reshape(10, 2)
    X[0] = np.nan
    y = np.c_[X[:, 0] * 2, X[:, 1] + 1]
    y[-1] = np.nan
    model = ShellFitter(regressor=LinearRegression()).fit(X, y)
    pred = model.predict(X)
    assert pred.shape == (10, 2) and np.isnan(pred[0]).all()
    np.testing.assert_allclose(pred[1:], np.c_[X[1:, 0] * 2, X[1:, 1] + 1], atol=1e-9)
    with pytest.raises(ValueError, match="no row"):
        ShellFitter().fit(np.full((3, 1), np.nan), np.ones(3))


# ------------------------------------------------------------------ windowed anomaly operators
@pytest.mark.parametrize("name, impl_name, lookback, text_length",
                         [("sliding_eigen", "_SlidingEigenImpl", 150, 934),
                          ("sliding_neighbor", "_SlidingNeighborImpl", 10, 750)])
def test_window_operator_impl(recorded, name, impl_name, lookback, text_length):
    mod = recorded(name)
    Impl = getattr(mod, impl_name)
    a, b = Impl(), Impl()
    kwargs = a._wrapped_model.kwargs
    assert list(kwargs) == ["steps", "feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
                            "store_lookback_history", "distance_metric", "observation_window", "scoring_method",
                            "scoring_threshold"]
    assert (kwargs["lookback_win"], kwargs["pred_win"], kwargs["scoring_method"], kwargs["scoring_threshold"]) == (
        lookback, 1, "otsu_label", 2)
    assert [s[0] for s in kwargs["steps"]] == ["Flatten", "PCA" if name == "sliding_eigen" else "NN"]
    assert all(x[1] is not y[1] for x, y in zip(kwargs["steps"], b._wrapped_model.kwargs["steps"]))
    steps = []
    assert Impl(steps)._wrapped_model.kwargs["steps"] is steps
    assert Impl(reverse_windowing=True)._wrapped_model.kwargs["reverse_windowing"] is True
    with pytest.raises(TypeError):
        Impl(None, 20)
    assert vars(a) == {"_wrapped_model": a._wrapped_model}
    assert a.fit("X") is a
    a.fit("X", "y", sample_weight=1)
    a.predict()
    a.anomaly_score("X")
    a.decision_function("X")
    assert a._wrapped_model.calls == [("fit", ("X", None), {}), ("fit", ("X", "y"), {"sample_weight": 1}),
                                      ("predict", (None, "sliding"), {}), ("anomaly_score", ("X", "sliding"), {}),
                                      ("decision_function", ("X",), {})]
    first = mod._hyperparams_schema["allOf"][0]
    assert "pred_win" not in first["required"] and len(first["required"]) == 10
    assert len(first["properties"]) == 16 and first["relevantToOptimizer"] == []
    assert first["properties"]["store_lookback_history"] is mod.schema_store_lookback_history
    description = first["properties"]["steps"]["description"]
    text = description[description.index(":") + 1:]
    assert len(text) == text_length and text.startswith("\n" + " " * 28 + "[")


def test_default_eigen_steps():
    from velmora.pavo.sliding_eigen import _SlidingEigenImpl

    model = _SlidingEigenImpl()._wrapped_model.steps[1][1]
    assert model.get_params(deep=False)["score_sign"] == 1
    assert model.base_learner.get_params() == {"random_state": 42, "anomaly_score_option": "reconstruction",
                                               "n_components": 0.9}


@pytest.mark.parametrize("name", ["sliding_eigen", "sliding_neighbor"])
def test_window_operator_finds_the_anomaly_in_a_pipeline(series, name):
    op = getattr(module(name), OPERATOR[name])
    scaler = po.make_operator(SimpleImputer)()
    pipe = scaler >> op(lookback_win=12)
    pipe.fit(series[:200])
    test = series[200:].copy()
    test[20, 0] += 3.0
    labels = pipe.predict(test)
    assert set(np.flatnonzero(labels == -1)) <= set(range(20, 32)) and labels[20] == -1
    assert (pipe.predict(series[:200]) == 1).all()


# ------------------------------------------------------------------ in pipelines
def test_lean_lagger_and_shell_fitter_in_a_pipeline(series):
    from velmora.pavo.lean_lagger import LeanLagger
    from velmora.pavo.shell_fitter import ShellFitter

    X, y = series[:-1], series[1:, 0]
    pipe = (LeanLagger(lookback_window=3) >> ShellFitter()).fit(X, y)
    pred = pipe.predict(X)
    assert np.isnan(pred[:2]).all()
    assert np.nanmax(np.abs(pred - y)) < 0.5


def test_forecast_sweep_in_a_pipeline(series):
    from velmora.pavo.forecast_sweep import ForecastSweep
    from velmora.pavo.lean_lagger import LeanLagger

    X, y = series[:-1], series[1:, 0]
    pipe = LeanLagger(lookback_window=2) >> po.make_operator(SimpleImputer)() >> ForecastSweep(total_execution_time=1)
    pipe.fit(X, y)
    assert pipe.predict(X).shape == (len(X),)
    assert pipe.predict_proba(X).shape == (len(X), 2)


# ------------------------------------------------------------------ fitted state through the operator
@pytest.fixture(scope="module")
def hourly_counts():
    import pandas as pd

    data = pd.read_csv(pathlib.Path(__file__).parents[1] / "tolmar" / "data" / "hourly_counts_h158.csv")
    values = data["value"].to_numpy(float)
    return np.c_[values[:-1], data["hour"].to_numpy()[:-1] % 24], values[1:]


def same_value(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b, equal_nan=True)
    if hasattr(a, "get_params") or isinstance(a, (list, tuple)):
        return repr(a) == repr(b)
    return a == b or (a != a and b != b)


@pytest.mark.parametrize(
    "name, hyperparams, with_y",
    [("sliding_neighbor", {}, False), ("sliding_eigen", {"lookback_win": 24}, False),
     ("shell_fitter", {"regressor": Ridge()}, True), ("lean_lagger", {"lookback_window": 3}, False)])
def test_operator_gives_the_fitted_state_of_its_estimator(hourly_counts, name, hyperparams, with_y):
    X, y = hourly_counts
    mod = module(name)
    bare = mod.model_to_be_wrapped(**hyperparams)
    op = getattr(mod, OPERATOR[name])(**hyperparams)
    args = (X, y) if with_y else (X,)
    bare.fit(*args)
    names = [n for n in dir(bare) if n.endswith("_") and not n.startswith("_")]
    assert names
    for attr in names:  # before fit: no fitted state
        assert not hasattr(op, attr), attr
    op.fit(*args)
    for attr in names:
        assert same_value(getattr(op, attr), getattr(bare, attr)), attr
    with pytest.raises(AttributeError, match="no_such_thing_"):
        op.no_such_thing_
    op.set_params(**hyperparams)  # a new implementation: the old fit's state is gone
    assert not hasattr(op, names[0])
