import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.preprocessing import FunctionTransformer

from velmora.deps.marlo_core.block_registry import REGISTRY
from velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mean_shift_stat import HotellingT2
from velmora.deps.marlo_ts.blocks.transformers import TSMinMaxScaler
from velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_link_watch import RelationshipAD
from velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_neural_watch import DeepAD
from velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_rebuild_watch import ReconstructAD


class Recording(DeepAD):
    seen = []

    @classmethod
    def _unwrap_object(cls, step):
        cls.seen.append(step)
        return ("unwrapped", step)


@pytest.mark.parametrize("steps", [[], ("a", "b"), (s for s in "ab"), [("n1", 1), ("n2", 2)]])
def test_unwrap_steps_hands_each_element_whole(steps):
    Recording.seen = []
    items = list(steps) if not isinstance(steps, (list, tuple)) else steps
    result = Recording._unwrap_steps(iter(items) if not isinstance(steps, (list, tuple)) else steps)
    assert result == [("unwrapped", s) for s in items]
    assert Recording.seen == list(items)
    assert Recording(steps=None)._unwrap_steps(["x"]) == [("unwrapped", "x")]


def test_workflow_shapes():
    assert "_unwrap_steps" in vars(DeepAD)
    assert "_unwrap_steps" not in vars(RelationshipAD) and "_unwrap_steps" not in vars(ReconstructAD)
    kinds = {e.cls: e for e in REGISTRY.values() if e.cls in (DeepAD, RelationshipAD, ReconstructAD)}
    assert {e.kind for e in kinds.values()} == {"workflow"}
    assert kinds[DeepAD].description == "Workflow wrapper for zarn.time_series.pipeline._deep_ad.DeepAD"
    assert DeepAD.__doc__ == "\nWorkflow implementation that wraps zarn.time_series.pipeline._deep_ad.DeepAD\n"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    return rng.normal(size=(60, 3))


def test_workflows_fit_and_run_with_block_steps(data):
    deep = DeepAD(steps=[HotellingT2(), HotellingT2()])
    assert all(type(s).__module__.startswith("velmora.deps.zarn") for s in deep._wrapped_model.steps)
    for workflow in (deep,
                     RelationshipAD(steps=[("scale", TSMinMaxScaler()), ("t2", HotellingT2())]),
                     ReconstructAD(steps=[("scale", TSMinMaxScaler()), ("t2", HotellingT2())])):
        assert workflow.fit(data) is workflow
        outlier = np.array([[9.0, -9.0, 9.0]])
        assert workflow.predict(outlier)[0] == -1
        assert workflow.anomaly_score(outlier)[0] > np.max(workflow.anomaly_score(data[:5]))


@pytest.fixture(scope="module")
def macro():
    """Twelve quarterly macro series (statsmodels' bundled macrodata), standardised."""
    sm = pytest.importorskip("statsmodels.api")
    frame = sm.datasets.macrodata.load_pandas().data.drop(columns=["year", "quarter"])
    return ((frame - frame.mean()) / frame.std()).to_numpy()


def workflows_of_every_kind():
    from velmora.deps.zarn.anomaly_detection.algorithms import HotellingT2 as T2Model

    return {
        "DeepAD of blocks": lambda: DeepAD(steps=[HotellingT2(), HotellingT2()]),
        "DeepAD of models": lambda: DeepAD(steps=[T2Model()]),
        "RelationshipAD": lambda: RelationshipAD(steps=[("scale", TSMinMaxScaler()), ("t2", HotellingT2())]),
        "ReconstructAD": lambda: ReconstructAD(steps=[("scale", TSMinMaxScaler()), ("t2", T2Model())]),
    }


@pytest.mark.parametrize("kind", list(workflows_of_every_kind()))
def test_every_workflow_clones_and_shows_its_steps_once(macro, kind):
    """clone raised "Cannot clone object ... constructor either does not set or modifies
    parameter steps", and the repr named the class twice: DeepAD(DeepAD(steps=[...]))."""
    from sklearn.base import clone

    workflow = workflows_of_every_kind()[kind]()
    name = type(workflow).__name__
    shown = repr(workflow)
    assert shown.startswith(f"{name}(steps=[") and shown.count(f"{name}(") == 1, shown
    copy = clone(workflow)
    assert type(copy) is type(workflow) and repr(copy) == shown
    assert copy.get_params(deep=False).keys() == workflow.get_params(deep=False).keys()
    workflow.fit(macro[:150])
    copy.fit(macro[:150])
    np.testing.assert_allclose(copy.anomaly_score(macro[150:]), workflow.anomaly_score(macro[150:]))
    np.testing.assert_array_equal(clone(workflow).set_params(**workflow.get_params(deep=False)).fit(macro[:150])
                                  .predict(macro[150:]), workflow.predict(macro[150:]))


