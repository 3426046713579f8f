"""Whole-file writing: the value round-trips, an indent beyond any use is refused, and a
file is replaced whole or not at all."""

import os
import re
import signal
import stat
import subprocess
import sys
import threading
import time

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


WRITERS = """
import os, sys, threading, time
from velmora.deps.marlo_core.toolkit import fileio
folder, size = sys.argv[1], int(sys.argv[2])
def write(i):
    while True:
        fileio.save_txt("x" * size, os.path.join(folder, f"f{i}.txt"))
for i in range(4):
    threading.Thread(target=write, args=(i,), daemon=True).start()
time.sleep(0.5)
print("writing", flush=True)
time.sleep(60)
"""


@pytest.mark.parametrize("size", [2_000_000, 200_000])
def test_a_signal_while_threads_write_leaves_no_temporary(tmp_path, size, with_default_signals):
    """SIGTERM while four threads write files over and over: the process ends by the signal
    and leaves every file whole and no temporary beside them, whichever moment of a write
    (the temporary just created, being written, put in place) each thread was at."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for attempt in range(4):
        folder = tmp_path / str(attempt)
        folder.mkdir()
        child = subprocess.Popen(with_default_signals([sys.executable, "-c", WRITERS, folder, size]), env=env,
                                 stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "writing\n"
        time.sleep(0.05 * attempt)
        child.send_signal(signal.SIGTERM)
        assert child.wait(timeout=60) == -signal.SIGTERM
        child.stdout.close()
        left = sorted(os.listdir(folder))
        assert all(not name.endswith(".tmp") for name in left), left
        assert all((folder / name).stat().st_size == size for name in left)


@pytest.mark.parametrize("text, pos", [
    ("[" * 513 + "]" * 513, 512),
    ('{"s": "[[[[{{{{", "t": ' + '{"u": [' * 256 + "1" + "]}" * 256 + "}", len('{"s": "[[[[{{{{", "t": ') + 255 * 7 + 6),
    ("\n  " + "[" * 100000 + "]" * 100000, 3 + 512),
], ids=["arrays", "objects and arrays after a string of brackets", "100,000 levels after blanks"])
def test_load_json_refuses_nesting_past_the_limit_at_its_bracket(tmp_path, text, pos):
    import json

    path = tmp_path / "deep.json"
    path.write_text(text)
    with pytest.raises(json.JSONDecodeError) as err:
        fileio.load_json(str(path))
    assert err.value.pos == pos and text[pos] in "[{"
    assert str(err.value).startswith(f"`{path}` nests arrays and objects deeper than 512 levels")


def test_load_json_reads_nesting_up_to_the_limit(tmp_path):
    import json

    for text in ("[" * 512 + "]" * 512, '{"a": ' * 511 + '"[[[[{{"' + "}" * 511):
        path = tmp_path / "ok.json"
        path.write_text(text)
        assert fileio.load_json(str(path)) == json.loads(text)


@pytest.mark.parametrize("content, said", [
    (b"", "is empty"),
    (b"\r\n\t  \n", "is empty but for blanks"),
], ids=["empty", "blanks"])
def test_load_json_says_that_a_file_holds_no_value(tmp_path, content, said):
    import json

    path = tmp_path / "reading 17.json"
    path.write_bytes(content)
    with pytest.raises(json.JSONDecodeError, match=f"^`{re.escape(str(path))}` {said}: it holds no JSON value"):
        fileio.load_json(str(path))


@pytest.mark.parametrize("content, at", [(b"\x00" * 64, 0), (b"\n\t \x00[1]", 3), (b"\x00\x00\x00{}", 0)])
def test_load_json_says_that_a_file_of_nul_bytes_holds_no_text(tmp_path, content, at):
    import json

    path = tmp_path / "zeroed.json"
    path.write_bytes(content)
    with pytest.raises(json.JSONDecodeError, match=f"^`{re.escape(str(path))}` holds no JSON text: a NUL character "
                                                   f"at char {at}") as err:
        fileio.load_json(str(path))
    assert err.value.pos == at


# ---------------------------------------------------------------- files that are no regular files


@pytest.mark.parametrize("load", [fileio.load_json, fileio.load_txt])
def test_a_named_pipe_is_refused_not_waited_on(tmp_path, named_pipe, load):
    path = str(named_pipe(tmp_path / "p.json"))
    with pytest.raises(FileNotFoundError, match=r"File `.*p\.json` is not a regular file \(a named pipe\)"):
        load(path)


READ_IN_A_CHILD = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))  # a reader that never ends fails fast
from velmora.deps.marlo_core.toolkit import fileio
try:
    getattr(fileio, sys.argv[1])(sys.argv[2])
except Exception as e:
    print(type(e).__name__, e)
"""


@pytest.mark.parametrize("load", ["load_json", "load_txt"])
def test_a_link_to_a_device_is_refused_not_read_without_end(tmp_path, load):
    link = tmp_path / "data.json"
    link.symlink_to("/dev/zero")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", READ_IN_A_CHILD, load, str(link)], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.stdout.strip() == f"FileNotFoundError File `{link}` is not a regular file (a character device)", \
        done.stdout + done.stderr


# Names as os.listdir and os.fsdecode give them for bytes that are not UTF-8 (a share mounted
# as Latin-1): the file with those bytes is read and written, and refusals name it.
@pytest.mark.parametrize("save, load, value", [
    (fileio.save_json, fileio.load_json, {"Temperatur": [1.5, 2]}),
    (fileio.save_txt, fileio.load_txt, "Z\u00e4hler\n"),
])
def test_files_whose_names_are_not_utf8(tmp_path, save, load, value):
    folder = os.path.join(bytes(tmp_path), b"Anlage S\xfcd")
    os.mkdir(folder)
    name = os.fsdecode(os.path.join(folder, b"Messwerte M\xe4rz.json"))
    save(value, name)
    assert os.listdir(folder) == [b"Messwerte M\xe4rz.json"]
    assert load(name) == value


def test_a_json_refusal_names_a_file_whose_name_is_not_utf8(tmp_path):
    path = os.path.join(bytes(tmp_path), b"leer \xfc.json")
    with open(path, "wb") as f:
        f.write(b"\n")
    with pytest.raises(ValueError, match=r"`.*leer \\xfc\.json` is empty but for blanks"):
        fileio.load_json(os.fsdecode(path))
