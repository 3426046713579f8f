"""Ctrl-C during long engine work: KeyboardInterrupt within moments, the model as it was."""

import os
import subprocess
import sys
import textwrap

import pytest

# Each program starts long work, sends itself SIGINT a moment in and prints how long
# after the signal KeyboardInterrupt came, then checks what the interrupted call left.
COMMON = """
import os, pickle, signal, sys, threading, time
import numpy as np
from velmora.deps.sesko import forecasters

def interrupted(work, after=0.5):
    sent = []
    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(after, send).start()
    try:
        work()
    except KeyboardInterrupt:
        print("late", time.monotonic() - sent[0])
        return
    print("finished")

def series(n):
    t = np.arange(n, dtype=float)
    return 100 + 0.01 * t + 10 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(0).normal(size=n)
"""

PROGRAMS = {
    "auto batch update": """
        model = forecasters.auto(min_training_data=48)
        y = series(1_000_100)
        model.update_model(list(range(100)), y[:100].tolist())
        before = pickle.dumps(model)
        # a missing step: the batch is taken value by value, every forecast path made
        times = np.arange(100, len(y))
        times[-1] += 1
        interrupted(lambda: model.update_model(times, y[100:]))
        assert pickle.dumps(model) == before, "the interrupted update changed the model"
        model.update_model(np.arange(100, 200), y[100:200])
        assert model.last_time_updated == 199
    """,
    "arima far forecast": """
        model = forecasters.arima(min_training_data=100)
        model.update_model(list(range(300)), series(300).tolist())
        near = model.forecast_ahead(3)
        before = pickle.dumps(model)
        interrupted(lambda: model.forecast_ahead(10**9))
        assert model.forecast_ahead(3) == near and pickle.dumps(model) == before
    """,
    "hws gap": """
        model = forecasters.hws(samples_per_season=24, initial_training_seasons=4)
        model.update_model(list(range(300)), series(300).tolist())
        before = pickle.dumps(model)
        interrupted(lambda: model.update_model(300 + 999_999, 100.0))
        assert pickle.dumps(model) == before, "the interrupted update changed the model"
    """,
    "CadenceModel autoforecaster fit": """
        from velmora.tolmar.cadence_models import CadenceModel
        X = series(4_000_000).reshape(-1, 1)
        # after the rows are read, while the engine takes them in
        interrupted(lambda: CadenceModel(algorithm="autoforecaster").fit(X), after=1.0)
        model = CadenceModel(algorithm="autoforecaster").fit(X[:300])
        assert np.isfinite(model.predict()).all()
    """,
}


@pytest.mark.parametrize("case", sorted(PROGRAMS))
def test_ctrl_c_stops_long_engine_work(case, with_default_signals):
    program = COMMON + textwrap.dedent(PROGRAMS[case])
    done = subprocess.run(with_default_signals([sys.executable, "-c", program]), capture_output=True, text=True,
                          timeout=600,
                          env=dict(os.environ, PYTHONFAULTHANDLER="1"))
    assert done.returncode == 0, done.stderr[-3000:]
    words = done.stdout.split()
    assert words[0] == "late", done.stdout
    # the check runs every 50 ms; a loaded machine may add to that, the work itself far more
    assert float(words[1]) < 3.0
