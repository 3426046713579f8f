"""Model repository: opening a root and committing into it, at N and 4N records.

A root holds N committed models (each a record file in .models and a small archive); the
lines give the time to open it (read and check every record), to commit one more model
into it (the name check re-reads new records; the commit sweeps dead writers' leftovers
from the folders it writes), and the ratio of the 4N figure to the N one: a cost that
grows as the work does shows a ratio near 4 for the opening and near 1 for a commit
whose own work does not depend on N.

    PYTHONPATH=. .venv/bin/python bench/repository.py [N]
"""
import os
import sys
import tempfile

from _timing import best_of

from velmora.deps.marlo_core import ModuleBase
from velmora.deps.marlo_core.beta.catalog.repository import Repository
from velmora.deps.marlo_core.beta.remotes import LocalFolderRemote

REPEAT = 5


class Model(ModuleBase):
    kind = "block"
    feature = "anomaly"
    algorithm = "zscore"

    def save(self, dirpath):
        with open(os.path.join(dirpath, "config.json"), "w") as f:
            f.write("{}")


def filled_root(where, n):
    root = os.path.join(where, f"root-{n}")
    repo = Repository(root, LocalFolderRemote(os.path.join(where, f"remote-{n}")))
    for i in range(n):
        repo.commit(Model(), f"model-{i}", ["python"])
    return root, repo._remote_client


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    with tempfile.TemporaryDirectory() as where:
        figures = {}
        for size in (n, 4 * n):
            root, remote = filled_root(where, size)
            opening, repo = best_of(lambda: Repository(root, remote), REPEAT)
            count = iter(range(10**9))
            commit, _ = best_of(lambda: repo.commit(Model(), f"extra-{next(count)}", ["python"]), REPEAT)
            figures[size] = (opening, commit)
            print(f"{size:>6} records: open {opening * 1e3:8.1f} ms ({opening / size * 1e6:6.1f} us/record), "
                  f"commit {commit * 1e3:7.2f} ms")
        (o1, c1), (o4, c4) = figures[n], figures[4 * n]
        print(f"4N / N: open {o4 / o1:.2f}, commit {c4 / c1:.2f}")


if __name__ == "__main__":
    main()
