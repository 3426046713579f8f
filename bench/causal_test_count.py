"""How mmpcBase's work grows, and what `phase1_alpha` does to the graph, on simulated
vector autoregressions (bench/causal_parents.py's systems and tester).

1. Tests asked and seconds of one search of every variable's parents (tau_max 1), for
   N variables and T rows: the number of tests grows with the variables and with the
   rows too, since longer series make more candidates significant in phase 1, and each
   candidate multiplies the conditioning sets tried.
2. The graph of a search run with phase1_alpha = a against the graph of the default run
   (phase1_alpha 0.2) thresholded at a, over many systems: a lower phase1_alpha admits
   fewer candidates, so phase 2 conditions on fewer variables and may keep parents that
   the default run explains away.

    PYTHONPATH=. .venv/bin/python bench/causal_test_count.py
"""
import time
import warnings

from causal_parents import LaggedRegressionTester, simulate

from velmora.deps.sesko.ml.causal_modeling.algorithms.parent_discovery import mmpcBase


def growth(sizes=((5, 2000), (10, 2000), (20, 2000), (20, 5000), (20, 20000))):
    print("variables  rows    tests   tests/variable  seconds")
    for N, T in sizes:
        data, _ = simulate(N, T)
        tester = LaggedRegressionTester()
        start = time.perf_counter()
        mmpcBase(data, tester).fit(data).predict()
        seconds = time.perf_counter() - start
        print(f"{N:9d} {T:6d} {tester.calls:8d} {tester.calls / N:15.1f} {seconds:8.2f}")


def thresholded(edges, alpha):
    return {int(j): sorted(p for p, v in ps.items() if v <= alpha) for j, ps in edges.items()}


def phase1_alpha_against_threshold(N=10, T=150, systems=40):
    print(f"\nphase1_alpha = a against the default run thresholded at a ({systems} systems, N={N}, T={T})")
    for alpha in (0.05, 0.01):
        differ = extra_true = extra_false = lost = 0
        for seed in range(systems):
            data, truth = simulate(N, T, seed=seed)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                default = thresholded(mmpcBase(data, LaggedRegressionTester()).fit(data).predict(), alpha)
                direct = thresholded(
                    mmpcBase(data, LaggedRegressionTester(), phase1_alpha=alpha).fit(data).predict(), alpha)
            if default != direct:
                differ += 1
            for j in default:
                for p in set(direct[j]) - set(default[j]):
                    extra_true += p in truth[j]
                    extra_false += p not in truth[j]
                lost += len(set(default[j]) - set(direct[j]))
        print(f"a={alpha}: other graph in {differ} of {systems}; edges only in the direct run: "
              f"{extra_true} true, {extra_false} false; edges only in the thresholded run: {lost}")


if __name__ == "__main__":
    growth()
    phase1_alpha_against_threshold()
