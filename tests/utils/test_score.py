"""Prediction-type names and the column roles and horizon of forecasting pipelines."""
import pickle

import pytest
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from velmora.utils.score import Score
from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten


class Forecast(LinearRegression):
    def __init__(self, target_columns=None, pred_win=None):
        self.target_columns = target_columns
        self.pred_win = pred_win
        super().__init__()


def test_prediction_type_names_are_lower_case():
    assert Score.PREDICT_SLIDING_WINDOW == "sliding_window" and Score.PREDICT_FORECAST == "forecast"
    assert "Sliding_Window".lower() == Score.PREDICT_SLIDING_WINDOW


@pytest.mark.parametrize("pipeline, targets, horizon", [
    (Forecast(target_columns=[2, 0], pred_win=3), [2, 0], 3),
    (Pipeline([("w", Flatten(target_col_index=[1], pred_win=4)), ("m", LinearRegression())]), [1], 4),
    (Pipeline([("w", Flatten(target_col_index=[1], pred_win=4)), ("m", Forecast([5], 2))]), [5], 2),
    (Pipeline([("outer", Pipeline([("m", Forecast([0, 1], 6))]))]), [0, 1], 6),
])
def test_roles_of_a_forecaster_or_its_pipeline(pipeline, targets, horizon):
    assert Score.get_target_columns(pipeline) == targets
    assert Score.get_prediction_win(pipeline) == horizon


def test_missing_roles_raise():
    bare = Pipeline([("m", LinearRegression())])
    with pytest.raises(ValueError, match="cannot find the target columns of Pipeline"):
        Score.get_target_columns(bare)
    with pytest.raises(ValueError, match="cannot find the prediction window"):
        Score.get_prediction_win(bare)
    with pytest.raises(TypeError, match="must be an integer"):
        Score.get_prediction_win(Forecast([0], 2.5))


def test_pickles_by_reference():
    assert pickle.loads(pickle.dumps(Score)) is Score
