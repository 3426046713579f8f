import contextlib
import io
import json
import os
import pathlib
import pickle
import shutil
import subprocess
import sys
import tomllib

import h5py
import numpy as np
import pytest

import velmora.deps.sesko.ml.causal_modeling.examples.public_cloud_IA_pipeline.alert_window_export as awe
from velmora.deps.sesko.ml.causal_modeling.algorithms.csd_input_adapters import (
    timeEquidistantToWindowed, timeStampedToTimeEquidistant)

ROOT = pathlib.Path(__file__).resolve().parents[5]
SAMPLES = sorted((ROOT / "examples/data/alerts").glob("*.json"))
M = timeEquidistantToWindowed.PADDING_INDEX_MARKER


def script_command():
    """The console script as a fresh install has it, else the call its wrapper makes."""
    with open(ROOT / "pyproject.toml", "rb") as f:
        target = tomllib.load(f)["project"]["scripts"]["velmora-alert-window-export"]
    installed = shutil.which("velmora-alert-window-export", path=os.path.dirname(sys.executable))
    if installed:
        return [installed]
    module, func = target.split(":")
    return [sys.executable, "-c", f"import sys; from {module} import {func}; sys.exit({func}())"]


def run_tool(args, cwd, check=True):
    # the child imports velmora from where this process did (installed or in-place build)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run(script_command() + [str(a) for a in args], cwd=cwd, env=env, capture_output=True, text=True)
    if check:
        assert done.returncode == 0, done.stderr
    return done


@pytest.fixture
def listed(tmp_path):
    """A list file naming the sample alert files; returns (list path, output path)."""
    fof = tmp_path / "files.txt"
    fof.write_text("".join(f"{p}\n" for p in SAMPLES))
    return fof, tmp_path / "out.h5"


# ------------------------------------------------------------------ the whole run
def test_console_script_writes_the_feature_file(listed, tmp_path):
    fof, out = listed
    done = run_tool(["-i", fof, "-o", out, "-t", "60", "-win", "4", "-v", "v2", "-r", "0.2,0.1"], tmp_path)
    lines = done.stdout.splitlines()
    assert lines[:2] == ["INFO: Got 2 input files to read from.", f"INFO: Read 30 alerts from {SAMPLES[0]}"]
    assert "INFO: Total alerts: 60" in lines and "INFO: Ratio dev=0.200000 / test=0.100000" in lines
    dicts = json.loads((tmp_path / "out.h5.dicts.json").read_text())
    assert dicts["fields"] == ["alertName", "datacenter", "service", "severity"]
    with h5py.File(out, "r") as f:
        names = list(f)
        descr = json.loads(f["X_train_descr"][()].decode())
        X = {k: f[k][()] for k in ("X_train", "Y_train", "X_dev", "Y_dev", "X_test", "Y_test")}
        simid = {k: f[k][()] for k in ("trainset_simid", "devset_simid", "testset_simid")}
        info = {k: pickle.loads(f[k][()].tobytes()) for k in ("trainset_info", "devset_info", "testset_info")}
    assert sorted(names) == sorted(["X_train", "Y_train", "X_dev", "Y_dev", "X_test", "Y_test", "trainset_simid",
                                    "devset_simid", "testset_simid", "X_train_descr", "trainset_info",
                                    "devset_info", "testset_info"])
    # Codes: 0 for values not seen, 1.. for the values seen; the padding code after them.
    assert descr == [["alertName", 7], ["datacenter", 5], ["service", 6], ["severity", 6]]
    n = sum(len(v) for k, v in X.items() if k.startswith("X_"))
    assert len(X["X_test"]) == int(0.1 * n) and len(X["X_dev"]) == int(0.2 * n)
    for part in ("train", "dev", "test"):
        np.testing.assert_array_equal(X[f"X_{part}"], X[f"Y_{part}"])
        assert info[f"{part}set_info"].shape == X[f"X_{part}"].shape[:2]
    np.testing.assert_array_equal(np.concatenate(list(simid.values())), np.arange(n))
    assert X["X_train"].shape[1:] == (4, 4)
    # Padded positions hold the padding code (the counts) and carry the marker as identifier.
    ids = np.concatenate([info[k] for k in ("trainset_info", "devset_info", "testset_info")])
    windows = np.concatenate([X["X_train"], X["X_dev"], X["X_test"]])
    padded = ids == str(M)
    assert padded.any() and (windows[padded] == [6, 4, 5, 5]).all()
    assert set(ids[~padded]) <= {f"A{k:04d}" for k in range(1, 61)}
    # Within a window the alerts come in time order.
    assert ids[0, 0] == "A0001"