def step_setting_cases():
    """name: (make(v): the estimator with the step setting v, the setting's key, two values)."""
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
    from velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mixture_flag import GMMOutlier
    from velmora.deps.marlo_ts.blocks.transformers import Flatten, TSStandardScaler
    from velmora.deps.zarn.anomaly_detection.algorithms.gmm_outlier import GMMOutlier as GMMModel
    from velmora.deps.zarn.time_series.pipeline import DeepAD as DeepPipeline
    from velmora.deps.zarn.time_series.pipeline import PredAD, WindowAD
    from velmora.deps.zarn.time_series.pipeline._relationship_ad import RelationshipAD as RelationshipPipeline
    from sklearn.ensemble import IsolationForest
    from sklearn.linear_model import Ridge

    def pred(alpha):
        return PredAD(steps=[("flatten", Flatten()), ("ridge", Ridge(alpha=alpha))], lookback_win=3)

    return {
        "RelationshipAD": (lambda v: RelationshipAD(steps=[("s", TSStandardScaler()),
                                                           ("m", GMMOutlier(n_components=v, random_state=0))]),
                           "m__n_components", (2, 1)),
        "ReconstructAD": (lambda v: ReconstructAD(steps=[("s", TSMinMaxScaler()), ("w", Flatten(lookback_win=v)),
                                                         ("m", HotellingT2())]), "w__lookback_win", (5, 2)),
        "DeepAD": (lambda v: DeepAD(steps=[HotellingT2(), GMMOutlier(n_components=v, random_state=0)]),
                   "gmmoutlier__n_components", (2, 1)),
        "RelationshipAD pipeline": (lambda v: RelationshipPipeline(steps=[("m", GMMModel(n_components=v,
                                                                                             random_state=0))]),
                                    "m__n_components", (2, 1)),
        "WindowAD": (lambda v: WindowAD(steps=[("flatten", Flatten()), ("m", IsolationForest(n_estimators=v,
                                                                                             random_state=0))],
                                        lookback_win=2), "m__n_estimators", (10, 5)),
        "DeepAD pipeline": (lambda v: DeepPipeline([pred(1.0), pred(v)]), "predad-2__ridge__alpha", (1.0, 1e4)),
        "MarginPane": (lambda v: MarginPane(lookback_win=3, steps=[
            ("Flatten", Flatten()), ("m", GMMOutlier(n_components=v, random_state=0))]), "m__n_components", (2, 1)),
    }


@pytest.mark.parametrize("kind", list(step_setting_cases()))
def test_a_step_setting_is_reached_as_step__setting(macro, kind):
    """RelationshipAD(steps=[("s", ...), ("m", GMMOutlier(n_components=3))]).set_params(m__n_components=2)
    raised "Invalid parameter 'm' ... Valid parameters are: ['steps']", and get_params(deep=True)
    listed steps alone: no search could reach a step's setting.  A setting given as
    <step>__<setting> (a plain list of steps names each by its class, as make_pipeline does)
    is listed, set, kept by clone, and fits as the setting given to the step itself."""
    from sklearn.base import clone

    make, key, (before, after) = step_setting_cases()[kind]
    estimator = make(before)
    assert estimator.get_params(deep=True)[key] == before
    step = key.split("__")[0]
    assert estimator.get_params(deep=True)[step] is not None
    assert estimator.set_params(**{key: after}) is estimator
    assert estimator.get_params(deep=True)[key] == after
    assert clone(estimator).get_params(deep=True)[key] == after
    train, new = macro[:150, :4], macro[150:, :4]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the fits' own warnings (few training windows) tell nothing here
        scores = np.asarray(estimator.fit(train).anomaly_score(new))
        np.testing.assert_allclose(scores, np.asarray(make(after).fit(train).anomaly_score(new)))
        other = np.asarray(make(before).fit(train).anomaly_score(new))
        assert scores.shape != other.shape or not np.allclose(scores, other)


