"""The series checks the feature functions run first."""
import numpy as np
import pandas as pd
import pytest

from velmora.zarn.transformers.utils.feature_engineering_utils import (
    check_single_dimensional_array,
    remove_nan_single_dimensional_array,
    remove_zero_single_dimensional_array,
)


@pytest.mark.parametrize(
    "x, expected",
    [
        ([1, 2, 3], [1.0, 2.0, 3.0]),
        ((1.5, np.nan), [1.5, np.nan]),
        (np.array([1, 2], dtype=np.int32), [1.0, 2.0]),
        (np.array([True, False]), [1.0, 0.0]),
        (pd.Series([4.0, 5.0], index=[10, 20]), [4.0, 5.0]),
        (np.array([[1.0], [2.0]]), [1.0, 2.0]),
        (np.array([[1.0, 2.0]]), [1.0, 2.0]),
        (pd.DataFrame({"a": [1, 2]}), [1.0, 2.0]),
        (np.arange(6.0)[::2], [0.0, 2.0, 4.0]),
        (np.array([1.0, 2.0], dtype=">f8"), [1.0, 2.0]),
        (np.array([1, None], dtype=object), [1.0, np.nan]),
        ([], []),
    ],
)
def test_check_returns_a_float64_vector(x, expected):
    out = check_single_dimensional_array(x)
    assert isinstance(out, np.ndarray) and out.dtype == np.float64 and out.ndim == 1
    assert out.flags.c_contiguous
    np.testing.assert_array_equal(out, expected)


def test_check_returns_a_float64_vector_unchanged():
    x = np.array([1.0, 2.0])
    assert check_single_dimensional_array(x) is x


@pytest.mark.parametrize(
    "x, error",
    [
        (3.0, ValueError),
        (np.zeros((2, 2)), ValueError),
        (np.zeros((1, 2, 2)), ValueError),
        (["a", "b"], TypeError),
        (np.array([1 + 2j]), TypeError),
        ([1, "a"], TypeError),
        (np.array([1, "a"], dtype=object), ValueError),
        ([[1, 2], [3]], ValueError),
    ],
)
def test_check_rejects_what_is_not_one_series_of_numbers(x, error):
    with pytest.raises(error):
        check_single_dimensional_array(x)


def test_remove_nan_keeps_order_and_may_empty():
    x = np.array([3.0, np.nan, 1.0, np.nan, 2.0])
    np.testing.assert_array_equal(remove_nan_single_dimensional_array(x), [3.0, 1.0, 2.0])
    assert remove_nan_single_dimensional_array(np.array([np.nan])).shape == (0,)
    clean = np.array([1.0, 2.0])
    assert remove_nan_single_dimensional_array(clean) is clean


def test_remove_zero_keeps_order():
    x = np.array([0.0, 2.0, -0.0, np.nan, 1.0])
    np.testing.assert_array_equal(remove_zero_single_dimensional_array(x), [2.0, np.nan, 1.0])
    assert remove_zero_single_dimensional_array(np.zeros(3)).shape == (0,)


def test_nan_removal_of_texts_raises_numpys_value_error():
    with pytest.raises(ValueError, match="could not convert string to float"):
        remove_nan_single_dimensional_array(np.array(["1", "2", "x"]))