def test_silent_reload_of_dictionaries_and_v1_times(listed, tmp_path):
    fof, out = listed
    run_tool(["-i", fof, "-o", out, "-t", "60", "-win", "3", "-v", "v2"], tmp_path)
    # Format v1: the time field is text; its seconds come from the parsed text, as UTC.
    alerts = json.loads(SAMPLES[0].read_text())
    for a in alerts:
        a["stamp"] = np.datetime_as_string(np.datetime64(a["lastReceiveTime"]["epoch_time"], "s")) + "Z"
        del a["lastReceiveTime"], a["firstReceiveTime"]
    v1 = tmp_path / "v1.json"
    v1.write_text(json.dumps(alerts))
    fof.write_text(f"{v1}\n")
    dicts = tmp_path / "out.h5.dicts.json"
    kept = tmp_path / "kept.json"
    dicts.rename(kept)
    done = run_tool(["-i", fof, "-o", out, "-t", "60", "-win", "3", "-v", "v1", "-tfield", "stamp", "-LD", kept,
                     "-s", "-C", "datacenter:fra02"], tmp_path, check=True)
    assert not dicts.exists()
    assert all(not line.startswith(("INFO: Got", "INFO: Sorting", "INFO: Ratio", "INFO: Encoding", "INFO: New data"))
               for line in done.stdout.splitlines())
    assert "INFO: Saving..." in done.stdout and "INFO: --> after filtering the field datacenter has unique " \
                                                "values fra02. Check if that is ok." in done.stdout
    with h5py.File(out, "r") as f:
        assert json.loads(f["X_train_descr"][()].decode())[1] == ["datacenter", 5]


def run_with(listed, tmp_path, **flags):
    """The tool on the sample list with the usual options, `flags` ({"-r": "0.1"}) replacing or adding."""
    fof, out = listed
    base = {"-i": fof, "-o": out, "-t": "60", "-win": "3", "-v": "v2", **flags}
    return run_tool([x for kv in base.items() for x in kv], tmp_path, check=False)


@pytest.mark.parametrize("args, error", [
    (["-owin", "2"], "the output window length (2) must not be less than the window length -win (3)"),
    (["-v", "V2"], "unknown input format 'V2'"),
    (["-C", "a:b:c"], "expected comma-separated fieldname:substring pairs, got 'a:b:c'"),
    (["-C", ":x"], "expected comma-separated fieldname:substring pairs"),
    (["-r", "0.1"], "expected two comma-separated fractions"),
    (["-r", "0.7,0.7"], "add up to more than 1"),
    (["-r", "1.5,0"], "each fraction must lie between 0 and 1"),
    (["-r", "a,b"], "expected two comma-separated fractions"),
    (["-t", "soon"], "argument -t/--timeRes: expected a number"),
    (["-t", "0"], "the time resolution must be a number of seconds above 0"),
    (["-win", "3.5"], "argument -win/--win: expected an integer"),
    (["-win", "0"], "the window length must be at least 1"),
])
def test_argument_errors_are_usage_errors(listed, tmp_path, args, error):
    fof, out = listed
    done = run_with(listed, tmp_path, **dict(zip(args[::2], args[1::2])))
    assert done.returncode == 2 and "usage:" in done.stderr and error in done.stderr, done.stderr
    assert "Traceback" not in done.stderr and done.stdout == ""  # stopped before any file was read
    assert not out.exists() and not (tmp_path / "out.h5.dicts.json").exists()


def alert_file(tmp_path, name, content):
    path = tmp_path / name
    if isinstance(content, bytes):
        path.write_bytes(content)
    else:
        path.write_text(content if isinstance(content, str) else json.dumps(content))
    return path


def sample_alerts():
    return json.loads(SAMPLES[0].read_text())


