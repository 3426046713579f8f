"""Cost of checking the compiled Java classes at every start of the JVM.

`java_classes()` (called by `start_jvm()`, which loading HostBatchProvider calls) finds
the cache folder of the engine's Java classes by the digest of their sources and uses it
only when its class files are exactly those its build listed, with their SHA-256.  This
times that call on an intact folder (nothing is built) against the part it always had:
reading and hashing the sources to name the folder.  Prints both times and the added cost
of the check.  The first build (javac) is done once before timing and not counted.

    PYTHONPATH=. .venv/bin/python bench/java_class_cache.py [--repeat R]
"""
import argparse
import hashlib
import os
import pathlib
import tempfile

from _timing import best_of


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=50)
    args = ap.parse_args()

    import velmora.deps.sesko
    from velmora.deps.sesko.data_structures.context import java_classes

    src = pathlib.Path(velmora.deps.sesko.__file__).parent / "java"

    def source_digest():
        sha = hashlib.sha256()
        for f in sorted(src.rglob("*.java")):
            sha.update(str(f.relative_to(src)).encode())
            sha.update(f.read_bytes())
        return sha.hexdigest()[:16]

    with tempfile.TemporaryDirectory() as cache:
        os.environ["VELMORA_JAVA_CACHE"] = cache
        folder = pathlib.Path(java_classes())  # the first build, not timed
        classes = list(folder.rglob("*.class"))
        size = sum(p.stat().st_size for p in classes)
        assert folder.name == source_digest()
        checked, _ = best_of(java_classes, args.repeat)
        digest_only, _ = best_of(source_digest, args.repeat)
    print(f"{len(classes)} class files, {size} bytes")
    print(f"java_classes() on an intact folder: {checked * 1e3:.3f} ms")
    print(f"naming the folder (source digest):  {digest_only * 1e3:.3f} ms")
    print(f"added by the check:                 {(checked - digest_only) * 1e3:.3f} ms")


if __name__ == "__main__":
    main()
