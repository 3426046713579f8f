"""What reading a value column of dtype object costs (numbers with pd.NA among them, as
pandas keeps them): GapBridger.transform and CadenceModel's row reading on 100,000 rows,
beside the same values as a Float64 column.

    PYTHONPATH=. .venv/bin/python bench/object_columns.py
"""
import numpy as np
import pandas as pd

from _timing import best_of
from velmora.tolmar.cadence_models import _numeric_rows
from velmora.tolmar.gap_bridger import GapBridger

ROWS = 100_000


def main():
    rng = np.random.default_rng(5)
    values = 100 + rng.normal(0, 5, ROWS).cumsum()
    gaps = rng.random(ROWS) < 0.02
    objects = pd.DataFrame({"y": pd.Series([pd.NA if g else v for g, v in zip(gaps, values)], dtype=object)})
    floats = pd.DataFrame({"y": pd.array(np.where(gaps, np.nan, values), dtype="Float64")})
    print(f"{ROWS:,} rows, 2% pd.NA, best of 5 (ms)")
    print(f"{'reader':<28}{'object':>10}{'Float64':>10}")
    for name, read in [("GapBridger().transform", lambda X: GapBridger().transform(X)),
                       ("CadenceModel row reading", lambda X: _numeric_rows(X))]:
        times = [best_of(lambda: read(X), 5)[0] * 1e3 for X in (objects, floats)]
        print(f"{name:<28}" + "".join(f"{t:>10.1f}" for t in times))


if __name__ == "__main__":
    main()
