"""One fitted object serving several threads at once: each call works on its own working
state, so that every thread gets what the same calls give one after another in one
thread, prints nothing that a single thread would not, and leaves the object usable."""
import contextlib
import io
import threading

import numpy as np
import pytest

from velmora.tolmar.cadence_models import CadenceModel

THREADS = 4


def seasonal(n, start=0):
    t = np.arange(start, start + n, dtype=float)
    return np.column_stack([50 + 0.3 * t + 5 * np.sin(2 * np.pi * t / 12), 30 + 2 * np.sin(t / 3.0)])


def in_threads(calls):
    """Runs calls[i] in thread i (all released together) and returns their results in order."""
    results = [None] * len(calls)
    errors = []
    start = threading.Barrier(len(calls))

    def run(i):
        try:
            start.wait()
            results[i] = calls[i]()
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    workers = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    if errors:
        raise errors[0]
    return results


def same_as_alone(make_calls, rounds):
    """Runs each thread's calls `rounds` times, all threads at once, and compares every
    result with the same call made alone; returns what the threads printed."""
    calls = make_calls()
    alone = [call() for call in calls]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        together = in_threads([lambda call=call: [call() for _ in range(rounds)] for call in calls])
    for expected, got in zip(alone, together):
        for g in got:
            np.testing.assert_array_equal(g, expected)
    return printed.getvalue()


# ------------------------------------------------------------------ engine forecaster


@pytest.mark.parametrize("prediction_type", ["forecast", "sliding_window"])
def test_one_cadence_model_forecasts_for_several_threads(prediction_type):
    X = seasonal(160)
    m = CadenceModel(algorithm="hw", prediction_horizon=3).fit(X[:100])
    # each thread its own new rows: rows shared between threads would hide a copy fed twice
    news = [X[100 + 5 * i: 110 + 5 * i] + i for i in range(THREADS)]

    def make_calls():
        return [lambda new=new: m.predict(new, prediction_type=prediction_type) for new in news]

    printed = same_as_alone(make_calls, rounds=30)
    assert "Skipping Update model" not in printed
    # the fitted models are untouched and the attribute holds one call's copies
    np.testing.assert_array_equal(m.predict(news[0], prediction_type=prediction_type), make_calls()[0]())
    assert len(m.model_update_predict) == 2 and all(c not in m.model for c in m.model_update_predict)
