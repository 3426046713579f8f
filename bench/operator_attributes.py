"""Cost of reading a fitted attribute through a composition-library operator.

An operator of velmora's own (`SlidingNeighbor`, `ShellFitter`, ...) gives the fitted
attributes of the estimator its implementation wraps: a lookup that the implementation
misses goes on to that estimator.  This times `threshold_` and `n_features_in_` read from
a fitted `SlidingNeighbor` operator against the same reads from the bare estimator, on the
hourly count series of tests/tolmar/data (or a generated one of the same length).  Prints
the time per read of each and the added cost.

    PYTHONPATH=. .venv/bin/python bench/operator_attributes.py [--reads N] [--repeat R]
"""
import argparse
import os
import pathlib

import numpy as np

from _timing import best_of

DATA = str(pathlib.Path(__file__).parents[1] / "tests" / "tolmar" / "data" / "hourly_counts_h158.csv")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reads", type=int, default=20_000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    from velmora.pavo.sliding_neighbor import SlidingNeighbor, model_to_be_wrapped

    if os.path.exists(DATA):
        import pandas as pd

        X = pd.read_csv(DATA)["value"].to_numpy(float).reshape(-1, 1)
    else:
        X = (100 + 50 * np.sin(np.arange(748) * 2 * np.pi / 24)).reshape(-1, 1)
    op = SlidingNeighbor().fit(X)
    bare = model_to_be_wrapped().fit(X)
    assert op.threshold_ == bare.threshold_ and op.n_features_in_ == bare.n_features_in_

    def reads(obj):
        def run():
            for _ in range(args.reads):
                obj.threshold_
                obj.n_features_in_
        return run

    through, _ = best_of(reads(op), args.repeat)
    direct, _ = best_of(reads(bare), args.repeat)
    per = 2 * args.reads
    print(f"through the operator: {through / per * 1e6:.2f} us per read")
    print(f"bare estimator:       {direct / per * 1e6:.2f} us per read")
    print(f"added by forwarding:  {(through - direct) / per * 1e6:.2f} us per read")


if __name__ == "__main__":
    main()
