"""A text cell in the rows of an engine forecaster or detector is refused naming the class
the caller holds (a block, a pipeline, the detector), never the forecaster inside it; in
a column the estimator does not use, the refusal says so and to leave the column out."""
import re
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth import BandGuardTripleSmooth
from velmora.deps.marlo_ts.blocks.forecasting.triple_smooth_product import HWMultiplicative
from velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad import PointwiseBoundedAnomalyDetector
from velmora.deps.sesko.sklearn_wrappers.forecasters.cadence_models import CadenceModel as WrappedCadenceModel
from velmora.tolmar.cadence_chain import ForecastingPipeline
from velmora.tolmar.cadence_models import CadenceModel

LOAD = Path(__file__).parents[2] / "examples" / "data" / "hourly_load.csv"
COLUMNS = dict(ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[])

MAKERS = {
    "BandGuardSmoother": lambda: BandGuardSmoother(**COLUMNS),
    "BandGuardTripleSmooth": lambda: BandGuardTripleSmooth(**COLUMNS),
    "PointwiseBoundedAnomalyDetector": lambda: PointwiseBoundedAnomalyDetector(algorithm="hw", **COLUMNS),
    "HWMultiplicative": lambda: HWMultiplicative(**COLUMNS),
    "ForecastingPipeline": lambda: ForecastingPipeline(algorithm="hw", **COLUMNS),
    "ForecastingPipeline with gap filling": lambda: ForecastingPipeline(algorithm="hw", fill_missing_vals=True,
                                                                        **COLUMNS),
    "CadenceModel": lambda: CadenceModel(algorithm="hw", **COLUMNS),
    "the library's CadenceModel": lambda: WrappedCadenceModel(algorithm="hw", **COLUMNS),
}


def load_frame(rows=200):
    frame = pd.read_csv(LOAD, nrows=rows)
    frame["timestamp"] = pd.to_datetime(frame["timestamp"])
    frame["site"] = "north"  # a label column the estimators are not given as a target or feature
    return frame


def with_text(frame, column, row, text):
    frame = frame.copy()
    frame[column] = frame[column].astype(object)
    frame.loc[row, column] = text
    return frame


@pytest.mark.parametrize("name", list(MAKERS))
def test_a_text_cell_in_the_target_is_refused_naming_the_caller_s_class(name):
    frame = load_frame().drop(columns="site")
    estimator = MAKERS[name]()
    shown = type(estimator).__name__
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as err:
            estimator.fit(with_text(frame, "load", 37, "meter reset"))
        message = str(err.value)
        assert re.search(r"column 'load' \(position 1\) holds text that is no number \('meter reset' at row "
                         r"2026-01-02 13:00:00\): " + shown + " reads numbers", message), message
        assert "CadenceModel" not in message or shown == "CadenceModel"
        fitted = MAKERS[name]().fit(frame.iloc[:180])
        later = with_text(frame.iloc[180:], "load", 195, "--")
        with pytest.raises(ValueError, match=r"holds text that is no number \('--' at row 2026-01-09 03:00:00\): "
                                             + shown + " reads numbers") as err:
            fitted.predict(later)
        assert "CadenceModel" not in str(err.value) or shown == "CadenceModel"


@pytest.mark.parametrize("name", list(MAKERS))
def test_a_text_column_the_estimator_does_not_use_is_said_to_be_left_out(name):
    frame = load_frame()
    estimator = MAKERS[name]()
    shown = type(estimator).__name__
    said = (r"column 'site' \(position 3\) holds text that is no number \('north' at row 2026-01-01 00:00:00\): "
            + shown + r" does not use this column \(it is neither the time column, a target nor a feature column: "
            r"ts_icol_loc, target_column_indices, feature_column_indices\), but every column of X is read as "
            r"numbers or datetimes; leave the column out of X")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=said) as err:
            estimator.fit(frame)
        assert "convert the column" not in str(err.value)
        # the column left out, the same rows are taken
        MAKERS[name]().fit(frame.drop(columns="site"))


def test_a_text_cell_in_a_feature_column_is_still_to_be_converted():
    frame = load_frame().drop(columns="site")
    model = CadenceModel(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[2])
    with pytest.raises(ValueError, match=r"column 'temperature' \(position 2\) holds text that is no number "
                                         r"\('warm' at row 2026-01-01 08:00:00\): CadenceModel reads numbers .*"
                                         r"convert the column first"):
        model.fit(with_text(frame, "temperature", 8, "warm"))
