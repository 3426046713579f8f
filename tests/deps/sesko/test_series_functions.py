import numpy as np
import pandas as pd
import pytest

from velmora.deps import sesko
from velmora.deps.sesko.data_structures import MultiTimeSeries, Observation, TimeSeries
from velmora.deps.sesko.functions import reducers, transformers


def test_single_series_frame_observations_and_reductions():
    series = TimeSeries([1.0, 2.0, 4.0], [3, 5, 9], index=["a", "b", "c"])
    frame = series.to_df()
    assert list(frame.columns) == ["timestamp", "value"] and list(frame.index) == ["a", "b", "c"]
    assert list(frame["timestamp"]) == [3, 5, 9] and list(frame["value"]) == [1.0, 2.0, 4.0]
    assert list(TimeSeries([1.0]).to_df().index) == [0]
    observations = list(series)
    assert [(o.time_tick, o.value) for o in observations] == [(3, 1.0), (5, 2.0), (9, 4.0)]
    assert all(isinstance(o, Observation) and type(o.value) is float for o in observations)
    assert series.reduce(sesko.functions.reducers.average()) == pytest.approx(7 / 3)
    assert series.reduce(reducers.standard_deviation()) == pytest.approx(np.std([1, 2, 4]))
    assert series.reduce(lambda values: values.max()) == 4.0
    with pytest.raises(TypeError, match="reducer must be callable"):
        series.reduce("average")
    with pytest.raises(ValueError, match="one label per value"):
        TimeSeries([1.0, 2.0], index=[0])


@pytest.mark.parametrize("values,mean,sd", [([], None, None), ([1.0, np.nan], None, None), ([3.0], 3.0, 0.0)])
def test_reducers_follow_numpy(values, mean, sd):
    got = (reducers.average()(values), reducers.standard_deviation()(TimeSeries(values)))
    for value, expected in zip(got, (mean, sd)):
        assert (np.isnan(value) if expected is None else value == expected)
    with pytest.raises(ValueError, match="unknown reducer"):
        reducers.Reducer("median")
    assert reducers.average() == reducers.Reducer("average") != reducers.standard_deviation()


def test_multi_series_materialize_frame_and_transform():
    multi = MultiTimeSeries({("g1", "v"): TimeSeries([1.0, 2.0], index=[10, 11]),
                             ("g1", "w"): TimeSeries([3.0, 4.0], index=[10, 11]),
                             ("g2", "v"): TimeSeries([5.0], index=[12])})
    parts = multi.materialize()
    assert list(parts) == multi.keys and all(isinstance(p, TimeSeries) for p in parts.values())
    assert list(parts[("g2", "v")].to_df().index) == [12]
    frame = multi.to_df()
    assert list(frame.columns) == ["key", "timestamp", "v", "w"] and list(frame.index) == [10, 11, 12]
    assert list(frame["key"]) == ["g1", "g1", "g2"] and np.isnan(frame.loc[12, "w"])
    out = multi.transform(transformers.z_score(mean=1.0, sd=2.0))
    assert out.keys == multi.keys
    np.testing.assert_array_equal(out.to_df()["v"], [0.0, 0.5, 2.0])
    unkeyed = MultiTimeSeries({"a": pd.Series([1.0, 2.0], index=[5, 6]), "b": pd.Series([3.0], index=[6])})
    frame = unkeyed.to_df()
    assert list(frame.columns) == ["timestamp", "a", "b"] and np.isnan(frame.loc[5, "b"])
    assert MultiTimeSeries({}).to_df().empty


def test_z_score_transform():
    series = TimeSeries([1.0, 2.0, 3.0], [0, 2, 4], index=list("xyz"))
    own = series.transform(transformers.z_score())
    np.testing.assert_allclose(own.values, (series.values - 2.0) / np.std([1, 2, 3]))
    assert list(own.time_ticks) == [0, 2, 4] and list(own.to_df().index) == list("xyz")
    np.testing.assert_array_equal(transformers.z_score(0, 1)(series).values, series.values)
    with pytest.raises(ValueError, match="values are all equal"):
        TimeSeries([2.0, 2.0]).transform(transformers.z_score())
    assert TimeSeries([2.0, 2.0]).transform(transformers.z_score(sd=1.0)).values.tolist() == [0.0, 0.0]
    assert len(TimeSeries([]).transform(transformers.z_score())) == 0
    for bad in ({"sd": 0}, {"sd": -1.0}, {"sd": np.nan}, {"mean": np.inf}):
        with pytest.raises(ValueError, match="must be"):
            transformers.z_score(**bad)
    with pytest.raises(TypeError, match="real number"):
        transformers.z_score(mean="0")
    with pytest.raises(TypeError, match="applies to a series"):
        transformers.z_score(0, 1)([1.0, 2.0])
