"""The command-line programs end as interrupted programs when Ctrl-C comes, even while
they are still importing what they stand on: exit status 130, no traceback.  A signal that
ends them while they write their output leaves the output of the last good run."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

PROGRAMS = {
    # entry point, a module its import loads at initialisation (where the interrupt lands)
    "surge_console": "velmora.deps.zarn.time_series.utils.types",
    "alert_window_export": "velmora.deps.sesko.ml.causal_modeling.algorithms.csd_input_adapters",
}

# A finder that raises KeyboardInterrupt when the named module is imported: the interrupt
# then lands inside the initialisation of the extension module that imports it.
INTERRUPT_AT = """
import sys
class _Interrupt:
    def find_spec(self, name, path=None, target=None):
        if name == {name!r}:
            raise KeyboardInterrupt
        return None
sys.meta_path.insert(0, _Interrupt())
"""

# The same import with the interrupt landing in code that reports it as unraisable and goes
# on, as a Cython module's initialisation does ("Exception ignored in ..."): a finalizer.
INTERRUPT_SWALLOWED_AT = """
import sys
class _Swallowed:
    def __del__(self):
        raise KeyboardInterrupt
class _Interrupt:
    def find_spec(self, name, path=None, target=None):
        if name == {name!r}:
            _Swallowed()
        return None
sys.meta_path.insert(0, _Interrupt())
"""

# A real SIGINT that lands in code catching every error (a library's import going on without
# an optional part, or reporting the failure as an ImportError of its own, as numpy's
# initialisation does): the interrupt never reaches the program as a KeyboardInterrupt.
INTERRUPT_CAUGHT_AT = """
import signal, sys
class _Interrupt:
    def find_spec(self, name, path=None, target=None):
        if name == {name!r}:
            caught = False
            try:
                signal.raise_signal(signal.SIGINT)
            except BaseException:
                caught = True
            if caught:  # outside the handler: nothing tells of the interrupt
                {answer}
        return None
sys.meta_path.insert(0, _Interrupt())
"""
INTERRUPT_LOST_AT = INTERRUPT_CAUGHT_AT.replace("{answer}", "pass")
INTERRUPT_REPLACED_AT = INTERRUPT_CAUGHT_AT.replace(
    "{answer}", "raise ImportError('PyCapsule_Import could not import module \"datetime\"')")


def child_env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")


def run(code, *args, timeout=300):
    return subprocess.run([sys.executable, "-c", code, *args], env=child_env(), capture_output=True, text=True,
                          timeout=timeout)


@pytest.mark.parametrize("interrupt", [INTERRUPT_AT, INTERRUPT_SWALLOWED_AT, INTERRUPT_LOST_AT, INTERRUPT_REPLACED_AT],
                         ids=["raised", "swallowed", "lost", "replaced"])
@pytest.mark.parametrize("entry, module", sorted(PROGRAMS.items()))
def test_an_interrupted_start_ends_the_program_with_status_130(entry, module, interrupt):
    code = interrupt.format(name=module) + (
        f"from velmora._console import {entry}\nsys.argv[0] = 'prog'\nsys.exit({entry}())\n")
    done = run(code)
    assert done.returncode == 130, done.stderr
    assert "Traceback" not in done.stderr and "initialization failed" not in done.stderr


def test_an_interrupted_import_is_a_keyboard_interrupt():
    # Not pybind11's ImportError "initialization failed": an import interrupted in a
    # notebook can simply be run again.
    module = PROGRAMS["surge_console"]
    code = INTERRUPT_AT.format(name=module) + (
        "try:\n"
        "    import velmora.deps.zarn.time_series.surge_console\n"
        "except BaseException as e:\n"
        "    print(type(e).__name__)\n")
    done = run(code)
    assert done.stdout.strip() == "KeyboardInterrupt", done.stdout + done.stderr


def test_ctrl_c_at_any_moment_of_a_run_ends_it_with_status_130(tmp_path, with_default_signals):
    # A real SIGINT at several moments: during the imports (seconds) and during the run.  The
    # moments are counted from the program's start (MARKER written as its entry point is
    # called), not from the launch: on a busy machine, the interpreter's own start-up (and
    # the wrapper that gives the program its default signal actions) can take longer than
    # the shortest delay, and a Ctrl-C there comes before there is any program to interrupt.
    data = tmp_path / "load.csv"
    rows = ["time,value"] + [f"2024-01-01 {h // 60:02d}:{h % 60:02d}:00,{(h * 7) % 13}" for h in range(600)]
    data.write_text("\n".join(rows) + "\n")
    marker = tmp_path / "started"
    code = "import sys\nfrom velmora._console import surge_console\nsys.argv[0] = 'velmora-surge-console'\n" \
           f"open({str(marker)!r}, 'w').close()\nsys.exit(surge_console())\n"
    args = ["-df", str(data), "-tc", "value", "-fc", "value", "-tmc", "time", "-output_df", str(tmp_path / "out.json")]
    for delay in (0.3, 1.0, 2.5):
        marker.unlink(missing_ok=True)
        child = subprocess.Popen(with_default_signals([sys.executable, "-c", code, *args]), env=child_env(),
                                 cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 120
        while not marker.exists() and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        assert marker.exists(), child.communicate(timeout=60)
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
        assert child.returncode == 130, (delay, child.returncode, err[-2000:])
        assert "Traceback" not in err, (delay, err[-2000:])


# The output's writer held half-way: the runner's result file once its first pieces are
# written (its writer encodes the result a piece at a time with a json.JSONEncoder made for
# the write), h5py (the export's feature file) writes one dataset, or the text file written
# inside the export's dictionaries file (another extension's writer) writes half, then
# says so in MARKER and waits there for the signal the test sends.
HOLD_THE_WRITE = """
import builtins, json, os, sys, time
MARKER, WHERE = {marker!r}, {where!r}
def _hold():
    open(MARKER, "w").close()
    time.sleep(120)
