import math
import types

import numpy as np
import pandas as pd
import pytest

from velmora.deps.marlo_core.block_registry import REGISTRY
from velmora.deps.marlo_ts.blocks.transformers import norm_rescalers as nr
from velmora.deps.marlo_ts.data_model import MultiTimeSeries
from velmora.deps.marlo_ts.data_model import conversions as cv


class Obs:
    def __init__(self, value):
        self.value = value


class Single:
    def __init__(self, values):
        self.values = list(values)

    def reduce(self, reducer):
        return reducer(self.values)

    def __iter__(self):
        return iter(Obs(v) for v in self.values)


class Multi:
    def __init__(self, parts):
        self.parts = parts
        self.materialized = 0

    def materialize(self):
        self.materialized += 1
        return {k: Single(v) for k, v in self.parts.items()}


def z_score(mean, sd):
    return lambda values: [(v - mean) / sd for v in values]


@pytest.fixture
def library(monkeypatch):
    fake = types.SimpleNamespace(
        data_structures=types.SimpleNamespace(TimeSeries=Single),
        functions=types.SimpleNamespace(
            reducers=types.SimpleNamespace(average=lambda: lambda v: float(np.mean(v)),
                                           standard_deviation=lambda: lambda v: float(np.std(v))),
            transformers=types.SimpleNamespace(z_score=z_score)))
    monkeypatch.setattr(nr, "sesko", fake)
    # library series pass the decorator unchanged
    lib = types.SimpleNamespace(TimeSeries=Single, MultiTimeSeries=Multi)
    monkeypatch.setattr(cv, "sesko", types.SimpleNamespace(data_structures=types.SimpleNamespace(
        multi_time_series=types.SimpleNamespace(MultiTimeSeries=lib))))
    return fake


def test_shape_and_registration():
    entry = [e for e in REGISTRY.values() if e.cls is nr.ZScore][0]
    assert entry.description == "Z normalization" and entry.version == "0.0.1"
    assert nr.ZScore._shape_change() is False and nr.ZScore()._shape_change() is False
    assert nr.ZScore.__doc__ is None and not hasattr(nr.ZScore, "_WRAPPED_CLASS")


def test_single_series_statistics(library):
    series = Single([1.0, 2.0, 3.0, 4.0])
    block = nr.ZScore.train(series)
    assert isinstance(block, nr.ZScore)
    assert block.mean == 2.5 and block.sd == pytest.approx(np.std([1, 2, 3, 4]))
    assert nr.ZScore.train(series, mean=10.0).mean == 10.0


def test_multi_series_pools_values_with_the_population_deviation(library):
    block = nr.ZScore.train(Multi({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0]}))
    assert block.mean == 3.0 and block.sd == pytest.approx(math.sqrt(2.0))
    given = Multi({"a": [1.0]})
    block = nr.ZScore.train(given, 1.5, 2.5, extra="kept")
    assert (block.mean, block.sd, block.extra, given.materialized) == (1.5, 2.5, "kept", 0)
    with pytest.warns(RuntimeWarning):
        empty = nr.ZScore.train(Multi({}))
    assert np.isnan(empty.mean) and np.isnan(empty.sd)


@pytest.mark.parametrize("mean,sd", [(0, None), (None, 0.0), (0.0, 0)])
def test_a_callers_zero_is_kept(library, mean, sd):
    block = nr.ZScore.train(Multi({"a": [1.0, 2.0, 3.0]}), mean=mean, sd=sd)
    assert block.mean == (2.0 if mean is None else 0)
    assert block.sd == (pytest.approx(np.std([1, 2, 3])) if sd is None else 0)


def test_transform_factory_is_the_librarys(library):
    assert nr.ZScore()._get_transform is z_score


def test_train_on_a_frame_through_the_data_model(library, monkeypatch):
    monkeypatch.setattr(MultiTimeSeries, "as_sesko", lambda self, is_multi=False: Single(self._frame["v"]))
    frame = pd.DataFrame({"t": [0, 1, 2], "v": [2.0, 4.0, 6.0]})
    block = nr.ZScore.train(frame, timestamp_source="t", value_source="v")
    assert block.mean == 4.0 and block.value_source == "v"
