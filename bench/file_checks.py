"""The cost of reading only regular files: the readers open each file without waiting and
check it on its descriptor (fstat) before reading.  Times, best of several runs, the paths
where that check is paid per file: fileio.load_txt and fileio.load_json of one small file,
a pass of from_json_collection over FILES small files, and one pass of from_txt over a
file of small lines (the check once per pass).  Last, the anomaly runner's file front on
a 50,000-row CSV file and its gzip-compressed copy (read, bounded by the size limit, and
line-checked; the run itself replaced by a stub).

    PYTHONPATH=. .venv/bin/python bench/file_checks.py [FILES]
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import best_of  # noqa: E402

from velmora.deps.marlo_core.data_model.streams.item_flow import ItemFlow  # noqa: E402
from velmora.deps.marlo_core.toolkit import fileio  # noqa: E402
from velmora.deps.zarn.time_series import surge_console as sc  # noqa: E402


def main(files=2000):
    with tempfile.TemporaryDirectory() as tmp:
        one = os.path.join(tmp, "one.json")
        with open(one, "w") as f:
            json.dump({"id": 1, "values": [0.5, 1.5, 2.5]}, f)
        folder = os.path.join(tmp, "collection")
        os.mkdir(folder)
        for i in range(files):
            with open(os.path.join(folder, f"r{i:05d}.json"), "w") as f:
                json.dump({"id": i, "values": [0.5, 1.5, 2.5]}, f)
        lines = os.path.join(tmp, "lines.txt")
        with open(lines, "w") as f:
            f.write("".join(f"line {i}\n" for i in range(1000)))

        n = 20000
        t, _ = best_of(lambda: [fileio.load_txt(one) for _ in range(n)], 5)
        print(f"fileio.load_txt, one small file: {t / n * 1e6:.2f} us a call")
        t, _ = best_of(lambda: [fileio.load_json(one) for _ in range(n)], 5)
        print(f"fileio.load_json, one small file: {t / n * 1e6:.2f} us a call")
        stream = ItemFlow.from_json_collection(folder)
        t, out = best_of(lambda: list(stream), 5)
        assert len(out) == files
        print(f"from_json_collection, {files} small files: {t * 1e3:.1f} ms a pass ({t / files * 1e6:.2f} us a file)")
        stream = ItemFlow.from_txt(lines)
        m = 500
        t, _ = best_of(lambda: [list(stream) for _ in range(m)], 5)
        print(f"from_txt, a pass over 1000 lines: {t / m * 1e6:.1f} us")

        import gzip

        import numpy as np
        import pandas as pd

        rows = 50_000
        frame = pd.DataFrame({"Time": pd.date_range("2024-01-01", periods=rows, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
                              "sensor_1": np.sin(np.arange(rows) / 50), "sensor_2": np.cos(np.arange(rows) / 50)})
        csv = os.path.join(tmp, "data.csv")
        frame.to_csv(csv, index=False)
        with open(csv, "rb") as f, gzip.open(csv + ".gz", "wb") as g:
            g.write(f.read())
        sc.surge_console_wrapper = lambda data, **kw: {"rows": len(data)}
        for path in (csv, csv + ".gz"):
            t, out = best_of(lambda: sc.surge_console(path), 5)
            assert out == {"rows": rows}, out
            print(f"runner's file front, {os.path.basename(path)} ({os.path.getsize(path) / 1e6:.1f} MB): {t * 1e3:.1f} ms")


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:]))
