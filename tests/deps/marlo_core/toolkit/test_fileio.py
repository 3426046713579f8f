"""Whole-file writing: the value round-trips, an indent beyond any use is refused, and a
file is replaced whole or not at all."""

import os
import stat
import threading

import numpy as np
import pytest

from velmora.deps.marlo_core.toolkit import fileio


@pytest.mark.parametrize("indent", [None, 2, "\t"])
def test_save_json_round_trips(tmp_path, indent):
    path = tmp_path / "v.json"
    fileio.save_json({"a": [1, 2.5, None], "b": "x"}, str(path), indent=indent)
    assert fileio.load_json(str(path)) == {"a": [1, 2.5, None], "b": "x"}


@pytest.mark.parametrize("indent", [10**12, np.int64(10**12), 2**63])
def test_save_json_refuses_an_indent_beyond_any_use(tmp_path, indent):
    path = tmp_path / "v.json"
    with pytest.raises(ValueError, match="indent is too large"):
        fileio.save_json([1, 2], str(path), indent=indent)
    assert not path.exists()


def test_a_write_that_fails_leaves_the_file_that_was_there(tmp_path):
    path = tmp_path / "record.json"
    path.write_text('{"kept": true}')
    with pytest.raises(UnicodeEncodeError):
        fileio.save_txt(text="new \udc80 text", filename=str(path))  # text with no UTF-8 form
    assert path.read_text() == '{"kept": true}'
    assert [p.name for p in tmp_path.iterdir()] == ["record.json"]


@pytest.mark.parametrize("kind", ["named pipe", "link", "file with its own permissions"])
def test_what_a_path_names_is_kept_when_it_is_written(tmp_path, kind):
    # A pipe is written in place (renaming over it would replace it with a file), a link
    # keeps pointing at the file it names, and a file keeps its permission bits.
    path, target = tmp_path / "out.json", tmp_path / "target.json"
    received = []
    if kind == "named pipe":
        os.mkfifo(path)
        reader = threading.Thread(target=lambda: received.append(path.read_text()))
        reader.start()
    elif kind == "link":
        target.write_text("old")
        path.symlink_to(target)
    else:
        path.write_text("old")
        path.chmod(0o604)
    fileio.save_txt(text="new", filename=str(path))
    if kind == "named pipe":
        reader.join(timeout=30)
        assert received == ["new"] and stat.S_ISFIFO(path.lstat().st_mode)
    elif kind == "link":
        assert path.is_symlink() and target.read_text() == "new"
    else:
        assert path.read_text() == "new" and stat.S_IMODE(path.stat().st_mode) == 0o604
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["out.json"] + (["target.json"] if kind == "link" else []))
