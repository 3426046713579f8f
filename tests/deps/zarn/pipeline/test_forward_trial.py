"""The forward-trial search: forecasting defaults, checks, data conversion and a search whose
paths are forecasting pipelines."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeRegressor

from velmora.deps.zarn.model_selection import TimeSeriesTrainTestSplit
from velmora.deps.zarn.pipeline.forward_trial import ForwardTrialPipeline
from velmora.deps.zarn.preprocessing.ts_transformer import Flatten
from velmora.deps.zarn.time_series.pipeline import Forecaster


def test_construction_checks_and_defaults():
    with pytest.raises(Exception, match="prediction window should be integer"):
        ForwardTrialPipeline([0], [0])
    for bad in (3.0, "3", np.float64(3.0), np.array([3])):
        with pytest.raises(Exception, match="prediction window should be integer"):
            ForwardTrialPipeline([0], [0], pred_win=bad)
    ForwardTrialPipeline([0, 1], [0], lookback_win=[3, 5], pred_win=True)
    for integer in (np.int64(3), np.int32(3), np.uint8(3)):  # an integer of numpy's arithmetic is an integer
        assert ForwardTrialPipeline([0], [0], pred_win=integer).pred_win == 3
    with pytest.raises(Exception, match="length of lookback window and feature columns must be identical"):
        ForwardTrialPipeline([0, 1, 2], [0], lookback_win=[3, 5], pred_win=1)
    ForwardTrialPipeline([0, 1, 2], [0], lookback_win=(3, 5), pred_win=1)
    a, b = ForwardTrialPipeline([0], [0], pred_win=2), ForwardTrialPipeline([0], [0], pred_win=2)
    assert isinstance(a.cv, TimeSeriesTrainTestSplit) and a.cv.n_test_size == 10 and a.cv is not b.cv
    assert a.scoring._sign == -1 and a.scoring is not b.scoring
    assert a._pipeline_type is Forecaster
    assert list(a._pipeline_init_param) == ["feature_columns", "target_columns", "lookback_win", "pred_win",
                                            "store_lookback_history", "time_column"]
    a.set_cross_validation(5)
    a._init_execution_params()
    assert a.cv == 5
    a.set_cross_validation(1)
    a._init_execution_params()
    assert isinstance(a.cv, TimeSeriesTrainTestSplit)
    a.set_params(lookback_win=24)
    assert a._pipeline_init_param["lookback_win"] is None
    with pytest.raises(NotImplementedError, match="not supported for Time Series Pipeline"):
        a.add_input_meta_data()


def test_data_conversion():
    est = ForwardTrialPipeline([0], [0], pred_win=1)
    frame = pd.DataFrame({"a": [1.0, 2.0]})
    y = object()
    X, y_out = est._specialdatatransforms(frame, y)
    assert np.array_equal(X, frame.values) and y_out is y
    arr = np.ones((2, 2))
    assert est._specialdatatransforms(arr, None)[0] is arr
    for bad in ([1, 2], pd.Series([1.0])):
        with pytest.raises(ValueError, match="X is not an instance of numpy array"):
            est._specialdatatransforms(bad, None)


@pytest.mark.parametrize("frame", [pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}),
                                   pd.DataFrame(np.arange(6.0).reshape(3, 2))])
def test_the_converted_frame_is_a_new_array(frame):
    est = ForwardTrialPipeline([0], [0], pred_win=1)
    before = frame.copy()
    X, _ = est._specialdatatransforms(frame, None)
    assert not np.shares_memory(X, frame.values)
    X[:] = -1.0
    pd.testing.assert_frame_equal(frame, before)


def test_a_one_dimensional_series_is_refused_with_the_shape_it_needs():
    est = ForwardTrialPipeline([0], [0], lookback_win=4, pred_win=1)
    est.add_stages([[("flatten", Flatten())], [("linearregression", LinearRegression())]])
    with pytest.raises(ValueError, match=r"two-dimensional.*reshape\(-1, 1\)"):
        est.execute(np.sin(np.arange(60.0) / 4), n_jobs=1)


def test_search_picks_the_better_forecaster():
    t = np.arange(80.0)
    X = np.c_[np.sin(t / 4) + 0.01 * t]
    est = ForwardTrialPipeline([0], [0], lookback_win=4, pred_win=1)
    est.add_stages([[("flatten", Flatten())], [("linearregression", LinearRegression())]])
    est.add_stages([[("flatten", Flatten())], [("tree", DecisionTreeRegressor(max_depth=1))]])
    assert len(est.paths) == 2
    best, score = est.execute(X, n_jobs=1)
    assert isinstance(best, Forecaster) and score < 0
    assert best.steps[-1][0] == "linearregression"


@pytest.fixture(scope="module")
def hourly_counts():
    import pathlib
    csv = pathlib.Path(__file__).parents[3] / "tolmar" / "data" / "hourly_counts_h158.csv"
    if csv.exists():
        return pd.read_csv(csv)["value"].to_numpy(dtype=float)[:160].reshape(-1, 1)
    t = np.arange(160.0)
    return (1000 + 800 * np.sin(2 * np.pi * t / 24)).reshape(-1, 1)


@pytest.mark.parametrize("grid, refused", [
    # settings the Forecaster of every path holds: a search cannot vary them, and says how to
    ({"lookback_win": [24]}, r"'lookback_win' is a setting of the ForwardTrialPipeline.*lookback_win=2\).*one "
                             r"ForwardTrialPipeline per value"),
    ({"pred_win": [2]}, r"'pred_win' is a setting of the ForwardTrialPipeline"),
    ({"flatten__lookback_win": [24]}, r"'flatten__lookback_win' names a setting that the Forecaster of every path "
                                      r"writes into its steps"),
    # keys that reach no step
    ({"lookbak_win": [24]}, r"'lookbak_win' names no step"),
    ({"linearregression__lookback_win": [24]}, r"names no parameter of the step 'linearregression'"),
])
def test_forecaster_settings_in_the_grid_are_refused_with_how_to_search_them(grid, refused, hourly_counts):
    est = ForwardTrialPipeline(feature_columns=[0], target_columns=[0], lookback_win=2, pred_win=1)
    est.add_stages([[("flatten", Flatten())], [("linearregression", LinearRegression())]])
    for exectype in ("single_node_complete_search", "hyperband_search"):
        with pytest.raises(ValueError, match=refused):
            est.execute(hourly_counts, exectype=exectype, n_jobs=1, param_grid=grid)

