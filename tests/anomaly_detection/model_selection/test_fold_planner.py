"""The anomaly cross-validation planner: the parameter grid, the four supported pairs and
their splitters, the checks and their order, and the recommendation modes."""
import logging

import numpy as np
import pandas as pd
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


@pytest.mark.parametrize("mode", ["default", "empirical"])
@pytest.mark.parametrize("keyword", ["fold_type", "anomaly_type"])
def test_a_keyword_recommend_cv_sets_itself_is_refused_naming_it(mode, keyword):
    with pytest.raises(TypeError) as err:
        fp.recommend_cv(data(20), mode=mode, **{keyword: "Point"})
    text = str(err.value)
    assert text.startswith(f"recommend_cv: {keyword} is not taken: ") and "get_cv_based_on_type(data" in text
    assert "pybind11" not in text and "multiple values" not in text


@pytest.mark.parametrize("keyword", ["n_iter", "anomaly_factor", "seed"])
def test_a_keyword_the_splitters_do_not_take_is_refused_naming_it(keyword):
    with pytest.raises(TypeError, match=rf"^recommend_cv got an unexpected keyword argument '{keyword}': .* takes "
                                        r"n_iteration, random_state, columns_to_ignore and anomaly_size$"):
        fp.recommend_cv(data(20), **{keyword: 3})


def hourly_counts_frame():
    """A real hourly count series (M4's H158) as a frame with its time stamps first."""
    import pandas as pd
    from pathlib import Path

    path = Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv"
    frame = pd.read_csv(path, usecols=["hour", "value"])
    frame.insert(0, "time", pd.Timestamp("2015-03-01") + pd.to_timedelta(frame.pop("hour"), unit="h"))
    return frame


@pytest.mark.parametrize("ignore", [None, [0]])
def test_a_holdout_keeping_its_time_stamps_is_refused_by_every_splitter_naming_the_column(ignore):
    frame = hourly_counts_frame()
    data = (frame.iloc[:600], frame.iloc[600:700])
    before = frame.copy()
    splitters = fp.recommend_cv(data, random_state=1, columns_to_ignore=ignore)
    assert len(splitters) == 4
    for splitter in splitters:
        with pytest.raises(ValueError) as err:
            next(iter(splitter.split(data[1])))
        text = str(err.value)
        assert text.startswith(f"{type(splitter).__name__}: column 'time' (position 0) holds datetimes "
                               "(Timestamp('2015-03-26 00:00:00') at row with index 600): "), text
        assert "columns_to_ignore" in text
    assert frame.equals(before)
    if ignore is None:  # without the time stamps the same holdout splits
        assert len(list(splitters[0].split(data[1].drop(columns="time")))) == 5


def test_a_text_cell_in_the_holdout_is_refused_naming_its_column_and_row():
    frame = hourly_counts_frame().drop(columns="time")
    holdout = frame.iloc[600:700].astype({"value": object})
    holdout.loc[617, "value"] = "offline"
    splitter = fp.get_cv_based_on_type((frame.iloc[:600], holdout), "Segment", "Trend", random_state=0)
    with pytest.raises(ValueError, match=r"^TrendOutlier: column 'value' \(position 0\) holds text that is no number "
                                         r"\('offline' at row with index 617\)"):
        list(splitter.split(holdout))


def test_a_missing_value_is_not_named_for_the_text_beside_it():
    from velmora.deps.zarn.imputation.glitch_seeder import ImputationKFold

    frame = pd.DataFrame({"a": pd.array([1, None, 3, 4, 5, 6], dtype="Int64"),
                          "b": [1.0, 2.0, "offline", 4.0, 5.0, 6.0]})
    with pytest.raises(ValueError, match=r"column 'b' \(position 1\) holds text that is no number \('offline'"):
        next(ImputationKFold(n_iteration=1, random_state=0).split(frame))