if WHERE == "result":
    class Encoder(json.JSONEncoder):
        pieces = 0
        def encode(self, o):
            Encoder.pieces += 1
            if Encoder.pieces == 3:  # "{{" and the first key and its value are written
                _hold()
            return super().encode(o)
    json.JSONEncoder = Encoder
elif WHERE == "features":
    import h5py
    class File(h5py.File):
        def create_dataset(self, *a, **kw):
            made = super().create_dataset(*a, **kw)
            self.flush()
            _hold()
            return made
    h5py.File = File
else:
    _open = builtins.open
    class Held:
        def __init__(self, f):
            self._f = f
        def write(self, text):
            self._f.write(text[: len(text) // 2])
            self._f.flush()
            _hold()
            return self._f.write(text[len(text) // 2:])
        def __getattr__(self, name):
            return getattr(self._f, name)
    def open(file, mode="r", *a, **kw):
        f = _open(file, mode, *a, **kw)
        return Held(f) if "dicts" in str(file) and ("w" in mode or "+" in mode) else f
    builtins.open = open
"""


def held_run(tmp_path, entry, where, args, sig, with_default_signals):
    marker = tmp_path / "writing"
    code = HOLD_THE_WRITE.format(marker=str(marker), where=where) + (
        f"from velmora._console import {entry}\nsys.argv[0] = 'prog'\nsys.exit({entry}())\n")
    # The program as started from a terminal, whatever this test's own job ignores.
    child = subprocess.Popen(with_default_signals([sys.executable, "-c", code, *args]), env=child_env(),
                             cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 240
    while not marker.exists() and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    assert marker.exists(), child.communicate(timeout=60)
    child.send_signal(sig)
    out, err = child.communicate(timeout=120)
    return child.returncode, out, err


def runner_outputs(tmp_path):
    data = tmp_path / "load.csv"
    rows = ["time,value"] + [f"2024-01-0{1 + h // 1440} {h // 60 % 24:02d}:{h % 60:02d}:00,{(h * 7) % 13}"
                             for h in range(2000)]
    data.write_text("\n".join(rows) + "\n")
    out = tmp_path / "out.json"
    out.write_text('{"run_time": "yesterday"}')  # the last good result
    args = ["-df", data, "-tc", "value", "-fc", "value", "-tmc", "time", "-al", "WINDOWAD", "-pt", "BATCH",
            "-lb", "6", "-output_df", out]
    return args, [out]


def export_outputs(tmp_path):
    alerts = tmp_path / "alerts.json"
    alerts.write_text(json.dumps([{"id": f"a{i}", "service": ["db", "web", "disk"][i % 3],
                                   "lastReceiveTime": {"epoch_time": 1700000000 + 60 * i}} for i in range(40)]))
    files = tmp_path / "files.txt"
    files.write_text(f"{alerts}\n")
    out = tmp_path / "out.h5"
    args = ["-i", files, "-o", out, "-t", "60", "-win", "4", "-v", "v2"]
    done = subprocess.run([sys.executable, "-c", "import sys; from velmora._console import alert_window_export; "
                           "sys.exit(alert_window_export())", *map(str, args)], env=child_env(), cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr  # the last good export
    # tonight's alerts differ, so that their dictionaries would differ too
    alerts.write_text(json.dumps([{"id": f"b{i}", "service": ["queue", "db"][i % 2],
                                   "lastReceiveTime": {"epoch_time": 1700100000 + 60 * i}} for i in range(40)]))
    return args, [out, tmp_path / "out.h5.dicts.json"]


@pytest.mark.parametrize("entry, where, outputs", [("surge_console", "result", runner_outputs),
                                                   ("alert_window_export", "features", export_outputs),
                                                   ("alert_window_export", "dictionaries", export_outputs)])
@pytest.mark.parametrize("sig, status", [(signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP),
                                         (signal.SIGINT, 130)])
def test_a_signal_while_the_output_is_written_leaves_the_last_good_output(tmp_path, entry, where, outputs, sig,
                                                                          status, with_default_signals):
    args, paths = outputs(tmp_path)
    before = {p: p.read_bytes() for p in paths}
    files_before = sorted(p.name for p in tmp_path.iterdir())
    code, out, err = held_run(tmp_path, entry, where, args, sig, with_default_signals)
    assert code == status, err[-2000:]
    assert {p: p.read_bytes() for p in paths} == before
    # nothing of the interrupted write is left beside them
    assert sorted(p.name for p in tmp_path.iterdir() if p.name != "writing") == files_before


@pytest.mark.parametrize("sig, status", [(signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP),
                                         (signal.SIGINT, 130)])
def test_the_signal_tests_do_not_depend_on_how_their_job_was_started(tmp_path, sig, status, with_default_signals):
    # As under nohup (SIGHUP), or in the background of a shell without job control (SIGINT):
    # this process ignores the signal, and the program it signals still ends by it.
    args, paths = runner_outputs(tmp_path)
    previous = signal.signal(sig, signal.SIG_IGN)
    try:
        code, out, err = held_run(tmp_path, "surge_console", "result", args, sig, with_default_signals)
    finally:
        signal.signal(sig, previous)
    assert code == status, err[-2000:]
