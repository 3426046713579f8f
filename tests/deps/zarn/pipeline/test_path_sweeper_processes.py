"""The processes of an asynchronous search: stopping a run ends its child with every
worker, an interrupt wakes a blocking get_result and stops the run, and a child whose
parent has died ends itself.  Processes are read from /proc; every wait is bounded."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

pytestmark = pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")

SLOW = """
import time
from sklearn.linear_model import Ridge


class Slow(Ridge):
    def fit(self, X, y=None):
        time.sleep(0.5)
        return super().fit(X, y)
"""

# Starts a long asynchronous search (about 200 settings of half a second per fold on two
# workers) and prints the child and its workers once the workers run.
START = """
import json, os, sys, time
import numpy as np
from slow import Slow
from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper


def tree(root):
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] != "Z":
                parents[int(name)] = int(fields[1])
    found, grew = {root}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return sorted(found)


def start():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 3))
    y = X @ np.array([1.0, 2.0, 0.0])
    p = PathSweeper()
    p.set_stages([[("slow", Slow())]])
    p.execute_async(X, y, n_jobs=2, param_grid={"slow__alpha": list(range(1, 200))})
    child = p._task.pid
    deadline = time.monotonic() + 60
    while len(tree(child)) < 3 and p._task.is_alive() and time.monotonic() < deadline:
        time.sleep(0.2)
    print(json.dumps(tree(child)), flush=True)
    return p
"""


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def wait_gone(pids, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        left = [pid for pid in pids if running(pid)]
        if not left:
            return []
        time.sleep(0.2)
    return [pid for pid in pids if running(pid)]


@pytest.fixture
def script(tmp_path, with_default_signals):
    (tmp_path / "slow.py").write_text(SLOW)
    (tmp_path / "start.py").write_text(START)

    def launch(body, **popen):
        path = tmp_path / "run.py"
        path.write_text(textwrap.dedent(body))
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path), os.environ.get("PYTHONPATH", "")]))
        proc = subprocess.Popen(with_default_signals([sys.executable, path]), cwd=tmp_path, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)
        line = proc.stdout.readline()
        if not line:
            proc.kill()
            pytest.fail("the search did not start: " + proc.stderr.read()[-3000:])
        return proc, json.loads(line)

    yield launch


def finish(proc):
    try:
        return proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()


def test_stop_execution_ends_the_child_with_its_workers(script):
    proc, pids = script("""
        from start import start
        if __name__ == "__main__":
            p = start()
            p.stop_execution()
            print(p._is_execution_finished, flush=True)
            input()
    """)
    assert len(pids) >= 3, pids  # the child and its two workers
    try:
        assert proc.stdout.readline().strip() == "not started"
        assert wait_gone(pids, 1) == []  # stop_execution waited for them
    finally:
        proc.stdin = None
        proc.kill()
        finish(proc)


@pytest.mark.parametrize("to_group", [False, True])
def test_an_interrupt_wakes_a_blocking_get_result_and_stops_the_run(script, to_group):
    proc, pids = script("""
        from start import start
        if __name__ == "__main__":
            p = start()
            try:
                p.get_result(block=True)
            except KeyboardInterrupt:
                print("interrupted", p._is_execution_finished, flush=True)
    """, start_new_session=True)
    time.sleep(1)
    if to_group:  # Ctrl-C in a terminal: the whole foreground group
        os.killpg(proc.pid, signal.SIGINT)
    else:
        proc.send_signal(signal.SIGINT)
    out, err = finish(proc)
    assert "interrupted not started" in out, err[-3000:]
    assert proc.returncode == 0 and wait_gone(pids, 10) == []


def test_a_child_whose_parent_died_ends_itself(script):
    proc, pids = script("""
        from start import start
        import time
        if __name__ == "__main__":
            p = start()
            time.sleep(600)
    """)
    proc.kill()
    finish(proc)
    assert wait_gone(pids, 30) == []


def test_an_uncaught_interrupt_does_not_wait_for_the_search(script):
    # Short sleeps: the kernel may hand the interrupt to one of the program's helper threads,
    # and Python raises it in the main thread only when that thread next runs Python code
    # (one long sleep would not end for it).
    proc, pids = script("""
        from start import start
        import time
        if __name__ == "__main__":
            p = start()
            while True:
                time.sleep(0.1)
    """, start_new_session=True)
    os.killpg(proc.pid, signal.SIGINT)
    out, err = finish(proc)
    assert "KeyboardInterrupt" in err and wait_gone(pids, 10) == []


ENDINGS = {
    "stop": """
        from start import start
        if __name__ == "__main__":
            p = start()
            p.stop_execution()
    """,
    "interrupt": """
        from start import start
        if __name__ == "__main__":
            p = start()
            try:
                p.get_result(block=True)
            except KeyboardInterrupt:
                print("interrupted", flush=True)
    """,
    "exit": """
        from start import start
        if __name__ == "__main__":
            p = start()
    """,
}


@pytest.mark.parametrize("ending", sorted(ENDINGS))
def test_an_ended_run_leaves_no_semaphore_of_its_workers(script, ending):
    proc, pids = script(ENDINGS[ending], start_new_session=True)
    if ending == "interrupt":
        time.sleep(1)
        os.killpg(proc.pid, signal.SIGINT)
    out, err = finish(proc)  # waits for every holder of stderr, the pool's resource tracker too
    assert proc.returncode == 0 and wait_gone(pids, 10) == [], err[-3000:]
    assert "leaked" not in err and "resource_tracker" not in err, err[-3000:]


# A search child whose main thread is held in the worker pool's own code (a file under a
# "joblib" directory, loaded without shadowing the real package) when a stop arrives.
HOLD = """
import time