def test_a_search_over_a_step_setting_fits_each_setting(macro):
    """GridSearchCV over a step's setting of a workflow: each candidate is a clone with that
    setting, and the best one is refitted with it."""
    from sklearn.model_selection import GridSearchCV, KFold

    make, key, _ = step_setting_cases()["RelationshipAD"]

    def likelihood(estimator, X, y=None):
        return -float(np.mean(estimator.anomaly_score(X)))

    search = GridSearchCV(make(3), {key: [1, 2]}, scoring=likelihood, cv=KFold(2)).fit(macro[:, :4])
    assert list(search.cv_results_[f"param_{key}"]) == [1, 2]
    assert len(set(np.round(search.cv_results_["mean_test_score"], 6))) == 2
    assert search.best_estimator_.get_params()[key] == search.best_params_[key]


@pytest.fixture(scope="module")
def macro_frame():
    """Four series of statsmodels' bundled macrodata as a frame of named columns on quarterly
    time stamps."""
    import pandas as pd

    sm = pytest.importorskip("statsmodels.api")
    frame = sm.datasets.macrodata.load_pandas().data[["realgdp", "cpi", "unemp", "infl"]]
    frame.index = pd.date_range("1959-01-01", periods=len(frame), freq="QS")
    return frame


def windowed_chains():
    """name: (the chain, its window step's lookback_win)."""
    from velmora.deps.marlo_ts.blocks.transformers import Flatten, TSStandardScaler
    from velmora.deps.zarn.anomaly_detection.algorithms import HotellingT2 as T2Model
    from velmora.deps.zarn.time_series.pipeline._reconstruct_ad import ReconstructAD as ReconstructPipeline
    from velmora.deps.zarn.time_series.pipeline._relationship_ad import RelationshipAD as RelationshipPipeline

    return {
        "ReconstructAD": (lambda: ReconstructAD(steps=[("s", TSStandardScaler()), ("w", Flatten(lookback_win=5)),
                                                       ("m", HotellingT2())]), 5),
        "RelationshipAD": (lambda: RelationshipAD(steps=[("s", TSMinMaxScaler()), ("w", Flatten(lookback_win=4)),
                                                         ("m", HotellingT2())]), 4),
        "ReconstructAD pipeline": (lambda: ReconstructPipeline(steps=[("w", Flatten(lookback_win=6)),
                                                                      ("m", T2Model())]), 6),
        "RelationshipAD pipeline": (lambda: RelationshipPipeline(steps=[("s", TSStandardScaler()),
                                                                        ("w", Flatten(lookback_win=3)),
                                                                        ("m", T2Model())]), 3),
    }


def with_value(frame, row, column, value):
    out = frame.copy()
    out.iloc[row, out.columns.get_loc(column)] = value
    return out


@pytest.mark.parametrize("use, value, said", [("fit", np.nan, "NaN"), ("fit", -np.inf, "an infinite value"),
                                              ("anomaly_score", np.inf, "an infinite value"),
                                              ("predict", np.nan, "NaN")], ids=["fit-nan", "fit-inf", "score", "predict"])
@pytest.mark.parametrize("kind", list(windowed_chains()))
def test_a_window_step_refusal_names_the_callers_row_and_column(macro_frame, kind, value, said, use):
    """A NaN at row 50 of 'Current' in training was named "row 46, column 34": a window's
    number and a flattened column.  The refusal names the row and column of X and the
    window's length; a value that cannot be scored is refused when scoring as at fit."""
    make, window = windowed_chains()[kind]
    train, new = macro_frame.iloc[:150], macro_frame.iloc[150:]
    told = (rf"step 'w' \(Flatten, windows of lookback_win {window} rows\).*X holds {said} "
            rf"\(first at row 1971-07-01 00:00:00, column 'infl' \(position 3\)\)")
    if use == "fit":
        with pytest.raises(ValueError, match=told):
            make().fit(with_value(train, 50, "infl", value))
        return
    fitted = make().fit(train)
    before = new.copy()
    bad = with_value(macro_frame, 50, "infl", value).iloc[40:80]  # the stamp of row 50 among the rows scored
    with pytest.raises(ValueError, match=told):
        getattr(fitted, use)(bad)
    assert np.asarray(getattr(fitted, use)(new)).shape == (len(new) - window + 1,)
    assert new.equals(before)