@pytest.mark.parametrize("name, content, flags, error", [
    ("broken.json", "[{", {}, "JSONDecodeError"),
    ("missing.json", None, {}, "No such file or directory"),
    ("folder.json", "dir", {}, "Is a directory"),
    ("object.json", {"alerts": []}, {}, "does not hold a list of alert records"),
    ("untimed.json", [{"id": "A1", "datacenter": "x"}], {}, "alert 0 has no time field 'lastReceiveTime' (see -tfield)"),
    ("v2.json", "samples", {"-v": "v1"}, "alert 0: its time field 'lastReceiveTime' holds {'epoch_time':"),
    ("texts.json", [{"lastReceiveTime": "2023-11-14T22:13:20Z"}], {}, "not a mapping with a finite numeric"),
    ("records.json", [1, 2], {}, "alert 0 is not a record (a mapping) but int"),
    ("nan.json", "nan at 5", {}, "alert 5: its time field 'lastReceiveTime' holds {'epoch_time': nan}, not a mapping "
                                 "with a finite numeric \"epoch_time\" as format v2 needs (see -v)"),
    ("inf.json", [{"lastReceiveTime": {"epoch_time": float("inf")}}], {}, "alert 0: its time field"),
    ("alerts.txt", "[]", {}, "ERROR: donno how to handle this file type:"),
    ("deep.json", "nested 100000 deep", {}, "nests arrays and objects deeper than 512 levels"),
])
def test_input_errors_name_the_file_in_one_line(listed, tmp_path, name, content, flags, error):
    fof, out = listed
    if content == "dir":
        (tmp_path / name).mkdir()
        path = tmp_path / name
    elif content == "samples":
        path = alert_file(tmp_path, name, sample_alerts())
    elif content == "nan at 5":
        alerts = sample_alerts()
        alerts[5]["lastReceiveTime"]["epoch_time"] = float("nan")
        path = alert_file(tmp_path, name, alerts)
    elif content is None:
        path = tmp_path / name
    elif content == "nested 100000 deep":
        path = tmp_path / name
        path.write_text("[" * 100000 + "]" * 100000)
    else:
        path = alert_file(tmp_path, name, content)
    fof.write_text(f"{path}\n")
    done = run_with(listed, tmp_path, **flags)
    lines = done.stderr.strip().splitlines()
    assert done.returncode == 1 and len(lines) == 1, done.stderr
    assert lines[0].startswith("ERROR:") and str(path) in lines[0] and error in lines[0], lines[0]
    assert not out.exists() and not (tmp_path / "out.h5.dicts.json").exists()


def with_memory_cap():
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))  # a read without end fails fast


@pytest.mark.parametrize("case", ["pipe in the list", "link to /dev/zero in the list", "pipe for the list"])
def test_a_pipe_or_a_device_is_refused_not_read(listed, tmp_path, named_pipe, case):
    """An alert list naming a named pipe waited for a writer forever; one naming a link to
    /dev/zero read until MemoryError."""
    fof, out = listed
    if case == "pipe for the list":
        fof = named_pipe(tmp_path / "files-pipe.txt")
        named, kind = fof, "a named pipe"
    else:
        if case == "pipe in the list":
            named, kind = named_pipe(tmp_path / "alerts.json"), "a named pipe"
        else:
            named, kind = tmp_path / "zero.json", "a character device"
            named.symlink_to("/dev/zero")
        fof.write_text(f"{SAMPLES[0]}\n{named}\n")
    args = {"-i": fof, "-o": out, "-t": "60", "-win": "3", "-v": "v2"}
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run(script_command() + [str(a) for kv in args.items() for a in kv], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=300, preexec_fn=with_memory_cap)
    lines = done.stderr.strip().splitlines()
    assert done.returncode == 1 and len(lines) == 1, done.stderr[-2000:]
    assert lines[0].startswith("ERROR: ") and f"File `{named}` is not a regular file ({kind})" in lines[0], lines
    assert not out.exists()


@pytest.mark.parametrize("case", ["missing list", "missing dicts", "broken dicts", "output folder", "no folder"])
def test_file_errors_of_the_run_itself(listed, tmp_path, case):
    fof, out = listed
    flags, named, error = {}, None, None
    if case == "missing list":
        flags, named, error = {"-i": tmp_path / "nofof.txt"}, tmp_path / "nofof.txt", "No such file or directory"
    elif case == "missing dicts":
        flags, named, error = {"-LD": "missing.json"}, "missing.json", "does not exist"
    elif case == "broken dicts":
        bad = alert_file(tmp_path, "bad-dicts.json", "{oops")
        flags, named, error = {"-LD": bad}, bad, "dictionaries file"
    elif case == "output folder":
        (tmp_path / "outdir").mkdir()
        flags, named, error = {"-o": tmp_path / "outdir"}, tmp_path / "outdir", "is a directory"
    else:
        flags, named, error = {"-o": tmp_path / "nope" / "o.h5"}, tmp_path / "nope", "does not exist"
    done = run_with(listed, tmp_path, **flags)
    lines = done.stderr.strip().splitlines()
    assert done.returncode == 1 and len(lines) == 1 and str(named) in lines[0] and error in lines[0], done.stderr
    assert not out.exists() and sorted(p.name for p in tmp_path.iterdir() if "dicts" in p.name) == (
        ["bad-dicts.json"] if case == "broken dicts" else [])
    assert not (tmp_path / "outdir.dicts.json").exists()