def hold(seconds):
    until = time.monotonic() + seconds
    print("in", flush=True)
    while time.monotonic() < until:
        pass
"""

HELD_CHILD = """
import importlib.util
import sys
import time

from velmora.deps.zarn.pipeline import path_sweeper

spec = importlib.util.spec_from_file_location("pooled", sys.argv[1])
pooled = importlib.util.module_from_spec(spec)
spec.loader.exec_module(pooled)


class Results:
    _thread = None


def search(seconds):
    pooled.hold(seconds)
    print("out", flush=True)
    while True:
        time.sleep(0.01)


path_sweeper._run_search_in_child(search, (float(sys.argv[2]),), Results())
"""


@pytest.mark.parametrize("held, leaves", [(0.5, True), (30.0, False)])
def test_a_stop_waits_for_the_child_to_leave_the_pool_code(tmp_path, held, leaves, with_default_signals):
    # Cut short inside the pool's code, a pool is left half made or half released; the
    # stop waits until the main thread is out of it, and for at most about a second.
    (tmp_path / "joblib").mkdir()
    (tmp_path / "joblib" / "pooled.py").write_text(HOLD)
    (tmp_path / "child.py").write_text(HELD_CHILD)
    proc = subprocess.Popen(with_default_signals([sys.executable, tmp_path / "child.py",
                                                  tmp_path / "joblib" / "pooled.py", held]),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "in", proc.stderr.read()[-3000:]
        asked = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 128 + signal.SIGTERM, err[-3000:]
    assert ("out" in out) == leaves, (out, err[-3000:])
    if not leaves:
        assert time.monotonic() - asked < 10


FEEDING_CHILD = """
import threading
import time

from velmora.deps.zarn.pipeline import path_sweeper


class Results:
    _thread = None


def feed():
    time.sleep(0.3)
    print("fed", flush=True)


def search():
    # As a queue made in this process: its feeder thread is a daemon nobody joins.
    threading.Thread(target=feed, name="QueueFeederThread", daemon=True).start()


path_sweeper._run_search_in_child(search, (), Results())
"""


def test_the_child_ends_after_the_feeder_threads_of_its_queues(tmp_path):
    # A feeder thread releases its queue's semaphores as it ends; the process's end must
    # not cut that short.
    (tmp_path / "child.py").write_text(FEEDING_CHILD)
    done = subprocess.run([sys.executable, str(tmp_path / "child.py")], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0 and done.stdout.strip() == "fed", done.stderr[-3000:]


def test_a_killed_child_leaves_no_worker_behind_and_stays_reported(script):
    # Killed by the system (SIGKILL, the OOM killer): the child cannot end its workers
    # itself; get_result, which finds it gone, ends them, and reports the failure on every call.
    proc, pids = script("""
        import os, signal, time
        from start import start
        if __name__ == "__main__":
            p = start()
            os.kill(p._task.pid, signal.SIGKILL)
            for block in (True, False, True):
                try:
                    p.get_result(block=block)
                    print("returned", flush=True)
                except RuntimeError as error:
                    print("raised", "exit code -9" in str(error), flush=True)
            time.sleep(600)
    """)
    assert len(pids) >= 3, pids  # the child and its two workers
    try:
        assert [proc.stdout.readline().strip() for _ in range(3)] == ["raised True"] * 3
        assert wait_gone(pids, 1) == []  # get_result ended them before it raised
    finally:
        proc.kill()
        finish(proc)


def test_a_completed_run_leaves_nothing_to_clean_up(script):
    # The worker pool's memory-mapping folders are released in the child before it ends:
    # no "leaked folder objects" from the pool's resource tracker.
    proc, _ = script("""
        import numpy as np
        from sklearn.linear_model import Ridge
        from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper
        if __name__ == "__main__":
            print("[]", flush=True)
            rng = np.random.default_rng(0)
            X = rng.normal(size=(60, 3))
            p = PathSweeper()
            p.set_stages([[("ridge", Ridge())]])
            p.execute_async(X, X @ np.array([1.0, 2.0, 0.0]), n_jobs=2,
                            param_grid={"ridge__alpha": [0.1, 1.0, 10.0, 100.0]})
            result = p.get_result(block=True)
            while not (isinstance(result, tuple) and len(result) == 2):
                result = p.get_result(block=True)
            print("done", flush=True)
    """, start_new_session=True)
    out, err = finish(proc)  # waits for every holder of stderr, the pool's resource tracker too
    assert proc.returncode == 0 and "done" in out, err[-3000:]
    assert "leaked" not in err and "resource_tracker" not in err, err[-3000:]
