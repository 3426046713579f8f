"""pandas' own missing value: a nullable column (Float64, Int64) holding pd.NA is read as
NaN wherever a frame's values are read, as np.nan in a float64 column is.  It raised
"float() argument must be a string or a real number, not 'NAType'"."""
import numpy as np
import pytest

from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingNeighbor
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
from velmora.deps.marlo_ts.blocks.transformers import Flatten

pd = pytest.importorskip("pandas")


def frames(dtype):
    """The same two columns with one missing value at row 50, column 0: as np.nan in float64
    columns, and as pd.NA in nullable columns of `dtype`."""
    rng = np.random.default_rng(1)
    values = np.round(10 * np.c_[np.sin(np.arange(120) / 4), rng.normal(size=120)])
    plain = pd.DataFrame(values, columns=["a", "b"])
    plain.loc[50, "a"] = np.nan
    nullable = pd.DataFrame(values, columns=["a", "b"]).astype(dtype)
    nullable.loc[50, "a"] = pd.NA
    return plain, nullable


@pytest.mark.parametrize("dtype", ["Float64", "Int64"])
def test_windows_of_a_nullable_frame_are_those_of_nan(dtype):
    plain, nullable = frames(dtype)
    before = nullable.copy()
    expected = Flatten(lookback_win=4).fit_transform(plain)
    np.testing.assert_array_equal(Flatten(lookback_win=4).fit_transform(nullable), expected)
    np.testing.assert_array_equal(Flatten(lookback_win=4).fit_transform(nullable["a"]),
                                  Flatten(lookback_win=4).fit_transform(plain["a"]))
    pd.testing.assert_frame_equal(nullable, before)


@pytest.mark.parametrize("dtype", ["Float64", "Int64"])
def test_a_detector_names_the_missing_value_as_for_nan(dtype):
    plain, nullable = frames(dtype)
    with pytest.raises(ValueError, match=r"X holds NaN \(first at row 50, column 'a' \(position 0\)\)"):
        MarginPane().fit(nullable)
    filled = nullable.fillna(0)
    np.testing.assert_array_equal(SlidingNeighbor().fit(filled[:80]).predict(filled[80:]),
                                  SlidingNeighbor().fit(plain.fillna(0)[:80]).predict(plain.fillna(0)[80:]))
