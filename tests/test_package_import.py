"""A script run from a clone's root finds the source folder velmora/ first on sys.path (the
working folder comes first): without modules built in place, the import hands over to the
installed velmora, or fails saying why and what to do."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import velmora.version

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The package the tests run against: the installed one (CI) or the in-place build (dev).
BUILT = pathlib.Path(velmora.version.__file__).resolve().parent


@pytest.fixture(scope="module")
def clone(tmp_path_factory):
    """A folder laid out as a fresh clone's root: the package's sources, no built module."""
    root = tmp_path_factory.mktemp("clone")

    def sources_only(folder, names):
        return [n for n in names if not os.path.isdir(os.path.join(folder, n)) and not n.endswith(".py")]

    shutil.copytree(ROOT / "velmora", root / "velmora", ignore=sources_only)
    assert not list((root / "velmora").rglob("*.so"))
    return root


def python(code, cwd, *flags):
    # sys.path of this process after the child's own first entry (its working folder), so
    # that the child finds the package this process imports only past the clone's sources
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, *flags, "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=300)


def test_an_import_from_a_clones_root_reaches_the_built_package(clone):
    done = python("import velmora, velmora.version\n"
                  "from velmora.tolmar.cadence_models import CadenceModel\n"
                  "print(velmora.__file__); print(velmora.version.__file__); print(CadenceModel.__module__)\n"
                  "print(velmora.version.__version__)", clone)
    assert done.returncode == 0, done.stderr
    package, version, module, number = done.stdout.split("\n")[:4]
    assert pathlib.Path(package).resolve().parent == BUILT
    assert pathlib.Path(version).resolve().parent == BUILT
    assert module == "velmora.tolmar.cadence_models" and number == velmora.version.__version__


def test_the_console_script_runs_from_a_clones_root(clone):
    # what the installed velmora-surge-console script runs
    done = python("import sys; sys.argv = ['velmora-surge-console', '--help']\n"
                  "from velmora._console import surge_console; sys.exit(surge_console())", clone)
    assert done.returncode == 0, done.stderr
    assert "--prediction_type" in done.stdout


def test_without_an_installed_package_the_import_says_why_and_what_to_do(clone):
    # -S -E: no site-packages and no PYTHONPATH, so no built velmora anywhere on sys.path
    done = python("from velmora.tolmar.cadence_models import CadenceModel", clone, "-S", "-E")
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: velmora was imported from the source folder ")
    assert str(clone / "velmora") in last or str((clone / "velmora").resolve()) in last
    assert "which holds no built modules" in last and "tools/dev-build" in last and "pip install ." in last


def test_a_package_built_in_place_is_imported_from_its_own_folder(tmp_path):
    done = python("import velmora; print(velmora.__file__)", tmp_path)
    assert done.returncode == 0, done.stderr
    assert pathlib.Path(done.stdout.strip()).resolve().parent == BUILT
