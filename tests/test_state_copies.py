"""Objects that hand out a copy of their state (or keep a copy of a caller's list) keep it
apart from the original: editing what was handed out or handed in changes nothing else."""
import pickle

import numpy as np
import pytest
from sklearn.linear_model import Ridge

from velmora.deps.marlo_core import ModuleBase
from velmora.deps.marlo_core.beta.catalog import ModelCommitMetadata
from velmora.pavo.lean_lagger import LeanLagger
from velmora.pavo.shell_fitter import ShellFitter
from velmora.tolmar.cadence_models import CadenceModel


class _Module(ModuleBase):
    kind, feature, algorithm = "block", "anomaly", "zscore"


def cadence_state():
    t = np.arange(40, dtype=float)
    m = CadenceModel(prediction_horizon=2).fit(np.c_[50 + 0.3 * t + 5 * np.sin(2 * np.pi * t / 12)])
    models = list(m.model)
    state = m.__getstate__()
    state["model"] = []
    state["extra"] = 1
    return lambda: m.model == models and "extra" not in m.__dict__


def cadence_pickling():
    m = CadenceModel()
    pickle.dumps(m)
    return lambda: "tlts_context" not in m.__dict__


def pipeline_steps():
    pipe = LeanLagger(lookback_window=3) >> ShellFitter(regressor=Ridge())
    pipe.steps_list().append(ShellFitter(regressor=Ridge()))
    return lambda: len(pipe.steps_list()) == 2


def commit_languages():
    languages = ["python"]
    record = ModelCommitMetadata.from_loaded_module(model=_Module(), name="m", parent_uuid=None,
                                                    languages_supported=languages)
    languages.append("java")
    return lambda: record.languages_supported == ["python"]


@pytest.mark.parametrize(
    "case",
    [cadence_state, cadence_pickling, pipeline_steps, commit_languages],
    ids=lambda f: f.__name__,
)
def test_handed_out_and_handed_in_containers_are_copies(case):
    assert case()()