@pytest.mark.parametrize("use", ["fit", "anomaly_score", "predict"])
@pytest.mark.parametrize("kind", list(windowed_chains()))
def test_rows_too_few_for_one_window_are_refused_naming_the_windows_length(macro_frame, kind, use):
    """Scoring 3 rows with windows of 5 said "X has no rows"."""
    make, window = windowed_chains()[kind]
    short = macro_frame.iloc[150:150 + window - 1]
    told = (rf"X has {window - 1} rows, too few for one window of step 'w' \(Flatten, windows of lookback_win "
            rf"{window} rows\): give at least {window} rows")
    if use == "fit":
        with pytest.raises(ValueError, match=told):
            make().fit(short)
        return
    fitted = make().fit(macro_frame.iloc[:150])
    with pytest.raises(ValueError, match=told):
        getattr(fitted, use)(short)
    assert np.asarray(getattr(fitted, use)(macro_frame.iloc[150:150 + window])).shape == (1,)


def replaced_step_cases():
    """name: (make(): the estimator, the settings that replace a step or the steps)."""
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
    from velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mixture_flag import GMMOutlier
    from velmora.deps.marlo_ts.blocks.transformers import Flatten, TSStandardScaler

    def related():
        return RelationshipAD(steps=[("s", TSStandardScaler()), ("m", GMMOutlier(n_components=2, random_state=0))])

    return {
        "RelationshipAD, a step": (related, {"s": TSMinMaxScaler()}),
        "RelationshipAD, the steps": (related, {"steps": [("s", TSMinMaxScaler()),
                                                          ("m", GMMOutlier(n_components=2, random_state=0))]}),
        "RelationshipAD, a step and its setting": (related, {"m": GMMOutlier(random_state=1), "m__n_components": 2}),
        "ReconstructAD, a step": (lambda: ReconstructAD(steps=[("s", TSStandardScaler()), ("w", Flatten(lookback_win=4)),
                                                               ("m", HotellingT2())]), {"s": TSMinMaxScaler()}),
        "DeepAD, a step": (lambda: DeepAD(steps=[HotellingT2(), GMMOutlier(n_components=2, random_state=0)]),
                           {"hotellingt2": GMMOutlier(random_state=0)}),
        "DeepAD, the steps": (lambda: DeepAD(steps=[HotellingT2()]),
                              {"steps": [HotellingT2(), GMMOutlier(n_components=2, random_state=0)]}),
        "MarginPane, default steps": (lambda: MarginPane(lookback_win=3, steps=[("Flatten", Flatten()),
                                                                               ("m", HotellingT2())]),
                                      {"steps": None}),
    }


@pytest.mark.parametrize("kind", list(replaced_step_cases()))
def test_a_replaced_step_clones_to_an_equal_workflow(macro, kind):
    """set_params(s=TSMinMaxScaler()) or set_params(steps=[...]) on a workflow, then clone,
    raised "Cannot clone object RelationshipAD(...), as the constructor either does not set or
    modifies parameter steps" (the steps held the block given, which the constructor of the
    copy unwraps), so cross_val_score and a search over such an estimator failed."""
    from sklearn.base import clone
    from sklearn.model_selection import GridSearchCV, KFold, cross_val_score

    make, change = replaced_step_cases()[kind]
    estimator = make().set_params(**change)
    copy = clone(estimator)
    assert repr(copy) == repr(estimator)
    assert copy.get_params(deep=False).keys() == estimator.get_params(deep=False).keys()
    train, new = macro[:150, :4], macro[150:, :4]

    def likelihood(model, X, y=None):
        return -float(np.mean(model.anomaly_score(X)))

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the fits' own warnings (few training windows) tell nothing here
        np.testing.assert_allclose(np.asarray(copy.fit(train).anomaly_score(new)),
                                   np.asarray(estimator.fit(train).anomaly_score(new)))
        assert np.isfinite(cross_val_score(estimator, macro[:, :4], scoring=likelihood, cv=KFold(2))).all()
        key = next(k for k in estimator.get_params(deep=True) if k.endswith("__n_components")
                   or k.endswith("__lookback_win")) if kind != "MarginPane, default steps" else "scoring_threshold"
        values = estimator.get_params(deep=True)[key]
        search = GridSearchCV(estimator, {key: [values, values]}, scoring=likelihood, cv=KFold(2)).fit(macro[:, :4])
        assert clone(search.best_estimator_).get_params(deep=True)[key] == values


