"""Costs of the engine's safety nets: stoppable long work, checksummed bytes, far forecasts.

Tables (each measurement in a process of its own, so that peak memory is its own):
- far: arima forecast_ahead(k) for k and 4k: seconds and the growth of peak resident
  memory during the call (MB);
- update: one batch of n values (and 4n) into an engine model (hws, arima, auto), on the
  main thread (where Ctrl-C can stop it: a long update works on a copy) and on a second
  thread (no signal reaches it: no copy), seconds, the shortest of 3;
- stream: 50 batches of 1,000 values into an arima model that has seen n values (a batch
  quick next to a copy of the model goes into the model itself, on either thread);
- bytes: pickle.dumps / pickle.loads of a fitted auto model (the bytes carry and check a
  CRC-32), microseconds, the shortest of 20;
- load: pickle.loads of a model of each kind fitted on n values (every field of the bytes
  checked against the others and against what the kind can hold) and the first
  forecast_ahead(12) of the loaded model, microseconds, the shortest of 20.

    PYTHONPATH=. .venv/bin/python bench/engine_safety.py [far|update|stream|bytes|load ...]
"""
import json
import subprocess
import sys

PROGRAM = r"""
import json, pickle, resource, sys, threading, time
import numpy as np
from velmora.deps.sesko import forecasters

def series(n, seed=0):
    t = np.arange(n, dtype=float)
    return 100 + 0.01 * t + 10 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(seed).normal(size=n)

def make(kind):
    if kind == "hws":
        return forecasters.hws(samples_per_season=24, initial_training_seasons=4)
    if kind == "arima":
        return forecasters.arima(min_training_data=200)
    if kind == "bats":
        return forecasters.bats(training_sample_size=200)
    if kind == "arimax":
        return forecasters.arimax()
    return forecasters.auto(min_training_data=200)

def timed_on(where, run):
    # seconds of run() on the main thread or on a second one
    t = time.perf_counter()
    if where == "main":
        run()
    else:
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    return time.perf_counter() - t

what, kind, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
out = {}
if what == "far":
    model = forecasters.arima(min_training_data=100)
    model.update_model(list(range(300)), series(300).tolist())
    model.forecast_ahead(10)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t = time.perf_counter()
    model.forecast_ahead(n)
    out["seconds"] = time.perf_counter() - t
    out["mb"] = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
elif what == "update":
    y = series(n + 400)
    times = np.arange(n + 400)
    for where in ("main", "thread"):
        best = float("inf")
        for _ in range(3):
            model = make(kind)
            model.update_model(times[:400], y[:400])
            best = min(best, timed_on(where, lambda: model.update_model(times[400:], y[400:])))
        out[where] = best
elif what == "stream":
    t = np.arange(n + 50_000)
    y = series(len(t))
    for where in ("main", "thread"):
        model = make(kind)
        model.update_model(t[:n], y[:n])
        model.forecast_ahead(1)
        def run():
            for i in range(n, n + 50_000, 1000):
                model.update_model(t[i:i + 1000], y[i:i + 1000])
        out[where] = timed_on(where, run)
elif what == "bytes":
    model = forecasters.auto(min_training_data=200)
    model.update_model(list(range(n)), series(n).tolist())
    data = pickle.dumps(model)
    out["size"] = len(data)
    for name, f in (("dumps", lambda: pickle.dumps(model)), ("loads", lambda: pickle.loads(data))):
        best = float("inf")
        for _ in range(20):
            t = time.perf_counter()
            f()
            best = min(best, time.perf_counter() - t)
        out[name] = best * 1e6
elif what == "load":
    model = make(kind)
    y = series(n)
    if kind == "arimax":
        x = np.column_stack([np.sin(np.arange(n) / 7), np.cos(np.arange(n) / 5)])
        model.update_model(y + x @ [2.0, -1.0], x)
        ahead = lambda m: m.forecast_ahead(12, [0.0, 1.0])
    else:
        model.update_model(np.arange(n), y)
        ahead = lambda m: m.forecast_ahead(12)
    data = pickle.dumps(model)
    out["size"] = len(data)
    loads = forecast = float("inf")
    for _ in range(20):
        t = time.perf_counter()
        loaded = pickle.loads(data)
        loads = min(loads, time.perf_counter() - t)
        t = time.perf_counter()
        ahead(loaded)
        forecast = min(forecast, time.perf_counter() - t)
    out["loads"] = loads * 1e6
    out["forecast"] = forecast * 1e6
print(json.dumps(out))
"""


def measure(what, kind, n):
    done = subprocess.run([sys.executable, "-c", PROGRAM, what, kind, str(n)], capture_output=True, text=True,
                          check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


# name: (title, the (kind, n) measured, the columns shown with their formats)
TABLES = {
    "far": ("arima forecast_ahead(k = n): seconds, growth of peak memory (MB)",
            [("arima", 2_500_000), ("arima", 10_000_000)], [("seconds", ".3f"), ("mb", ".1f")]),
    "update": ("one batch of n values (seconds; main thread: stoppable, a long one on a copy)",
               [("hws", 50_000), ("hws", 200_000), ("arima", 50_000), ("arima", 200_000), ("auto", 5_000),
                ("auto", 20_000)], [("main", ".4f"), ("thread", ".4f")]),
    "stream": ("50 batches of 1,000 values into arima after n values (seconds)",
               [("arima", 250_000), ("arima", 1_000_000)], [("main", ".4f"), ("thread", ".4f")]),
    "bytes": ("pickle of an auto model fitted on n values (bytes; microseconds)",
              [("auto", 1_000), ("auto", 4_000)], [("size", "d"), ("dumps", ".0f"), ("loads", ".0f")]),
    "load": ("pickle.loads of a model fitted on n values, then its first forecast_ahead(12) (bytes; microseconds)",
             [("hws", 200_000), ("arima", 200_000), ("arimax", 20_000), ("bats", 50_000), ("auto", 4_000)],
             [("size", "d"), ("loads", ".0f"), ("forecast", ".0f")]),
}


def main(tables):
    for name in tables:
        title, cases, columns = TABLES[name]
        print(f"\n{title}")
        print(f"{'kind':>6} {'n':>10} " + " ".join(f"{c:>9}" for c, _ in columns))
        for kind, n in cases:
            r = measure(name, kind, n)
            print(f"{kind:>6} {n:>10} " + " ".join(f"{r[c]:>9{f}}" for c, f in columns))


if __name__ == "__main__":
    main(sys.argv[1:] or list(TABLES))
