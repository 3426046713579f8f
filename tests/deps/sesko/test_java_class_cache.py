"""The folder of compiled Java classes ($VELMORA_JAVA_CACHE): a folder whose class files
are not those its build wrote is built again, or refused naming the folder; an intact one
is used as it is."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

pytest.importorskip("jpype")
if shutil.which("javac") is None and not os.environ.get("JAVA_HOME"):
    pytest.skip("no JDK on this machine", allow_module_level=True)

from velmora.deps.sesko.data_structures.context import java_classes  # noqa: E402


def class_files(folder):
    folder = pathlib.Path(folder)
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*.class"))}


@pytest.fixture(scope="module")
def pristine(tmp_path_factory):
    """A cache built once: its folder and class files."""
    cache = tmp_path_factory.mktemp("pristine")
    old = os.environ.get("VELMORA_JAVA_CACHE")
    os.environ["VELMORA_JAVA_CACHE"] = str(cache)
    try:
        folder = pathlib.Path(java_classes())
    finally:
        if old is None:
            del os.environ["VELMORA_JAVA_CACHE"]
        else:
            os.environ["VELMORA_JAVA_CACHE"] = old
    files = class_files(folder)
    assert files and folder.parent == cache
    return folder, files


@pytest.fixture
def cache_copy(pristine, tmp_path, monkeypatch):
    """A copy of the pristine cache in use: (its class folder, the pristine class files)."""
    folder, files = pristine
    copy = tmp_path / "cache" / folder.name
    shutil.copytree(folder, copy)
    monkeypatch.setenv("VELMORA_JAVA_CACHE", str(copy.parent))
    return copy, files


def largest(folder):
    return max(folder.rglob("*.class"), key=lambda p: p.stat().st_size)


def truncate(folder):
    path = largest(folder)
    path.write_bytes(path.read_bytes()[: path.stat().st_size // 2])


def empty(folder):
    largest(folder).write_bytes(b"")


def flip_a_byte(folder):
    path = largest(folder)
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0xFF
    path.write_bytes(bytes(data))


def remove_one(folder):
    largest(folder).unlink()


def add_a_stale_class(folder):
    (largest(folder).parent / "Stale.class").write_bytes(b"\xca\xfe\xba\xbe stale")


def without_list(folder):
    """A folder as an older release left it: class files and no list of them."""
    for p in folder.iterdir():
        if p.is_file() and not p.name.endswith(".class"):
            p.unlink()
    truncate(folder)


DAMAGE = [truncate, empty, flip_a_byte, remove_one, add_a_stale_class, without_list]


@pytest.mark.parametrize("damage", DAMAGE, ids=lambda f: f.__name__)
def test_a_damaged_folder_is_built_again(cache_copy, damage):
    folder, files = cache_copy
    damage(folder)
    assert pathlib.Path(java_classes()) == folder
    assert class_files(folder) == files
    assert sorted(p.name for p in folder.parent.iterdir() if p.name != ".install.lock") == [folder.name]


def no_compiler(monkeypatch, tmp_path):
    bare = tmp_path / "bin"
    bare.mkdir()
    monkeypatch.setenv("PATH", str(bare))
    monkeypatch.delenv("JAVA_HOME", raising=False)


@pytest.mark.parametrize("damage", [truncate, without_list], ids=lambda f: f.__name__)
def test_a_damaged_folder_that_cannot_be_built_again_is_refused_naming_it(cache_copy, damage, monkeypatch, tmp_path):
    folder, _ = cache_copy
    damage(folder)
    no_compiler(monkeypatch, tmp_path)
    with pytest.raises(RuntimeError) as caught:
        java_classes()
    text = str(caught.value)
    assert str(folder) in text and "VELMORA_JAVA_CACHE" in text and "javac" in text


def test_an_intact_folder_is_used_without_building(cache_copy, monkeypatch, tmp_path):
    folder, files = cache_copy
    no_compiler(monkeypatch, tmp_path)  # nothing to build with: the folder must do
    assert pathlib.Path(java_classes()) == folder
    assert class_files(folder) == files


CHILD = """
from velmora.deps.sesko.data_structures.cross_language import HostBatchProvider
print(type(HostBatchProvider.HostBatchProvider()).__name__)
"""


def test_the_java_interface_loads_after_its_classes_were_cut_short(cache_copy):
    """Truncated class files made every later import fail with "initialization failed"."""
    folder, _ = cache_copy
    for path in folder.rglob("*.class"):
        path.write_bytes(path.read_bytes()[:40])
    done = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr[-3000:]
    assert "HostBatchProvider" in done.stdout
