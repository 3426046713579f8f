"""Callables with known faults, for the robustness suite's test of its own checks."""

import numpy as np


def binding_error(x):
    raise RuntimeError("Unable to convert call argument '2' to Python object (#define "
                       "PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)")


def error_result(x):
    try:
        binding_error(x)
    except RuntimeError as e:
        return {"error": f"Error during training: {e}"}


def clear_error(x):
    raise ValueError("x must be a positive integer")


def appends(items):
    items.append(None)


def writes(a):
    np.asarray(a)[..., 0] = -1.0


def fills_gaps(a):
    # numpy.asarray of a one-block frame is a view of it: a gap filler writing into it
    # fills the caller's frame (a frame without gaps shows nothing)
    v = np.asarray(a)
    # pandas 3 marks the view read-only, which a compiled filler writing through the buffer
    # would not see: the probe writes as such a filler does
    v.flags.writeable = True
    v[np.isnan(v)] = 0.0


def drops_rows(frame):
    frame.drop(index=frame.index[:1], inplace=True)


def reads(a, b):
    return np.asarray(a).sum() + len(b)


class CentresInPlace:
    """An estimator whose fit centres the caller's table."""

    def __init__(self, scale=1.0):
        self.scale = scale

    def fit(self, X, y=None):
        X -= X.mean(axis=0)
        return self

    def predict(self, X):
        return np.asarray(X)[:, 0]


class RefusesItsSetting:
    """An estimator whose fit fails in the binding layer on a setting that is not a number."""

    def __init__(self, scale=1.0):
        self.scale = scale

    def fit(self, X, y=None):
        if not isinstance(self.scale, float):
            binding_error(X)
        return self
