"""The command-line programs end as interrupted programs when Ctrl-C comes, even while
they are still importing what they stand on: exit status 130, no traceback."""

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


def child_env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")


def run(code, *args, timeout=300):
    return subprocess.run([sys.executable, "-c", code, *args], env=child_env(), capture_output=True, text=True,
                          timeout=timeout)


@pytest.mark.parametrize("entry, module", sorted(PROGRAMS.items()))
def test_an_interrupted_start_ends_the_program_with_status_130(entry, module):
    code = INTERRUPT_AT.format(name=module) + (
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


def test_ctrl_c_at_any_moment_of_a_run_ends_it_with_status_130(tmp_path):
    # A real SIGINT at several moments: during the imports (seconds) and during the run.
    data = tmp_path / "load.csv"
    rows = ["time,value"] + [f"2024-01-01 {h // 60:02d}:{h % 60:02d}:00,{(h * 7) % 13}" for h in range(600)]
    data.write_text("\n".join(rows) + "\n")
    code = "import sys\nfrom velmora._console import surge_console\nsys.argv[0] = 'velmora-surge-console'\n" \
           "sys.exit(surge_console())\n"
    args = ["-df", str(data), "-tc", "value", "-fc", "value", "-tmc", "time", "-output_df", str(tmp_path / "out.json")]
    for delay in (0.3, 1.0, 2.5):
        child = subprocess.Popen([sys.executable, "-c", code, *args], env=child_env(), cwd=tmp_path,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
        assert child.returncode == 130, (delay, child.returncode, err[-2000:])
        assert "Traceback" not in err, (delay, err[-2000:])
