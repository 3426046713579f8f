import os
import sys

import numpy as np
import pytest

# The judged-forecasts probe (a test-only extension) is built beside this file.
sys.path.insert(0, os.path.dirname(__file__))


@pytest.fixture
def feed():
    """feed(model, y, one_by_one=False): y at times 0, 1, ... as one batch or value by value."""

    def _feed(model, y, one_by_one=False):
        if one_by_one:
            for t, v in enumerate(y):
                model.update_model(t, float(v))
        else:
            model.update_model(list(range(len(y))), [float(v) for v in y])
        return model

    return _feed


@pytest.fixture
def weak_daily_season():
    """weak_daily_season(seed, n=480, amplitude=1.0): a daily sine of the given amplitude in
    AR(1) noise (sd about 1.7), too weak for the season search to be sure of it."""

    def _series(seed, n=480, amplitude=1.0):
        rng = np.random.default_rng(seed)
        e = np.zeros(n)
        for i in range(1, n):
            e[i] = 0.8 * e[i - 1] + rng.normal()
        return 50 + amplitude * np.sin(2 * np.pi * np.arange(n) / 24) + e

    return _series