@pytest.mark.parametrize("workflow, steps", [
    (RelationshipAD, lambda: [("scale", TSMinMaxScaler()), ("t2", HotellingT2())]),
    (ReconstructAD, lambda: [("scale", TSMinMaxScaler()), ("t2", HotellingT2())]),
    (DeepAD, lambda: [HotellingT2(), HotellingT2()]),
], ids=["RelationshipAD", "ReconstructAD", "DeepAD"])
def test_steps_given_by_position_act_as_steps_given_by_keyword(macro, workflow, steps):
    """RelationshipAD([("scale", TSMinMaxScaler()), ("t2", HotellingT2())]) kept the blocks
    unwrapped, read "RelationshipAD(('steps', [...]))" and did not clone ("the constructor
    either does not set or modifies parameter steps"); with steps=... it did."""
    from sklearn.base import clone

    by_position, by_keyword = workflow(steps()), workflow(steps=steps())
    assert repr(by_position) == repr(by_keyword) == repr(clone(by_position))
    kinds = lambda w: [type(s).__qualname__ + type(s).__module__ for s in w.get_params()["steps"]]
    assert kinds(by_position) == kinds(by_keyword) == kinds(clone(by_position))
    train, new = macro[:150, :4], macro[150:, :4]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        np.testing.assert_allclose(np.asarray(clone(by_position).fit(train).anomaly_score(new)),
                                   np.asarray(by_keyword.fit(train).anomaly_score(new)))


def imputing_chains():
    """name: the chain of an imputer, a window step of 5 rows and a model."""
    from velmora.deps.marlo_ts.blocks.transformers import Flatten
    from velmora.deps.zarn.anomaly_detection.algorithms import HotellingT2 as T2Model
    from velmora.deps.zarn.time_series.pipeline._reconstruct_ad import ReconstructAD as ReconstructPipeline
    from velmora.zarn.imputers.interpolators import LinearImputer

    return {
        "ReconstructAD": lambda: ReconstructAD(steps=[("imp", LinearImputer()), ("w", Flatten(lookback_win=5)),
                                                      ("m", HotellingT2())]),
        "RelationshipAD": lambda: RelationshipAD(steps=[("imp", LinearImputer()), ("w", Flatten(lookback_win=5)),
                                                        ("m", HotellingT2())]),
        "ReconstructAD pipeline": lambda: ReconstructPipeline(steps=[("imp", LinearImputer()),
                                                                     ("w", Flatten(lookback_win=5)), ("m", T2Model())]),
    }


@pytest.mark.parametrize("use", ["fit", "anomaly_score"])
@pytest.mark.parametrize("kind", list(imputing_chains()))
def test_a_chains_own_imputer_fills_the_gaps_before_the_window_step(macro_frame, kind, use):
    """ReconstructAD(steps=[("imp", LinearImputer()), ("w", Flatten(lookback_win=5)), ("m", ...)])
    with one NaN in X refused "X holds NaN (first at row ..., column ...)": the values were
    checked before the first step, not where they reach the window step.  The chain fits and
    scores as on the rows its imputer fills."""
    from velmora.zarn.imputers.interpolators import LinearImputer

    train, new = macro_frame.iloc[:150], macro_frame.iloc[150:]
    holed = with_value(train if use == "fit" else new, 60 if use == "fit" else 20, "unemp", np.nan)
    given = holed.copy()
    filled = LinearImputer().fit(holed).transform(holed)
    assert not filled.isna().any().any() and holed.isna().any().any()
    if use == "fit":
        got = imputing_chains()[kind]().fit(holed).anomaly_score(new)
        expected = imputing_chains()[kind]().fit(filled).anomaly_score(new)
    else:
        fitted = imputing_chains()[kind]().fit(train)
        got, expected = fitted.anomaly_score(holed), fitted.anomaly_score(filled)
    np.testing.assert_allclose(np.asarray(got), np.asarray(expected))
    assert holed.equals(given)


