"""Causal parents of a simulated vector autoregression: mmpcBase against an exhaustive
conditional-independence search, with the same tester on the same data.

The system: N series, each driven by its own past and by the past of a few others (a
VAR(1) with a known, sparse parent graph).  The tester is the F-test of whether the lags
of X improve the least-squares prediction of Y_t from the lags of Y and of the
conditioning variables (for one lag, the test of a partial correlation).

The exhaustive search calls X a parent of Y when every conditioning set drawn from the
other N - 2 variables leaves X significant (largest p-value below alpha): 2**(N-2) tests
per ordered pair.  MMPC grows and prunes candidate sets instead.  Both are scored against
the true graph; MMPC's edges are those whose p-value is below the same alpha.  Last, the
cost of fit's check of the data it is given, at T and 4T rows.

    PYTHONPATH=. .venv/bin/python bench/causal_parents.py [N] [T]
"""
import importlib.util
import itertools
import pathlib
import sys
import time

import numpy as np

from velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery import mmpcBase


def _test_fixtures():
    # The tester is the one the tests use (tests/deps/sesko/ml/causal_modeling/conftest.py).
    path = pathlib.Path(__file__).resolve().parents[1] / "tests/deps/sesko/ml/causal_modeling/conftest.py"
    spec = importlib.util.spec_from_file_location("causal_fixtures", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


LaggedRegressionTester = _test_fixtures().LaggedRegressionTester


def simulate(N, T, seed=7):
    rng = np.random.default_rng(seed)
    A = np.diag(rng.uniform(0.2, 0.5, N))
    truth = {j: set() for j in range(N)}
    for j in range(1, N):  # one or two parents among the earlier series
        for p in rng.choice(j, size=min(j, int(rng.integers(1, 3))), replace=False):
            A[j, p] = rng.choice([-1, 1]) * rng.uniform(0.4, 0.6)
            truth[j].add(int(p))
    A *= 0.9 / max(1.0, np.max(np.abs(np.linalg.eigvals(A))))  # keep the system stable
    x = np.zeros((T, N))
    e = rng.standard_normal((T, N))
    for t in range(1, T):
        x[t] = A @ x[t - 1] + e[t]
    truth = {j: {p for p in ps if A[j, p] != 0} for j, ps in truth.items()}
    return x, truth


def exhaustive(data, alpha, tau_max=1):
    tester = LaggedRegressionTester()
    tester.set_data(data)
    N = data.shape[1]
    found = {}
    for y in range(N):
        found[y] = set()
        for x in range(N):
            if x == y:
                continue
            others = [v for v in range(N) if v not in (x, y)]
            worst = max(tester.run_test(x, y, list(S), tau_max)
                        for k in range(len(others) + 1) for S in itertools.combinations(others, k))
            if worst < alpha:
                found[y].add(x)
    return found, tester.calls


def score(found, truth):
    tp = sum(len(found[j] & truth[j]) for j in truth)
    fp = sum(len(found[j] - truth[j]) for j in truth)
    fn = sum(len(truth[j] - found[j]) for j in truth)
    return tp, fp, fn


def main():
    N = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    T = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    alpha = 0.01
    data, truth = simulate(N, T)
    print(f"VAR(1), N={N}, T={T}, {sum(map(len, truth.values()))} true edges, alpha={alpha}")

    start = time.perf_counter()
    tester = LaggedRegressionTester()
    pvalues = mmpcBase(data, tester, phase1_alpha=0.1).fit(data).predict()
    t_mmpc = time.perf_counter() - start
    mmpc = {int(j): {p for p, pv in ps.items() if pv < alpha} for j, ps in pvalues.items()}

    start = time.perf_counter()
    full, calls = exhaustive(data, alpha)
    t_full = time.perf_counter() - start

    for name, found, n_tests, seconds in (("mmpcBase", mmpc, tester.calls, t_mmpc),
                                          ("exhaustive", full, calls, t_full)):
        tp, fp, fn = score(found, truth)
        print(f"{name:>10}: {n_tests:7d} tests {seconds:8.3f} s   true edges found {tp}, false {fp}, missed {fn}")
    print(f"same edges: {mmpc == full}; speed-up {t_full / t_mmpc:.1f}x, tests {calls / tester.calls:.1f}x fewer")


class _NoTest:
    """A tester that answers at once, so that what is timed is the estimator's own reading
    of its arguments and data."""

    def set_data(self, data):
        self.data = data

    def get_params(self, deep=True):
        return {}

    def run_test(self, X, Y, Z, tau_max):
        return 1.0


def data_check_cost(N, T, repeat=20):
    """fit given the constructor's own data, and given an equal copy (compared value by
    value with the constructor's), at T and 4T rows: the copy's comparison grows with the
    data, the rest does not."""
    rows = {}
    for size in (T, 4 * T):
        data = np.random.default_rng(0).normal(size=(size, N))
        copy = data.copy()
        est = mmpcBase(data, _NoTest(), selected_variables=[0], tau_max=1)
        for label, given in (("own object", data), ("equal copy", copy)):
            best = float("inf")
            for _ in range(repeat):
                start = time.perf_counter()
                est.fit(given)
                best = min(best, time.perf_counter() - start)
            rows[size, label] = best
    for label in ("own object", "equal copy"):
        print(f"fit, {label:>10}: T={T} {rows[T, label] * 1e6:8.1f} us, T={4 * T} {rows[4 * T, label] * 1e6:8.1f} us"
              f"  (4T / T {rows[4 * T, label] / rows[T, label]:.2f})")


if __name__ == "__main__":
    main()
    data_check_cost(20, 5000)
