"""The anomaly cross-validation planner: the parameter grid, the four supported pairs and
their splitters, the checks and their order, and the recommendation modes."""
import logging

import numpy as np
import pytest

from velmora.anomaly_detection.model_selection import fold_planner as fp
from velmora.deps.zarn.anomaly_detection import glitch_seeder as gs


def data(holdout_rows, train_rows=50):
    return (np.zeros((train_rows, 2)), np.arange(holdout_rows * 2.0).reshape(holdout_rows, 2))


def test_grid_is_new_at_every_call():
    a, b = fp.get_anomaly_parameters(), fp.get_anomaly_parameters()
    assert a == b and a is not b
    assert list(a) == ["Extreme", "LocalizedExtreme", "LevelShift", "Deviation", "Jitter", "Trend", "Variance", "FlatLine"]
    assert list(a["Trend"]) == ["anomaly_factor", "n_consecutive"] and a["Trend"]["n_consecutive"] == [0.07, 0.1, 0.11]
    a["Trend"]["anomaly_factor"].append(9)
    assert fp.get_anomaly_parameters()["Trend"]["anomaly_factor"] == [2, 3]
    with pytest.raises(TypeError):
        fp.get_anomaly_parameters(1)


@pytest.mark.parametrize(
    "fold_type,anomaly_type,rows,cls,extra",
    [
        ("Point", "LocalizedExtreme", 10, gs.LocalizedExtremeOutlier, {"anomaly_factor": 2}),
        ("Segment", "LevelShift", 10, gs.LevelShiftOutlier, {"anomaly_factor": 2}),
        ("Segment", "Variance", 50, gs.SpreadJolt, {"n_consecutive": 6}),
        ("Segment", "Trend", 10, gs.TrendOutlier, {"anomaly_factor": 2, "n_consecutive": 2}),
        ("Segment", "Trend", 100, gs.TrendOutlier, {"anomaly_factor": 2, "n_consecutive": 11}),
        ("Segment", "Trend", 1234, gs.TrendOutlier, {"anomaly_factor": 2, "n_consecutive": 136}),
    ],
)
def test_supported_pairs_build_their_splitter(fold_type, anomaly_type, rows, cls, extra):
    splitter = fp.get_cv_based_on_type(data(rows), fold_type, anomaly_type)
    assert type(splitter) is cls
    params = vars(splitter)
    for key, value in {"n_iteration": 5, "random_state": None, "columns_to_ignore": None, "impute_size": 0.01,
                       **extra}.items():
        assert params[key] == value and type(params[key]) is type(value)


def test_the_splitter_injects_into_the_holdout():
    splitter = fp.get_cv_based_on_type(data(40), "Point", "LocalizedExtreme", n_iteration=2, random_state=3, anomaly_size=0.1)
    folds = list(splitter.split(data(40)[1]))
    assert len(folds) == 2
    corrupted, labels = folds[0]
    assert corrupted.shape == (40, 2) and (labels == -1).any()


@pytest.mark.parametrize(
    "args,message",
    [
        ((data(20),), "Unsupported cross-validation type Point Extreme"),
        ((data(20), "Point", "LevelShift"), "Unsupported cross-validation type Point LevelShift"),
        ((data(20), "Segment", "LocalizedExtreme"), "Unsupported cross-validation type Segment LocalizedExtreme"),
        ((data(20), "Segment", "Jitter"), "Unsupported cross-validation type Segment Jitter"),
        ((data(9), "Segment", "Trend"), r"the holdout data size : \(9\) should be more than 9 data points\."),
        ((data(9) + (1,),), "Data is expected to be a tuple of length two, containing train and test data."),
    ],
)
def test_refusals(args, message):
    with pytest.raises(ValueError, match=message):
        fp.get_cv_based_on_type(*args)


def test_verbose_records(caplog):
    with caplog.at_level(logging.INFO, logger=fp.__name__):
        fp.get_cv_based_on_type(data(10), "Segment", "Trend", verbose=True)
    assert [r.getMessage() for r in caplog.records] == [
        "== Perform 5 times of Segment cross validation for anomaly type: Trend ", "\tIgnoring these columns None"]
    caplog.clear()
    with caplog.at_level(logging.INFO, logger=fp.__name__), pytest.raises(ValueError):
        fp.get_cv_based_on_type(data(3, 2) + (None,), verbose=True)
    assert caplog.records == []


def test_recommendation_modes(monkeypatch, caplog):
    monkeypatch.setattr(fp, "SYNTHESIZED_ANOMALY", [{"pattern": "Point", "type": "Extreme"},
                                                    {"pattern": "Segment", "type": "Trend"},
                                                    {"pattern": "Point", "type": "LocalizedExtreme"}])
    splitters = fp.recommend_cv(data(20), random_state=4)
    assert [type(s) for s in splitters] == [gs.TrendOutlier, gs.LocalizedExtremeOutlier]
    assert splitters[0].random_state == 4
    assert [type(s) for s in fp.recommend_cv(data(20), mode="empirical", verbose=True)] == [gs.TrendOutlier, gs.LocalizedExtremeOutlier]
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger=fp.__name__):
        assert fp.recommend_cv(data(5)) == []
    assert len(caplog.records) == 3 and "holdout data size : (5)" in caplog.records[0].getMessage()
    with pytest.raises(NotImplementedError, match="The `intelligent` recommendation mode is not yet implemented."):
        fp.recommend_cv(None, mode="intelligent")
    with pytest.raises(ValueError, match="^Unknown mode: other$"):
        fp.recommend_cv(data(20), mode="other")
    with pytest.raises(TypeError):
        fp.recommend_cv(data(20), fold_type="Point")


def test_default_catalogue_gives_the_four_supported_splitters():
    kinds = [type(s) for s in fp.recommend_cv(data(30))]
    assert kinds == [gs.LocalizedExtremeOutlier, gs.LevelShiftOutlier, gs.SpreadJolt, gs.TrendOutlier]
