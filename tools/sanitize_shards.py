"""Runs test files under the sanitizers in separate pytest processes, several at a time.

Under AddressSanitizer a process that has imported every module of the package holds
about 12 GB; one that has run a folder of tests, a few GB.  One pytest process for the
whole suite (or pytest-xdist workers, which each end up importing nearly everything) would
need a memory limit so high that it no longer stops a process whose memory runs away,
and no two of them fit on a 24 GB machine.  So the files are split into shards: each file
that walks the whole package runs alone in the "wide" lane under a limit fitted to that,
the other files run a few at a time in shards under a tighter limit, in as many lanes as
the machine's memory holds beside the wide lane.

Called by tools/sanitize with the environment the sanitizers need (LD_PRELOAD,
UBSAN_OPTIONS, PYTHONPATH) and ASAN_OPTIONS without its hard RSS limit, which is set here
per shard.  Prints a line per shard and a closing line of counts; exits 1 when a shard
failed or was stopped, 0 otherwise.

    python tools/sanitize_shards.py REPORTS_DIR [pytest arguments]

Arguments naming an existing file or folder are the tests to run (tests/ when none is
named); the others go to every shard's pytest, in their order.
"""
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A file that imports every module of the package (a walk over the package, the class
# list of the protocol tests, the stored pickles of every class) needs the wide limit.
WIDE_MARKERS = re.compile(r"walk_packages|estimator_classes|pickle_cases")
# Files a shard holds at the most: each process pays the package's import under the
# sanitizers (about 20 s), so a shard of one file would spend more on starting than testing.
FILES_PER_SHARD = int(os.environ.get("VELMORA_SANITIZE_FILES_PER_SHARD", "6"))
COUNTS = re.compile(r"(\d+) (passed|failed|skipped|errors?|xfailed|xpassed|deselected)")


def mem_total_mb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) // 1024
    return 8192


