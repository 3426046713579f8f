"""Windows cut as views: read-only (sliding_window_view) and strided ([::2]) windows give
every function of the feature module, and the Haar band statistics, the same result as a
fresh copy of the window."""
import warnings

import numpy as np
import pytest

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F
from velmora.zarn.transformers.utils.haar_band_stats import calculate_haar_band_stats_for_band, get_Haar_Wavelet

MODULE = F.__name__
FUNCTIONS = sorted(n for n, f in vars(F).items() if callable(f) and getattr(f, "__module__", None) == MODULE)


def _series():
    rng = np.random.default_rng(7)
    x = rng.normal(size=120).cumsum() + 40.0
    x[rng.integers(0, 120, 6)] = 0.0
    return x


def _windows():
    x = _series()
    strided = x[::2]
    strided.flags.writeable = False
    return {
        "window": np.lib.stride_tricks.sliding_window_view(x, 24)[0],
        "strided window": np.lib.stride_tricks.sliding_window_view(x, 48)[3][::2],
        "strided slice": strided,
    }


WINDOWS = _windows()


def _outcome(fn, v):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return fn(v)
        except Exception as e:  # the same error on the copy is the expected result
            return type(e), str(e)


def _check(fn, view):
    assert not view.flags.writeable
    expected = _outcome(fn, view.copy())
    got = _outcome(fn, view)
    if isinstance(expected, tuple) and len(expected) == 2 and isinstance(expected[0], type):
        assert got == expected
    else:
        np.testing.assert_equal(got, expected)


def test_the_module_has_its_functions():
    assert "haar_band_stats" in FUNCTIONS and "mean" in FUNCTIONS and len(FUNCTIONS) > 100


@pytest.mark.parametrize("window", sorted(WINDOWS))
@pytest.mark.parametrize("name", FUNCTIONS)
def test_feature_on_a_view_equals_the_copy(name, window):
    _check(getattr(F, name), WINDOWS[window])


@pytest.mark.parametrize("window", sorted(WINDOWS))
@pytest.mark.parametrize("fn", [get_Haar_Wavelet, calculate_haar_band_stats_for_band])
def test_haar_band_stats_on_a_view(fn, window):
    view = WINDOWS[window]
    _check(fn, view)
    assert not isinstance(_outcome(fn, view), tuple)


def test_view_is_left_as_it_was():
    x = _series()
    view = np.lib.stride_tricks.sliding_window_view(x, 24)[0]
    before = view.copy()
    F.haar_band_stats(view)
    np.testing.assert_array_equal(view, before)
    assert not view.flags.writeable
