import numpy as np

from velmora.deps.zarn.model_selection._split import TimeSeriesTrainTestSplit as Delivered
from velmora.zarn.joint_optimizers.cv.time_series_splits import TimeSeriesTrainTestSplit


def test_one_splitter_class_for_the_forecasters_default_cv():
    assert TimeSeriesTrainTestSplit is Delivered
    cv = TimeSeriesTrainTestSplit(n_test_size=int(10 * 0.3))
    (train, test), = list(cv.split(np.zeros((10, 2))))
    assert list(test) == [7, 8, 9] and list(train) == list(range(7))