@pytest.mark.parametrize("case", ["output file", "dictionaries file"])
def test_an_output_where_no_file_can_be_created_is_refused_before_the_run(listed, tmp_path, case):
    # /sys takes no new file, also from root, whom permission bits do not stop
    fof, out = listed
    flags = {"-o": "/sys/o.h5"} if case == "output file" else {}
    if case == "dictionaries file":
        (tmp_path / "out.h5.dicts.json").symlink_to("/sys/o.h5.dicts.json")
    done = run_with(listed, tmp_path, **flags)
    lines = done.stderr.strip().splitlines()
    assert done.returncode == 1 and len(lines) == 1, done.stderr
    assert lines[0].startswith(f"ERROR: {case} ") and lines[0].endswith(
        ": no file can be created in its folder /sys (Permission denied)"), lines[0]
    assert "INFO: Read" not in done.stdout and not out.exists()


@pytest.mark.parametrize("case", ["list file", "alert file", "alert file by a link", "dictionaries to load",
                                  "dictionaries over an alert file"])
def test_an_output_that_would_replace_an_input_is_refused(listed, tmp_path, case):
    fof, _ = listed
    alerts = alert_file(tmp_path, "alerts.json", sample_alerts())
    fof.write_text(f"{alerts}\n")
    dicts = tmp_path / "kept.dicts.json"
    run_with(listed, tmp_path, **{"-o": tmp_path / "kept"})  # a dictionaries file of an earlier run
    flags, named, kind = {}, None, None
    if case == "list file":
        flags, named, kind = {"-o": fof}, fof, "file list"
    elif case == "alert file":
        flags, named, kind = {"-o": alerts}, alerts, "alert file"
    elif case == "alert file by a link":
        (tmp_path / "link.h5").symlink_to(alerts)
        flags, named, kind = {"-o": tmp_path / "link.h5"}, alerts, "alert file"
    elif case == "dictionaries to load":
        flags, named, kind = {"-o": dicts, "-LD": dicts}, dicts, "dictionaries file"
    else:  # the dictionaries file written next to the output lands on the alert file
        (tmp_path / "out.h5.dicts.json").symlink_to(alerts)
        flags, named, kind = {}, alerts, "alert file"
    before = {p: p.read_bytes() for p in (fof, alerts, dicts)}
    done = run_with(listed, tmp_path, **flags)
    lines = done.stderr.strip().splitlines()
    assert done.returncode == 1 and len(lines) == 1, done.stderr
    assert f"is the {kind} {named}: name another file for the output" in lines[0], lines[0]
    assert {p: p.read_bytes() for p in before} == before


def test_an_output_linked_into_a_missing_folder_is_refused_before_the_run(listed, tmp_path):
    fof, out = listed
    out.symlink_to(tmp_path / "nope" / "o.h5")
    done = run_with(listed, tmp_path)
    assert done.returncode == 1 and f"its folder {tmp_path / 'nope'} does not exist" in done.stderr, done.stderr
    assert "INFO: Read" not in done.stdout and not (tmp_path / "out.h5.dicts.json").exists()


@pytest.mark.parametrize("case, error", [
    ("empty list", "no alerts to export"),
    ("empty files", "no alerts to export"),
    ("no match", "no alert matches the constraints {'datacenter': 'mars01'} (60 alerts read)"),
])
def test_nothing_to_export_is_an_error_not_an_empty_file(listed, tmp_path, case, error):
    fof, out = listed
    flags = {}
    if case == "empty list":
        fof.write_text("")
    elif case == "empty files":
        fof.write_text(f"{alert_file(tmp_path, 'none.json', [])}\n")
    else:
        flags = {"-C": "datacenter:mars01"}
    done = run_with(listed, tmp_path, **flags)
    assert done.returncode == 1 and error in done.stderr and "Traceback" not in done.stderr, done.stderr
    assert not out.exists() and not (tmp_path / "out.h5.dicts.json").exists()


def spread_alerts(tmp_path, count, seconds):
    """A list file naming one file of `count` alerts spread evenly over `seconds`."""
    alerts = [{"id": f"A{i}", "alertName": ["disk full", "cpu high"][i % 2], "service": "web",
               "lastReceiveTime": {"epoch_time": 1_700_000_000 + seconds * i / count}} for i in range(count)]
    fof = tmp_path / "spread.txt"
    fof.write_text(f"{alert_file(tmp_path, 'spread.json', alerts)}\n")
    return fof


