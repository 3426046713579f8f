"""Speed of the lag-window transformers against the pandas shifts they reproduce.

The peer is what the transformers' output equals (checked before timing):

    LeanLagger:       concat([df.shift(i) for i in range(L - 1, 0, -1)] + [df], axis=1).values
    TargetLeanLagger: concat([df.shift(-j) for j in range(1, h + 1)], axis=1).values

Default shape: 200,000 rows x 8 columns, lookback 30 (the window LeanLagger chooses for
up to 5 columns is 30, 20 beyond), horizon 12.  Each side is timed --repeat times (best
kept).  Prints both times and the ratio pandas / velmora (above 1: ours is faster).

    PYTHONPATH=. .venv/bin/python bench/lean_laggers.py [--rows N] [--cols C] [--lookback L]
        [--horizon H] [--repeat R]
"""
import argparse

import numpy as np
import pandas as pd

from _timing import best_of


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=200_000)
    ap.add_argument("--cols", type=int, default=8)
    ap.add_argument("--lookback", type=int, default=30)
    ap.add_argument("--horizon", type=int, default=12)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    from velmora.sklearn.lean_laggers import LeanLagger, TargetLeanLagger

    n, C, L, h = args.rows, args.cols, args.lookback, args.horizon
    X = np.random.default_rng(0).standard_normal((n, C))
    lagger = LeanLagger(L).fit(X)
    target = TargetLeanLagger(h)

    def lag_peer():
        df = pd.DataFrame(X)
        return pd.concat([df.shift(i) for i in range(L - 1, 0, -1)] + [df], axis=1).values

    def target_peer():
        df = pd.DataFrame(X)
        return pd.concat([df.shift(-j) for j in range(1, h + 1)], axis=1).values

    for name, ours, peer in [("LeanLagger", lambda: lagger.transform(X), lag_peer),
                             ("TargetLeanLagger", lambda: target.transform(X), target_peer)]:
        a, b = ours(), peer()
        assert a.shape == b.shape and np.array_equal(a, b, equal_nan=True), f"{name}: layouts differ"
        del a, b
        t_ours, t_peer = best_of(ours, args.repeat, True)[0], best_of(peer, args.repeat, True)[0]
        print(f"{name}: {n:,} rows x {C} columns")
        print(f"  velmora            {t_ours * 1e3:9.1f} ms")
        print(f"  pandas shift/concat {t_peer * 1e3:8.1f} ms")
        print(f"  ratio pandas / velmora: {t_peer / t_ours:.2f}")


if __name__ == "__main__":
    main()
