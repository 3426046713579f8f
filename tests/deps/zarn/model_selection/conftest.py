"""Helpers shared by the splitter tests."""
import numpy as np
import pytest


def _fold_lists(folds):
    return [(train.tolist(), test.tolist()) for train, test in folds]


def _run(splitter, n, *args, **kw):
    try:
        return _fold_lists(splitter.split(np.zeros((n, 1)), *args, **kw)), None
    except (ValueError, ZeroDivisionError) as exc:
        return None, exc


@pytest.fixture(scope="session")
def as_lists():
    """Turns the (train, test) index arrays a split yields into pairs of lists."""
    return _fold_lists


@pytest.fixture(scope="session")
def run():
    """run(splitter, n, *args, **kw): the folds of a split of n rows as lists, or the
    exception of the first request."""
    return _run
