"""Long engine work and other Python threads: forecasts far ahead cost one pass over the
steps, and the engine lets other threads run while it works without Python objects."""
import sys
import threading
import time

import numpy as np
import pytest

from velmora.deps.sesko import forecasters


def ar_season(n=300, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    e = rng.normal(size=n)
    u = np.zeros(n)
    for i in range(1, n):
        u[i] = 0.7 * u[i - 1] + e[i]
    return 20 + 0.05 * t + 3 * np.sin(2 * np.pi * t / 12) + u


def fitted(model, y):
    model.update_model(list(range(len(y))), [float(v) for v in y])
    return model


# Forecasts of the per-step recursion the one-pass path replaced, for 1, 2, 12, 100 and
# 1000 steps ahead.
@pytest.mark.parametrize("keywords, expected", [
    ({}, [34.14277597571801, 36.088869890879614, 34.82267984885669, 43.62636034583844, 91.18960398257555]),
    ({"d": 0}, [33.87992943074076, 35.550108374812474, 32.91132236648449, 36.072804318001914, 31.177637881425316]),
    ({"season_length": 0, "p_max": 3, "q_max": 3},
     [34.05809054452036, 35.97294955949682, 34.70162884983164, 43.56215172549863, 91.07239596670065]),
])
def test_arima_forecasts_far_ahead_are_those_of_the_step_by_step_recursion(keywords, expected):
    model = fitted(forecasters.arima(**keywords), ar_season())
    got = [model.forecast_ahead(k) for k in (1, 2, 12, 100, 1000)]
    np.testing.assert_allclose(got, expected, rtol=1e-12)
    # forecast_at agrees with forecast_ahead far out as well
    assert model.forecast_at(model.last_time_updated + 1000) == pytest.approx(expected[-1], rel=1e-12)


def runs_beside(call):
    """How many times the calling thread ran while `call` was inside the engine in a
    second thread.  With a switch interval far longer than the test, the threads change
    only where one lets go of the interpreter: the second thread marks the call from
    just before it starts to just after it returns, with nothing in between that could
    hand over, so the count is 0 when the engine holds on for the whole call."""
    inside = [False]
    done = threading.Event()
    errors = []

    def work():
        try:
            inside[0] = True
            call()
            inside[0] = False
        except Exception as e:  # pragma: no cover - shows up in the assert
            inside[0] = False
            errors.append(e)
        finally:
            done.set()

    ran = 0
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        while not done.is_set():
            if inside[0]:
                ran += 1
            time.sleep(0)  # lets go of the interpreter, so a waiting thread can take it
        worker.join()
    finally:
        sys.setswitchinterval(old)
    assert not errors
    return ran


def test_other_threads_run_during_a_long_forecast():
    model = fitted(forecasters.arima(), ar_season())
    expected = model.forecast_ahead(2_000_000)
    got = []
    assert runs_beside(lambda: got.append(model.forecast_ahead(2_000_000))) > 0
    assert got == [expected]


def test_other_threads_run_while_one_update_starts_the_automatic_model():
    y = ar_season(600).tolist()
    model = forecasters.auto(min_training_data=600)
    for t, v in enumerate(y[:-1]):
        model.update_model(t, v)
    assert not model.is_initialized()
    # the last value of the training data starts every candidate on all of it
    assert runs_beside(lambda: model.update_model(len(y) - 1, y[-1])) > 0
    assert model.is_initialized()
    batch = fitted(forecasters.auto(min_training_data=600), y)
    assert model.forecast_ahead(5) == batch.forecast_ahead(5)


def test_short_calls_and_a_second_thread_on_the_same_model():
    """A thread that waits for a model another thread works on lets the rest run."""
    model = fitted(forecasters.arima(), ar_season())
    model.forecast_ahead(1)
    results = []

    def long():
        results.append(model.forecast_ahead(3_000_000))

    worker = threading.Thread(target=long)
    worker.start()
    # waits for the model's lock while the long forecast runs, then answers
    short = model.forecast_ahead(3)
    worker.join()
    assert short == fitted(forecasters.arima(), ar_season()).forecast_ahead(3)
    assert len(results) == 1 and np.isfinite(results[0])