def limits():
    """(wide limit, narrow limit, narrow lanes) in MB, from the settings or the machine."""
    total = mem_total_mb()
    # What the whole package needs under the sanitizers (12.5 GB measured) with room to
    # grow, but never more than 70 % of the machine: the wide lane must leave room.
    wide = int(os.environ.get("VELMORA_SANITIZE_RSS_MB", "0")) or min(16384, total * 7 // 10)
    narrow = int(os.environ.get("VELMORA_SANITIZE_SHARD_RSS_MB", "0")) or min(6144, wide)
    lanes = os.environ.get("VELMORA_SANITIZE_JOBS")
    if lanes:
        narrow_lanes = max(1, int(lanes) - 1)
    else:
        # What stays of 90 % of the machine beside the wide lane, in narrow limits; at
        # least one lane, and no more than the cores beside the wide lane.
        narrow_lanes = max(1, min((total * 9 // 10 - wide) // narrow, (os.cpu_count() or 2) - 1))
    return wide, narrow, narrow_lanes


def test_files(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            for folder, dirs, names in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith((".", "__")))
                files += [os.path.join(folder, n) for n in sorted(names) if re.fullmatch(r"test_.*\.py", n)]
        else:
            files.append(path)
    return files


def is_wide(path):
    with open(path, encoding="utf-8") as f:
        return bool(WIDE_MARKERS.search(f.read()))


def shards(files):
    """(lane kind, files) of every shard: the wide files one each, the rest in groups of
    neighbouring files (one folder's tests share the modules they import)."""
    wide = [f for f in files if is_wide(f)]
    narrow = [f for f in files if f not in wide]
    out = [("wide", [f]) for f in wide]
    group = []
    for f in narrow:
        if group and (len(group) == FILES_PER_SHARD or os.path.dirname(group[0]) != os.path.dirname(f)):
            out.append(("narrow", group))
            group = []
        group.append(f)
    if group:
        out.append(("narrow", group))
    return out


def counts(text):
    """Counts of pytest's closing line ("3 passed, 1 skipped in 2.0s")."""
    found = {}
    for line in reversed(text.splitlines()):
        if re.search(r" in [\d.]+s", line) and COUNTS.search(line):
            for n, what in COUNTS.findall(line):
                found[what.rstrip("s") if what.startswith("error") else what] = int(n)
            break
    return found


def main(argv):
    reports = argv[0]
    paths = [a for a in argv[1:] if os.path.exists(os.path.join(ROOT, a))]
    extra = [a for a in argv[1:] if a not in paths] or ["-q"]
    paths = paths or ["tests"]
    wide_mb, narrow_mb, narrow_lanes = limits()
    todo = shards(test_files(paths))
    os.makedirs(reports, exist_ok=True)
    base_options = os.environ.get("ASAN_OPTIONS", "")
    print(f"== {len(todo)} shards: files walking the package one at a time under {wide_mb} MB, the others "
          f"{FILES_PER_SHARD} files at the most under {narrow_mb} MB in {narrow_lanes} lanes beside them",
          flush=True)
    start = time.monotonic()
    queue = {"wide": [s for s in todo if s[0] == "wide"], "narrow": [s for s in todo if s[0] == "narrow"]}
    lanes = {"wide": 1, "narrow": narrow_lanes}
    running = {}   # pid -> (index, kind, files, log path, started, Popen)
    totals, failed, peak = {}, [], 0
    number = 0
    while queue["wide"] or queue["narrow"] or running:
        if not queue["wide"] and not any(r[1] == "wide" for r in running.values()):
            # The wide lane's memory, once its files are done, holds narrow shards.
            lanes["narrow"] = min(narrow_lanes + max(1, wide_mb // narrow_mb), os.cpu_count() or 2)
        for kind in ("wide", "narrow"):
            while queue[kind] and sum(1 for r in running.values() if r[1] == kind) < lanes[kind]:
                _, files = queue[kind].pop(0)
                number += 1
                limit = wide_mb if kind == "wide" else narrow_mb
                log = os.path.join(reports, f"shard-{number:03d}.log")
                env = dict(os.environ)
                env["ASAN_OPTIONS"] = f"{base_options}:hard_rss_limit_mb={limit}".lstrip(":")
                cmd = [sys.executable, "-m", "pytest", "--capture=sys", "-p", "no:cacheprovider", *extra, *files]
                with open(log, "w") as out:
                    proc = subprocess.Popen(cmd, cwd=ROOT, env=env, stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL)
                running[proc.pid] = (number, kind, files, log, time.monotonic(), proc)
        pid, status, usage = os.wait4(-1, 0)
        if pid not in running:
            continue
        index, kind, files, log, started, proc = running.pop(pid)
        proc.returncode = os.waitstatus_to_exitcode(status)
        rss_mb = usage.ru_maxrss // 1024
        peak = max(peak, rss_mb)
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        found = counts(text)
        for what, n in found.items():
            totals[what] = totals.get(what, 0) + n
        rc = proc.returncode
        ok = rc == 0 or (rc == 5 and extra != ["-q"])   # -k or -m may leave a shard without a test
        if not ok:
            failed.append((index, rc, files, log))
        shown = ", ".join(f"{n} {w}" for w, n in found.items()) or "no counts"
        name = files[0] if len(files) == 1 else f"{files[0]} (+{len(files) - 1})"
        print(f"[{index}/{len(todo)}] {'ok  ' if ok else 'FAIL'} {name}: {shown}; exit {rc}, "
              f"{time.monotonic() - started:.0f} s, peak {rss_mb} MB", flush=True)
    minutes = (time.monotonic() - start) / 60
    for index, rc, files, log in failed:
        print(f"== shard {index} ended with exit status {rc}: {' '.join(files)} (its output: {log})")
    closing = ", ".join(f"{totals.get(w, 0)} {w}" for w in ("passed", "failed", "skipped"))
    if totals.get("error"):
        closing += f", {totals['error']} errors"
    print(f"== shards: {len(todo)}, failed: {len(failed)}, peak resident memory of a process: {peak} MB, "
          f"{minutes:.1f} minutes")
    print(closing)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
