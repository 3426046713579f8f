"""The relationship pipelines scoring small batches, as a stream would hand them over: the cost
of a batch, for pipelines fitted now and for ones stored by the previous release (which are
scored as the pipelines fitted now are, see docs/anomaly.md).

    OMP_NUM_THREADS=1 PYTHONPATH=. .venv/bin/python bench/relationship_batches.py [--batches N] [--batch-rows N]

The data: statsmodels' US macroeconomic quarters (realcons, realinv, unemp), the first 120
rows training (those the stored pipelines were fitted on, tests/pickles/previous_release),
the rest cycled as new rows.  Each pipeline scores --batches batches of
--batch-rows rows with `predict(batch, prediction_type="sliding")`.

Prints, per pipeline, the median microseconds of a batch (best of three passes).
"""
import argparse
import pickle
import statistics
import time
import warnings
from pathlib import Path

from statsmodels.datasets import macrodata

STORED = Path(__file__).parents[1] / "tests" / "pickles" / "previous_release"


def stored(name):
    with open(STORED / f"relationship_{name.lower()}.pkl", "rb") as f:
        return pickle.load(f)


def batch_cost(pipeline, new, batches, size):
    best = float("inf")
    for _ in range(3):
        times = []
        for b in range(batches):
            start = (b * size) % (len(new) - size)
            batch = new[start:start + size]
            t0 = time.perf_counter()
            pipeline.predict(batch, prediction_type="sliding")
            times.append(time.perf_counter() - t0)
        best = min(best, statistics.median(times))
    return best * 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batches", type=int, default=300)
    parser.add_argument("--batch-rows", type=int, default=4)
    args = parser.parse_args()
    rows = macrodata.load_pandas().data[["realcons", "realinv", "unemp"]].to_numpy(dtype=float)
    new = rows[120:]
    warnings.simplefilter("ignore")
    pipelines = {}
    for name in ("GMM_L1", "GMM_L0"):
        # the stored pipeline with the model the collection builds now (scale False), fitted again
        now = stored(name).set_params(**{f"{name}__scale": False})
        pipelines[f"{name}, fitted now"] = now.fit(rows[:120])
        pipelines[f"{name}, stored by the previous release"] = stored(name)
    print("| pipeline | microseconds per batch |")
    print("|---|---|")
    for label, pipeline in pipelines.items():
        print(f"| {label} | {batch_cost(pipeline, new, args.batches, args.batch_rows):.0f} |")


if __name__ == "__main__":
    main()