@pytest.mark.parametrize("count, seconds, t, win, error", [
    # 40 alerts over 40 minutes lie on 40 buckets of a minute: a window of 100000 would
    # be padding almost everywhere (a file of hundreds of MB).
    (40, 2400, "60", "100000", "window length -win 100000 is longer than the time grid (40 buckets of 60 s for "
                               "the 40 alerts of {fof}): choose -win of at most 40, or a smaller -t"),
    (40, 2400, "60", "41", "choose -win of at most 40"),
    # 320 alerts over 1280 hours: a grid of 76800 minutes, too many windows of 50000.
    (320, 1280 * 3600, "60", "50000", "window length -win 50000 over the time grid (76561 buckets of 60 s for the "
                                      "320 alerts of {fof}): wlen is too large: 50000 (at most"),
    (320, 1280 * 3600, "60", "100000", "is longer than the time grid (76561 buckets"),
    # idle runs of up to twice the window between alerts days apart: more buckets than the grid holds
    (40, 10 ** 9, "1", "1000000", "time grid of -t 1 s for the 40 alerts of {fof}: the time grid would exceed"),
])
def test_a_window_or_grid_too_large_is_refused_before_anything_is_written(tmp_path, count, seconds, t, win, error):
    fof = spread_alerts(tmp_path, count, seconds)
    out = tmp_path / "out.h5"
    done = run_tool(["-i", fof, "-o", out, "-t", t, "-win", win, "-v", "v4"], tmp_path, check=False)
    lines = done.stderr.strip().splitlines()
    assert done.returncode == 1 and len(lines) == 1, done.stderr
    assert lines[0].startswith("ERROR: ") and error.format(fof=fof) in lines[0], lines[0]
    assert not out.exists() and not (tmp_path / "out.h5.dicts.json").exists()


def test_a_window_as_long_as_the_grid_is_written(tmp_path):
    fof = spread_alerts(tmp_path, 40, 2400)
    out = tmp_path / "out.h5"
    run_tool(["-i", fof, "-o", out, "-t", "60", "-win", "40", "-v", "v4", "-r", "0.1,0.1"], tmp_path)
    with h5py.File(out, "r") as f:
        assert f["X_train"].shape[1] == 40 and (tmp_path / "out.h5.dicts.json").exists()


def test_the_help_names_the_format_values_and_what_t_and_s_do(tmp_path):
    help_text = " ".join(run_tool(["-h"], tmp_path).stdout.split())
    assert "-v <v1|v2|v3|v4>, --v <v1|v2|v3|v4>" in help_text and "'v4'=as v2 and v3" in help_text
    assert "-t <float>" in help_text and "If not activated" not in help_text
    assert "the step of the time grid" in help_text
    assert "Shh, silent." not in help_text and "'INFO: Saving...' still print" in help_text
    assert "the padding marker -1 in the ids' type (the text '-1' when the ids are texts)" in help_text


def test_load_dicts_help_names_json(tmp_path):
    help_text = " ".join(run_tool(["-h"], tmp_path).stdout.split())
    assert "read dictionaries from <fn> file (json)." in help_text and "(pkl)" not in help_text


def test_the_help_lists_every_input_format_the_error_names(listed, tmp_path):
    help_text = " ".join(run_tool(["-h"], tmp_path).stdout.split())
    error = run_with(listed, tmp_path, **{"-v": "v5"}).stderr
    assert "(choose from v1, v2, v3, v4)" in error
    for version in ("v1", "v2", "v3", "v4"):
        assert f"{version} =" in help_text
    assert "pickle.loads(f['trainset_info'][()].tobytes())" in help_text


def test_runs_in_one_process_write_their_errors_to_the_stderr_of_the_moment(tmp_path):
    # Tests and notebooks redirect sys.stderr around each run and close what they read.
    missing = tmp_path / "missing.txt"
    args = ["-i", str(missing), "-o", str(tmp_path / "out.h5"), "-t", "60", "-win", "3", "-v", "v2"]
    for _ in range(2):
        with io.StringIO() as err, contextlib.redirect_stderr(err):
            with pytest.raises(SystemExit) as done:
                awe.main(args)
            assert done.value.code == 1 and str(missing) in err.getvalue()


def test_missing_option_is_a_usage_error(tmp_path):
    done = run_tool(["-o", "x.h5"], tmp_path, check=False)
    assert done.returncode == 2 and "usage:" in done.stderr


# ------------------------------------------------------------------ pickled alert files
class Boom:
    def __reduce__(self):
        return (os.system, ("echo pwned > pwned.txt",))


