"""What a write-back costs: ZScore.transform of a long frame whose keys interleave (sorted
by time), on pandas and on a local Spark, and of an unkeyed frame already in time order.

    PYTHONPATH=. .venv/bin/python bench/series_write_back.py [--keys K] [--stamps N] [--spark-stamps M]
        [--unkeyed-rows U] [--repeats R]

A frame of K keys over N integer time stamps (K x N rows, sorted by time, so each key's
rows interleave with the others'), one value column; ZScore with a given mean and sd,
keyed. Prints, per kind, the rows, the milliseconds of one transform (the least of
--repeats: the machine is shared) and the share of rows whose value came back on its own
row. The Spark frame has K x M rows (pyspark with pyarrow needed; skipped without). The
unkeyed frame has U rows stamped by the minute in time order (a log read as it was written),
ZScore unkeyed.
"""
import argparse
import warnings

import numpy as np
import pandas as pd

from _timing import best_of
from velmora.deps.marlo_ts.blocks.transformers.norm_rescalers import ZScore


def long_frame(keys, stamps, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"k": np.tile([f"metric-{i}" for i in range(keys)], stamps),
                          "t": np.repeat(np.arange(stamps), keys),
                          "v": rng.normal(100.0, 15.0, keys * stamps)})
    frame["note"] = frame["k"] + "@" + frame["t"].astype(str)
    return frame


def in_time_order(rows, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"t": pd.date_range("2024-01-01", periods=rows, freq="min"),
                          "v": rng.normal(100.0, 15.0, rows)})
    frame["note"] = frame["t"].astype(str)
    return frame


def report(kind, frame, run, rows_of, key="k"):
    block = ZScore(mean=100.0, sd=15.0, key_source=key, timestamp_source="t", value_source=["v"])
    seconds, out = best_of(lambda: run(block), REPEATS)
    back = rows_of(out)
    same_rows = (back["note"].to_numpy() == frame["note"].to_numpy()).mean()
    right = np.isclose(back["v"].to_numpy(), (frame["v"].to_numpy() - 100.0) / 15.0).mean()
    print(f"{kind:8} {len(frame):9,} rows {1000 * seconds:10.1f} ms   rows in order {same_rows:6.1%}   "
          f"values on their own row {right:6.1%}")


def main():
    global REPEATS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keys", type=int, default=50)
    parser.add_argument("--stamps", type=int, default=2000)
    parser.add_argument("--spark-stamps", type=int, default=400)
    parser.add_argument("--unkeyed-rows", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    REPEATS = args.repeats
    frame = long_frame(args.keys, args.stamps)
    report("pandas", frame, lambda block: block.transform(frame), lambda out: out)
    ordered = in_time_order(args.unkeyed_rows)
    report("unkeyed", ordered, lambda block: block.transform(ordered), lambda out: out, key=None)
    try:
        import pyarrow  # noqa: F401
        import pyspark  # noqa: F401
    except ImportError:
        print("pyspark or pyarrow not installed: Spark skipped")
        return
    from velmora.deps.marlo_ts.toolkit.spark_session import local_session

    session = local_session()
    small = long_frame(args.keys, args.spark_stamps)
    source = session.createDataFrame(small).cache()
    source.count()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        report("spark", small, lambda block: block.transform(source).toPandas(), lambda out: out)
    session.stop()


if __name__ == "__main__":
    main()
