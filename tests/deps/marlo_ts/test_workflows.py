import numpy as np
import pytest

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