def test_pickled_alerts_need_the_flag_and_hold_plain_data_only(tmp_path):
    alerts = json.loads(SAMPLES[0].read_text())
    plain, hostile = tmp_path / "plain.pkl", tmp_path / "hostile.pkl"
    plain.write_bytes(pickle.dumps(alerts))
    hostile.write_bytes(pickle.dumps([Boom()]))
    fof = tmp_path / "files.txt"
    base = ["-i", fof, "-o", tmp_path / "o.h5", "-t", "60", "-win", "3", "-v", "v2"]
    fof.write_text(f"{plain}\n")
    refused = run_tool(base, tmp_path, check=False)
    assert refused.returncode == 1 and "ERROR: refusing to unpickle" in refused.stderr
    assert "INFO: Read 30 alerts" in run_tool(base + ["--allowPickle"], tmp_path).stdout
    fof.write_text(f"{hostile}\n")
    done = run_tool(base + ["--allowPickle"], tmp_path, check=False)
    assert done.returncode == 1 and "UnpicklingError" in done.stderr and "posix.system" in done.stderr
    assert not (tmp_path / "pwned.txt").exists()


# ------------------------------------------------------------------ partitioning
@pytest.mark.parametrize("n, rd, rt, train, dev, test", [
    (100, 0.1, 0.1, (0, 80), (80, 90), (90, 100)),
    (95, 0.1, 0.1, (0, 77), (77, 86), (86, 95)),
    (100, 0.1, 0.29, (0, 62), (62, 72), (72, 100)),
    (10, 0.5, 0.5, (0, 0), (0, 5), (5, 10)),
    (10, 0.1, 0.05, (0, 9), (9, 10), (10, 10)),  # a test share below one row: an empty test block
    (10, 0.0, 0.2, (0, 8), (8, 8), (8, 10)),
])
def test_partitions(n, rd, rt, train, dev, test, capsys):
    F = np.arange(2 * n).reshape(n, 2)
    D = awe.partition_features(F, rd, rt)
    assert list(D) == ["X_train", "Y_train", "X_dev", "Y_dev", "X_test", "Y_test", "trainset_simid",
                       "devset_simid", "testset_simid"]
    for part, (a, b) in (("train", train), ("dev", dev), ("test", test)):
        assert D[f"{part}set_simid"] == range(a, b)
        np.testing.assert_array_equal(D[f"X_{part}"], F[a:b])
        np.testing.assert_array_equal(D[f"Y_{part}"], F[a:b])
    assert capsys.readouterr().out == (f"INFO: Partitions: |train| = {train[1]}, |dev| = {dev[1] - dev[0]}, "
                                       f"|test| = {test[1] - test[0]} samples.\n")
    D["X_train"][...] = -1
    assert (D["Y_train"] != -1).all() and (F >= 0).all()


@pytest.mark.parametrize("rd, rt, error", [(0.6, 0.5, AssertionError), (-0.1, 0.1, ValueError)])
def test_partition_refusals(rd, rt, error):
    with pytest.raises(error):
        awe.partition_features(np.zeros((10, 2)), rd, rt)


# ------------------------------------------------------------------ filtering and ordering
def test_filter_alerts(capsys):
    alerts = [{"sev": s, "dc": d} for s, d in [("critical", "a"), ("Critical", "a"), ("crit-x", "b")]]
    copy = awe.filter_alerts(alerts, None)
    assert copy == alerts and all(c is not a for c, a in zip(copy, alerts)) and capsys.readouterr().out == ""
    kept = awe.filter_alerts(alerts, {"sev": "crit"})
    assert kept == [alerts[0], alerts[2]] and kept[0] is alerts[0]
    assert capsys.readouterr().out == ("INFO: Filtered alerts using constraints={'sev': 'crit'}\n --> got 2 out of 3\n"
                                       "INFO: --> after filtering the field sev has unique values critical, crit-x. "
                                       "Check if that is ok.\n")
    assert awe.filter_alerts(alerts, {}) == alerts and "got 3 out of 3" in capsys.readouterr().out
    with pytest.raises(KeyError):
        awe.filter_alerts(alerts, {"sev": "none", "missing": "x"}, verbose=False)


def test_ordering_keys_read_utc_and_epoch(monkeypatch):
    import argparse
    import time
    monkeypatch.setenv("TZ", "America/New_York")
    time.tzset()
    try:
        awe.args = argparse.Namespace(timefield="t", timeparsestr="%Y-%m-%dT%H:%M:%SZ")
        assert awe._v1_key({"t": "1970-01-01T00:00:10Z"}) == 10.0
        awe.args.timeparsestr = "%Y-%m-%dT%H:%M:%S%z"
        assert awe._v1_key({"t": "1970-01-01T01:00:10+01:00"}) == 10.0
        assert awe._epoch_key({"t": {"epoch_time": 30}}) == 30
    finally:
        monkeypatch.delenv("TZ")
        time.tzset()


