"""Streams a large JSON-array file item by item and reports throughput and peak memory.

Writes a file of about SIZE_MB megabytes (default 1024) holding one array of small
records, then makes one pass over it with ItemFlow.from_json_array (a map and a filter
on top, as a training loop would), and one pass with ijson.items alone for comparison.
Peak memory is the process's maximum resident set size, read before and after: a pass
that held the file would add about its size.  Last, a small file of arrays nested
100,000 deep (200 KB): the pass refuses it at the nesting limit, and the line shows the
time and memory that the refusal takes.

    PYTHONPATH=. .venv/bin/python bench/streams.py [SIZE_MB]
"""
import json
import os
import resource
import sys
import tempfile
import time

import ijson

from velmora.deps.marlo_core.data_model.streams.item_flow import ItemFlow


def max_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def write_array(path, size_mb):
    target = size_mb * 1024 * 1024
    per_chunk = 10000
    records = [
        json.dumps({"id": i, "ts": "2024-01-01T00:00:00", "values": [0.125, 1.5 - i % 3, -2.25, 3.0],
                    "label": "normal" if i % 7 else "anomaly"})
        for i in range(per_chunk)
    ]
    chunk = ",".join(records)
    written = 0
    count = 0
    with open(path, "w") as f:
        f.write("[")
        while written < target:
            f.write(("," if count else "") + chunk)
            written += len(chunk) + 1
            count += per_chunk
        f.write("]")
    return count


def timed(label, size_bytes, run):
    before = max_rss_mb()
    start = time.perf_counter()
    n = run()
    seconds = time.perf_counter() - start
    after = max_rss_mb()
    print(f"{label:<34} {n:>10,} items  {seconds:7.1f} s  {size_bytes / seconds / 1e6:7.1f} MB/s  "
          f"{n / seconds:>10,.0f} items/s  peak RSS {after:7.1f} MB (+{after - before:.1f})")
    return seconds


def main():
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "records.json")
        t0 = time.perf_counter()
        count = write_array(path, size_mb)
        size = os.path.getsize(path)
        print(f"wrote {size / 1e6:,.0f} MB, {count:,} records in {time.perf_counter() - t0:.0f} s; "
              f"ijson backend {ijson.backend}")

        def ijson_alone():
            n = 0
            with open(path, "rb") as f:
                for _ in ijson.items(f, "item"):
                    n += 1
            return n

        def item_flow_plain():
            n = 0
            for _ in ItemFlow.from_json_array(path):
                n += 1
            return n

        def item_flow():
            stream = ItemFlow.from_json_array(path).map(lambda r: r["values"]).filter(lambda v: v[0] > 0)
            n = 0
            for _ in stream:
                n += 1
            return n

        peer = timed("ijson.items alone", size, ijson_alone)
        plain = timed("ItemFlow.from_json_array", size, item_flow_plain)
        timed("ItemFlow json array + map + filter", size, item_flow)
        print(f"ratio ItemFlow / ijson: {plain / peer:.2f}")

        deep = os.path.join(tmp, "deep.json")
        with open(deep, "w") as f:
            f.write("[" * 100000 + "]" * 100000)

        def refused():
            try:
                for _ in ItemFlow.from_json_array(deep):
                    pass
            except ValueError:
                return 0
            raise AssertionError("a file nested 100,000 deep was read")

        timed("refusing 100,000 levels (200 KB)", os.path.getsize(deep), refused)


if __name__ == "__main__":
    main()
