"""The trend augmentor hands back an augmented float copy; what it is given stays as it was."""

import numpy as np
import pandas as pd
import pytest

from velmora.deps.zarn.time_series.augmentor._trend_outlier import TrendOutlier


def _table():
    t = np.arange(60.0)
    return np.column_stack([np.sin(t / 3.0), 0.1 * t])


@pytest.mark.parametrize("make", [
    _table,
    lambda: pd.DataFrame(_table(), columns=["a", "b"]),  # one float block: numpy may view it
    lambda: pd.Series(_table()[:, 0]),
    lambda: _table()[:, 0].tolist(),
])
def test_transform_returns_an_augmented_copy_and_leaves_the_input(make):
    X, before = make(), make()
    out = TrendOutlier(anomaly_fraction=0.2, random_state=3).transform(X)
    if isinstance(X, (pd.DataFrame, pd.Series)):
        assert X.equals(before)
    else:
        assert np.array_equal(np.asarray(X), np.asarray(before))
    assert out.dtype == np.float64 and out.shape == np.asarray(before).shape
    assert not np.array_equal(out, np.asarray(before, dtype=float))