# ------------------------------------------------------------------ the grid and window adapters
def test_bucketing_caps_idle_runs_and_windows_pad_the_tail():
    events = [[1, 1], [2, 2], [3, 3], [4, 4]]
    ts = timeStampedToTimeEquidistant(time_resolution=10.0, padding_object=[0, 0])
    vecs, times, origin = ts.transform(events=events, timestamp_list=[100, 109, 150, 1000],
                                       drop_n_consecutive_paddings=2)
    np.testing.assert_array_equal(origin, [0, 1, M, M, 2, M, M, 3])
    np.testing.assert_array_equal(vecs[2], [0, 0])
    assert times[-1] == 1000.0 and times[2] == 120.0
    win = timeEquidistantToWindowed(wlen=3)
    windows = win.fit(vecs[:4], zeroobj=[0, 0])
    assert windows.shape == (4, 3, 2)
    np.testing.assert_array_equal(win.getOriginalIndexes(), [[0, 1, 2], [1, 2, 3], [2, 3, M], [3, M, M]])
    kept = win.fit(vecs[:4], zeroobj=[0, 0], dropz=True)
    assert len(kept) == 2 and (win.getOriginalIndexes()[:, 0] == [0, 1]).all()


# ------------------------------------------------------------------ alerts the grid cannot hold
def ids_written(out):
    with h5py.File(out, "r") as f:
        ids = np.concatenate([pickle.loads(f[k][()].tobytes()).ravel()
                              for k in ("trainset_info", "devset_info", "testset_info")])
    return {str(i) for i in ids} - {str(M)}


def timed_alerts(seconds):
    return [{"id": f"B{i}", "alertName": "disk full", "service": "web",
             "lastReceiveTime": {"epoch_time": 1_700_000_000 + s}} for i, s in enumerate(seconds)]


@pytest.mark.parametrize("case, flags, left_out, shown", [
    # the README's command: 5 of the 60 sample alerts fall on a minute another alert holds
    ("samples", ["-win", "8"], 5, None),
    # two of four alerts 10 s apart: the second is not in the file
    ("four", ["-win", "2"], 1, "id B2"),
    # the warning is a data loss: -s does not silence it
    ("four", ["-win", "2", "-s"], 1, "id B2"),
    # 30 alerts within one minute: one is kept, the first 20 of the others are named
    ("burst", ["-win", "2"], 29, "and 9 more"),
    # alerts a step or more apart: all kept, nothing said
    ("spread", ["-win", "2"], 0, None),
])
def test_alerts_sharing_a_grid_step_are_named_on_stderr(listed, tmp_path, case, flags, left_out, shown):
    fof, out = listed
    alerts = sample_alerts() + json.loads(SAMPLES[1].read_text()) if case == "samples" else timed_alerts(
        {"four": [0, 100, 110, 300], "burst": list(range(30)) + [600],
         "spread": [0, 60, 130, 200]}[case])
    fof.write_text(f"{alert_file(tmp_path, 'alerts.json', alerts)}\n")
    done = run_tool(["-i", fof, "-o", out, "-t", "60", "-v", "v2", "-r", "0.1,0.1", *flags], tmp_path)
    all_ids = {a["id"] for a in alerts}
    missing = all_ids - ids_written(out)
    assert len(missing) == left_out
    if not left_out:
        assert done.stderr == ""
        return
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith(
        f"WARNING: {left_out} of {len(alerts)} alerts are in no window: each falls on a step of the 60 s time "
        "grid that another alert holds"), done.stderr
    named = set(lines[0].split(": ")[-1].removeprefix("ids ").removeprefix("id ").split(" and ")[0].split(", "))
    assert named <= missing and len(named) == min(left_out, 20)
    if shown:
        assert lines[0].endswith(shown)


@pytest.mark.parametrize("value, error", [
    (str, None),                    # many exports write numbers as text
    (lambda t: f" {float(t)} ", None),
    (True, "holds {'epoch_time': True}"),
    (None, "holds {'epoch_time': None}"),
    ("soon", "holds {'epoch_time': 'soon'}"),
    ("nan", "holds {'epoch_time': 'nan'}"),
    ([1700000600], "holds {'epoch_time': [1700000600]}"),
])
def test_an_epoch_time_given_as_text_is_read_as_its_number(listed, tmp_path, value, error):
    fof, out = listed
    alerts = sample_alerts()
    fof.write_text(f"{alert_file(tmp_path, 'numbers.json', alerts)}\n")
    run_with(listed, tmp_path, **{"-o": tmp_path / "numbers.h5"})
    t = alerts[3]["lastReceiveTime"]
    t["epoch_time"] = value(t["epoch_time"]) if callable(value) else value
    path = alert_file(tmp_path, "mixed.json", alerts)
    fof.write_text(f"{path}\n")
    done = run_with(listed, tmp_path)
    if error is None:
        assert done.returncode == 0, done.stderr
        with h5py.File(out, "r") as f, h5py.File(tmp_path / "numbers.h5", "r") as g:
            assert sorted(f) == sorted(g)
            for k in f:
                assert np.asarray(f[k][()]).tobytes() == np.asarray(g[k][()]).tobytes(), k
        return
    lines = done.stderr.strip().splitlines()
    assert done.returncode == 1 and len(lines) == 1, done.stderr
    assert lines[0].startswith(f"ERROR: alert file {path}: alert 3: its time field 'lastReceiveTime' ") and \
        error in lines[0], lines[0]
    assert not out.exists()