class FailingStep(TransformerMixin, BaseEstimator):
    """A step that raises its own error: at fit, or in transform on rows it was not fitted on."""

    def __init__(self, when="fit", error=RuntimeError):
        self.when = when
        self.error = error

    def fit(self, X, y=None):
        if self.when == "fit":
            raise self.error("calibration table missing")
        self.rows_ = len(X)
        return self

    def transform(self, X):
        if self.when == "transform" and len(X) != self.rows_:
            raise self.error("calibration table missing")
        return X


@pytest.mark.parametrize("error", [RuntimeError, ValueError])
@pytest.mark.parametrize("use", ["fit", "anomaly_score"])
@pytest.mark.parametrize("kind", list(imputing_chains()))
def test_a_steps_own_error_is_not_blamed_on_a_gap_the_chain_fills(macro_frame, kind, use, error):
    """A chain of an imputer, a step that raises RuntimeError("calibration table missing"), a
    window step and a model: with a gap that the imputer fills, the caller got "ValueError: ...
    X holds NaN (first at row ..., column 'unemp')" instead of the step's own error."""
    from velmora.zarn.imputers.interpolators import LinearImputer

    chain = imputing_chains()[kind]()
    steps = list(chain.get_params()["steps"])
    steps.insert(1, ("calibrate", FailingStep("fit" if use == "fit" else "transform", error)))
    chain.set_params(steps=steps)
    train, new = macro_frame.iloc[:150], macro_frame.iloc[150:]
    if use == "fit":
        call = lambda: chain.fit(with_value(train, 30, "unemp", np.nan))
    else:
        chain.fit(train)
        call = lambda: chain.anomaly_score(with_value(new, 10, "unemp", np.nan))
    assert isinstance(steps[0][1], LinearImputer)
    with pytest.raises(error, match="^calibration table missing$"):
        call()


@pytest.mark.parametrize("check", [False, True], ids=["reaching the window step", "refused by a step before it"])
@pytest.mark.parametrize("kind", list(imputing_chains()))
def test_a_value_a_step_makes_is_named_where_it_arises_not_at_a_filled_gap(macro_frame, kind, check):
    """fill -> log -> window -> model with a -1 reading in 'cpi' was rightly refused naming
    "X after step 'log' ... column 'cpi'"; a gap in 'unemp' that the imputer fills made the
    refusal name the filled gap instead.  The same where a step after the logarithm refuses
    NaN itself."""
    steps = list(imputing_chains()[kind]().get_params()["steps"])
    made = [("log", FunctionTransformer(np.log))] + ([("check", FunctionTransformer(validate=True))] if check else [])
    chain = imputing_chains()[kind]().set_params(steps=steps[:1] + made + steps[1:])
    frame = macro_frame.iloc[:150].abs() + 1.0
    frame = with_value(with_value(frame, 4, "cpi", -1.0), 2, "unemp", np.nan)
    with pytest.raises(ValueError, match=r"X after step 'log' holds NaN \(first at row 1960-01-01 00:00:00, "
                                         r"column 'cpi' \(position 1\)\)"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # numpy's word on the logarithm of -1
            chain.fit(frame)


@pytest.mark.parametrize("step, holder", [
    (lambda: FunctionTransformer(np.log), r"X after step 'pre' holds NaN \(first at row 1959-04-01 00:00:00, "
                                          r"column 'cpi' \(position 1\)\)"),
    (lambda: FunctionTransformer(lambda x: np.log(np.asarray(x)[1:])),
     r"what step 'pre' hands on holds NaN \(first at row 0, column 1\)"),
], ids=["rows kept", "rows dropped"])
def test_a_value_a_step_before_the_window_step_makes_is_named_where_it_reaches_it(macro_frame, step, holder):
    """What reaches the window step is checked, not X alone: a value that a step before it
    makes is named by the row and column of X where the step keeps X's rows and columns, else
    by its place in what the step hands on."""
    from velmora.deps.marlo_ts.blocks.transformers import Flatten

    frame = macro_frame.iloc[:150].abs() + 1.0  # every logarithm defined ...
    frame.iloc[[1, 2], 1] = [-1.0, -2.0]  # ... but two: finite in X, NaN once the step has taken it
    chain = ReconstructAD(steps=[("pre", step()), ("w", Flatten(lookback_win=5)), ("m", HotellingT2())])
    with pytest.raises(ValueError, match=r"step 'w' \(Flatten, windows of lookback_win 5 rows\) hands on windows: "
                                         + holder):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # numpy's word on the logarithm of -1
            chain.fit(frame)
