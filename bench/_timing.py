"""Timing shared by the benchmarks (each script runs with bench/ first on sys.path)."""
import gc
import time


def best_of(fn, repeat, collect=False):
    """(the shortest of `repeat` calls of fn() in seconds, the last call's result).

    With `collect`, the previous result is dropped and the garbage collected before each
    call, so that large outputs neither pile up nor get collected inside a timed call."""
    best, out = float("inf"), None
    for _ in range(repeat):
        if collect:
            out = None
            gc.collect()
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out