def test_every_epoch_time_as_text_orders_as_numbers(listed, tmp_path):
    # texts of different lengths: compared as text, "999999990" would come after "1000000010"
    alerts = [{"id": f"C{i}", "alertName": ["a", "b"][i % 2],
               "lastReceiveTime": {"epoch_time": str(999_999_870 + 60 * i)}} for i in range(6)]
    fof, out = listed
    fof.write_text(f"{alert_file(tmp_path, 'texts.json', alerts)}\n")
    run_tool(["-i", fof, "-o", out, "-t", "60", "-win", "6", "-v", "v3", "-r", "0,0.2"], tmp_path)
    awe.args = __import__("argparse").Namespace(timefield="lastReceiveTime")
    assert sorted(alerts, key=awe._epoch_key) == alerts
    with h5py.File(out, "r") as f:
        first = pickle.loads(f["trainset_info"][()].tobytes())[0]
    assert list(first) == [f"C{i}" for i in range(6)]


@pytest.mark.parametrize("change, flags, error", [
    (("dc", None), {"-C": "dc:fra"}, "alert file {second}: alert 2 has no field 'dc' to filter on (see -C)"),
    (("dc", 7), {"-C": "dc:fra"}, "alert file {second}: alert 2: its field 'dc' holds 7, not a text that -C can "
                                  "search for 'fra'"),
    (("sev", ["crit"]), {"-C": "dc:fra, sev:crit"}, "alert file {second}: alert 2: its field 'sev' holds ['crit']"),
])
def test_a_constraint_field_that_is_missing_or_not_text_names_its_alert(listed, tmp_path, change, flags, error):
    fof, out = listed
    base = [{"id": f"D{i}", "dc": "fra02", "sev": "critical",
             "lastReceiveTime": {"epoch_time": 1_700_000_000 + 60 * i}} for i in range(8)]
    first = alert_file(tmp_path, "first.json", base[:4])
    altered = [dict(a) for a in base[4:]]
    field, value = change
    if value is None:
        del altered[2][field]
    else:
        altered[2][field] = value
    second = alert_file(tmp_path, "second.json", altered)
    fof.write_text(f"{first}\n{second}\n")
    done = run_with(listed, tmp_path, **flags)
    lines = done.stderr.strip().splitlines()
    assert done.returncode == 1 and len(lines) == 1, done.stderr
    assert lines[0] == "ERROR: " + error.format(second=second) or \
        lines[0].startswith("ERROR: " + error.format(second=second)), lines[0]
    assert not out.exists() and not (tmp_path / "out.h5.dicts.json").exists()


@pytest.mark.parametrize("ids", [
    [["x", 1], ["y", 2], ["z", 3], ["w", 4]],  # numpy would spread each over two places
    [["x"], ["y", 2], ["z"], []],              # or refuse lists of unequal length
    [{"k": 1}, {"k": 2}, {"k": 3}, {"k": 4}],
])
def test_identifiers_that_are_lists_stay_whole_in_the_info_datasets(listed, tmp_path, ids):
    fof, out = listed
    alerts = [{"id": i, "alertName": "a", "lastReceiveTime": {"epoch_time": 1_700_000_000 + 60 * k}}
              for k, i in enumerate(ids)]
    fof.write_text(f"{alert_file(tmp_path, 'ids.json', alerts)}\n")
    run_tool(["-i", fof, "-o", out, "-t", "60", "-win", "2", "-v", "v2", "-r", "0,0.25"], tmp_path)
    with h5py.File(out, "r") as f:
        train = pickle.loads(f["trainset_info"][()].tobytes())
        test = pickle.loads(f["testset_info"][()].tobytes())
    assert train.shape == (3, 2) and [list(row) for row in train] == [ids[0:2], ids[1:3], ids[2:4]]
    assert test[0, 0] == ids[3] and test[0, 1] == M
