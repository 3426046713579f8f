import json
import os
import re
import signal
import time
import uuid
import warnings
import zipfile

import pytest

from velmora.deps.marlo_core import ModuleBase
from velmora.deps.marlo_core.beta.catalog import ImmutableModelCommit, ModelCommitMetadata
from velmora.deps.marlo_core.beta.catalog.repository import Repository
from velmora.deps.marlo_core.beta.remotes import LocalFolderRemote, RemoteClient


class Model(ModuleBase):
    kind = "block"
    feature = "anomaly"
    algorithm = "zscore"

    def __init__(self, files=None):
        self.files = files if files is not None else {"config.json": "{}", "a/b/weights.bin": "w"}

    def save(self, dirpath):
        for rel, content in self.files.items():
            path = os.path.join(dirpath, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(content)


class Other(Model):
    algorithm = "iforest"


class Recording(RemoteClient):
    """A folder remote that records every call."""

    def __init__(self, root):
        self.inner = LocalFolderRemote(root)
        self.calls = []
        self.fail_on = None

    def list(self, folder):
        self.calls.append(("list", folder))
        return self.inner.list(folder)

    def upload(self, local_path, remote_path):
        self.calls.append(("upload", remote_path))
        if self.fail_on and remote_path.startswith(self.fail_on):
            raise OSError("transfer failed")
        self.inner.upload(local_path, remote_path)

    def download(self, remote_path, local_path):
        self.calls.append(("download", remote_path))
        self.inner.download(remote_path, local_path)


@pytest.fixture
def remote(tmp_path):
    return Recording(str(tmp_path / "remote"))


@pytest.fixture
def repo(tmp_path, remote):
    return Repository(str(tmp_path / "local"), remote)


# ---------------------------------------------------------------- opening


def test_new_root_and_properties(tmp_path, remote):
    root = str(tmp_path / "r" / "repo")
    r = Repository(root, remote)
    assert os.path.isdir(os.path.join(root, ".models")) and os.path.isdir(os.path.join(root, ".deleted"))
    assert r.commits == {} and r.commits is r.commits
    assert (r.name, r.root, r.nickname, r.read_only, r.default_repository) == ("repo", root, "", False, False)
    r2 = Repository(root + "/", remote, nickname=None, read_only=1)
    assert r2.name == "" and r2.nickname is None and r2.read_only == 1
    assert Repository.default_repository.__doc__ == (
        "Returns True if this repository is set as the default repo to write models to, otherwise\nFalse.")
    assert "nickname: A friendly name for the repo" in Repository.__doc__
    for bad in (dict(local_repo_root=5), dict(local_repo_root=root, nickname=3)):
        kw = dict(remote_client=remote)
        kw.update(bad)
        with pytest.raises(TypeError):
            Repository(**kw)


@pytest.mark.parametrize("root, home, expected", [
    ("~/repo", "/h/u", "/h/u/repo"),
    ("~/a~b", "/h/u", "/h/u/a~b"),  # only the leading tilde is the home folder
])
def test_tilde(tmp_path, remote, monkeypatch, root, home, expected):
    home = str(tmp_path) + home
    monkeypatch.setenv("HOME", home)
    r = Repository(root, remote)
    assert r.root == str(tmp_path) + expected and os.path.isdir(os.path.join(r.root, ".models"))


@pytest.mark.parametrize("home", [None, ""])
def test_tilde_without_home(tmp_path, remote, monkeypatch, home):
    if home is None:
        monkeypatch.delenv("HOME", raising=False)
    else:
        monkeypatch.setenv("HOME", home)
    with pytest.raises(ValueError, match=r"Unable to use ~ in configured repo root because \$HOME is unset"):
        Repository("~/repo", remote)
    monkeypatch.chdir(tmp_path)
    assert Repository("x~y", remote).root == "x~y"


# ---------------------------------------------------------------- commit and delete


def test_commit_writes_record_and_archive(repo):
    rec = repo.commit(Model(), "m", ["python"])
    assert repo.commits[rec.uuid] is rec and rec.parent_uuid is None
    path = os.path.join(repo.root, ".models", str(rec.uuid))
    assert len(str(rec.uuid)) == 36 and str(rec.uuid) == str(rec.uuid).lower()
    stored = json.loads(open(path).read())
    assert set(stored) == set(ImmutableModelCommit.__dataclass_fields__)
    with zipfile.ZipFile(os.path.join(repo.root, rec.repo_path)) as z:
        assert sorted(z.namelist()) == ["a/b/weights.bin", "config.json"]
        assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())
    reopened = Repository(repo.root, repo._remote_client)
    again = reopened.commits[rec.uuid]
    assert again is not rec and (again.name, again.kind, again.repo_path, again.languages_supported) == (
        "m", "block", rec.repo_path, ["python"])


def test_empty_model_gives_empty_archive(repo):
    rec = repo.commit(Model(files={}), "empty", [])
    with zipfile.ZipFile(os.path.join(repo.root, rec.repo_path)) as z:
        assert z.namelist() == []


def test_name_and_parent_rules(repo):
    v1 = repo.commit(Model(), "m", [])
    v2 = repo.commit(Model(), "m", [], parent=v1)
    v3 = repo.commit(Model(), "m", [], parent=v2)
    assert (v2.parent_uuid, v3.parent_uuid) == (v1.uuid, v2.uuid)
    with pytest.raises(ValueError, match=rf"^Parent already has child with this name: 'm' is record {v2.uuid}; "):
        repo.commit(Model(), "m", [], parent=v1)
    assert repo.commit(Model(), "other", [], parent=v1).parent_uuid == v1.uuid
    with pytest.raises(ValueError, match=rf"^Model already exists: 'm' is the name of record {v1.uuid}; "):
        repo.commit(Model(), "m", [])
    stranger = ModelCommitMetadata(uuid=uuid.uuid4(), name="s", repo_path="models/s.zip")
    with pytest.raises(ValueError, match="^Missing parent in repo$"):
        repo.commit(Model(), "new", [], parent=stranger)
    before = dict(repo.commits)
    files = set(os.listdir(os.path.join(repo.root, ".models")))
    with pytest.raises(ValueError, match="^Cannot have parent of different model type$"):
        repo.commit(Other(), "m2", [], parent=v1)
    assert repo.commits == before and set(os.listdir(os.path.join(repo.root, ".models"))) == files
    with pytest.raises(TypeError, match="model_name"):
        repo.commit(Model(), 5, [])
    repo.delete(v3)
    assert repo.commit(Model(), "m4", [], parent=v3).parent_uuid == v3.uuid  # a deleted record is a valid parent
    # A deleted model's name stays taken, and the message names the model and says so.
    gone = repo.commit(Model(), "gone", [])
    repo.delete(gone)
    with pytest.raises(ValueError, match=rf"^Model already exists: 'gone' is the name of record {gone.uuid} "
                                         r"\(deleted: a deleted model's name stays taken\)"):
        repo.commit(Model(), "gone", [])


def test_failed_commit_leaves_nothing(repo):
    class Broken(Model):
        def save(self, dirpath):
            raise RuntimeError("disk full")

    with pytest.raises(RuntimeError, match="disk full"):
        repo.commit(Broken(), "b", [])
    assert repo.commits == {} and os.listdir(os.path.join(repo.root, ".models")) == []
    rec = repo.commit(Model(), "b", [])  # the name is still free
    assert rec.name == "b"


def test_delete(repo, caplog):
    rec = repo.commit(Model(), "m", [])
    assert repo.delete(rec) is rec and rec.deleted and repo.commits[rec.uuid].deleted
    assert os.path.isfile(os.path.join(repo.root, ".deleted", str(rec.uuid)))
    with caplog.at_level("INFO", logger="velmora.REPOSITORY"):
        assert repo.delete(rec) is rec
    assert [r.getMessage() for r in caplog.records] == ["Model is already deleted!"]
    stranger = ModelCommitMetadata(uuid=uuid.uuid4(), name="s", repo_path="models/s.zip")
    with pytest.raises(ValueError, match="^Model does not exist!$"):
        repo.delete(stranger)
    assert Repository(repo.root, repo._remote_client).commits[rec.uuid].deleted


def test_read_only(tmp_path, remote):
    r = Repository(str(tmp_path / "ro"), remote, read_only=True)
    stranger = ModelCommitMetadata(uuid=uuid.uuid4(), name="s", repo_path="models/s.zip")
    with pytest.raises(ValueError, match="^Read only repo$"):
        r.commit(Model(), "m", [], parent=stranger)
    with pytest.raises(ValueError, match="^Read only repo$"):
        r.delete(stranger)


@pytest.mark.parametrize("name, reason", [
    ("not-a-uuid", "its name is not the UUID of a commit"),
    (".DS_Store", "its name is not the UUID of a commit"),
    ("9b2e6f0a-3c1d-4e5f-8a7b-6c5d4e3f2a10", "no commit record of the repository has its UUID"),
])
def test_a_delete_record_that_marks_nothing_is_skipped_with_a_warning(repo, caplog, name, reason):
    """It made every later opening of the root fail (ValueError, KeyError)."""
    kept = repo.commit(Model(), "kept", [])
    stray = os.path.join(repo.root, ".deleted", name)
    with open(stray, "w"):
        pass
    with pytest.warns(UserWarning, match=rf"^Skipping delete record {re.escape(stray)}: {reason}$"):
        with caplog.at_level("WARNING", logger="velmora.REPOSITORY"):
            reopened = Repository(repo.root, repo._remote_client)
    assert list(reopened.commits) == [kept.uuid] and not reopened.commits[kept.uuid].deleted
    assert [r.getMessage() for r in caplog.records] == [f"Skipping delete record {stray}: {reason}"]


# ---------------------------------------------------------------- remote


def test_push_fetch_pull_cycle(tmp_path, repo, remote):
    a = repo.commit(Model(), "a", [])
    b = repo.commit(Model(), "b", [])
    repo.delete(b)
    remote.calls.clear()
    repo.push()
    uploads = [c[1] for c in remote.calls if c[0] == "upload"]
    assert uploads == [a.repo_path, f".models/{a.uuid}", b.repo_path, f".models/{b.uuid}", f".deleted/{b.uuid}"]
    remote.calls.clear()
    repo.push()
    assert [c[0] for c in remote.calls] == ["list", "list"]

    other = Repository(str(tmp_path / "other"), remote)
    other.fetch()
    assert set(other.commits) == {a.uuid, b.uuid} and other.commits[b.uuid].deleted
    assert not os.path.exists(os.path.join(other.root, a.repo_path))
    other.pull(other.commits[a.uuid])
    with zipfile.ZipFile(os.path.join(other.root, a.repo_path)) as z:
        assert sorted(z.namelist()) == ["a/b/weights.bin", "config.json"]
    remote.calls.clear()
    other.pull(other.commits[a.uuid])
    assert remote.calls == []
    with pytest.raises(NotImplementedError):
        other.clean()


def test_push_sends_the_archive_before_the_record(repo, remote):
    rec = repo.commit(Model(), "a", [])
    remote.fail_on = "models/"
    with pytest.raises(OSError):
        repo.push()
    assert remote.inner.list(".models") == []  # no record without its archive
    remote.fail_on = None
    repo.push()
    assert remote.inner.list(".models") == [str(rec.uuid)]
    assert os.path.isfile(os.path.join(remote.inner.root, rec.repo_path))


@pytest.mark.parametrize("method", ["pull", "push_one", "delete"])
def test_a_name_or_uuid_for_a_record_is_refused_by_what_it_is(repo, remote, method):
    """They failed on the attribute a name lacks ("'str' object has no attribute 'repo_path'")."""
    rec = repo.commit(Model(), "a", [])
    remote.calls.clear()
    for given, kind in [("a", "str"), (rec.uuid, "UUID")]:
        with pytest.raises(TypeError, match=rf"^{method} takes a commit record \(a value of Repository.commits, which "
                                            rf"is keyed by uuid, or what commit returned\), got {kind} "):
            getattr(repo, method)(given)
    assert remote.calls == [] and not rec.deleted


def test_push_one_checks_after_listing(repo, remote):
    stranger = ModelCommitMetadata(uuid=uuid.uuid4(), name="s", repo_path="models/s.zip")
    remote.calls.clear()
    with pytest.raises(ValueError, match="^Model not committed to repo$"):
        repo.push_one(stranger)
    assert remote.calls == [("list", ".models"), ("list", ".deleted")]


@pytest.mark.parametrize("repo_path", ["/etc/passwd", "../outside.zip", "models/../../outside.zip", ""])
def test_records_with_unsafe_archive_paths_are_refused(tmp_path, repo, remote, repo_path):
    bad = ModelCommitMetadata(uuid=uuid.uuid4(), name="evil", kind="block", feature="anomaly",
                              algorithm="zscore", languages_supported=[], repo_path=repo_path)
    # a record planted on the remote is not taken in by fetch
    record_file = tmp_path / "planted"
    import jsons

    record_file.write_text(jsons.dumps(bad, cls=ImmutableModelCommit, strict=True))
    remote.inner.upload(str(record_file), f".models/{bad.uuid}")
    remote.inner.upload(str(record_file), f".deleted/{bad.uuid}")
    with pytest.warns(UserWarning, match=rf"^Skipping commit record of the remote store \.models/{bad.uuid}: "
                                         "its archive path .* is not a relative path inside the repository root"):
        repo.fetch()
    assert bad.uuid not in repo.commits
    assert not os.path.exists(os.path.join(repo.root, ".models", str(bad.uuid)))
    # nor written, packed or uploaded when handed in directly
    direct = ModelCommitMetadata(uuid=uuid.uuid4(), name="evil2", repo_path=repo_path)
    repo.commits[direct.uuid] = direct
    with pytest.raises(ValueError, match="Refusing model archive path"):
        repo.pull(direct)
    with pytest.raises(ValueError, match="Refusing model archive path"):
        repo.push_one(direct)
    assert remote.inner.list(".models") == [str(bad.uuid)]
    # a tampered local record is skipped when the repository is opened
    planted = os.path.join(repo.root, ".models", str(bad.uuid))
    record_file.replace(planted)
    with pytest.warns(UserWarning, match=rf"^Skipping commit record {re.escape(planted)}: its archive path "):
        assert bad.uuid not in Repository(repo.root, remote).commits


def test_record_files_are_named_by_canonical_uuid(repo):
    rec = repo.commit(Model(), "m", [])
    forged = ModelCommitMetadata(uuid="../../escape", name="f", repo_path="models/f.zip")
    repo.commits[forged.uuid] = forged
    with pytest.raises(ValueError):
        repo.delete(forged)
    assert not os.path.exists(os.path.join(repo.root, "..", "escape"))
    braces = ModelCommitMetadata(uuid="{" + str(rec.uuid).upper() + "}", name="m", repo_path=rec.repo_path)
    assert repo._relative_commit_path(braces) == f".models/{rec.uuid}"


def test_folder_remote_stays_in_its_folder(tmp_path):
    store = LocalFolderRemote(str(tmp_path / "store"))
    src = tmp_path / "f"
    src.write_text("x")
    for bad in ("/tmp/x", "../x", "a/../../x", ""):
        with pytest.raises(ValueError):
            store.upload(str(src), bad)
        with pytest.raises(ValueError):
            store.download(bad, str(tmp_path / "g"))
    assert store.list(".models") == []


@pytest.mark.parametrize("content", [b"", b"{not json", b'{"uuid": 5}', b"\xff\xfe\x00garbage"])
def test_a_damaged_record_file_is_skipped_with_a_warning_naming_it(repo, caplog, content):
    good = repo.commit(Model(), "good", [])
    gone = repo.commit(Model(), "gone", [])
    repo.delete(gone)
    damaged = os.path.join(repo.root, ".models", str(gone.uuid))
    with open(damaged, "wb") as f:
        f.write(content)
    with caplog.at_level("WARNING"), pytest.warns(UserWarning) as said:
        reopened = Repository(repo.root, repo._remote_client)
    assert list(reopened.commits) == [good.uuid]  # its delete record is passed over too
    assert any(damaged in r.getMessage() and "cannot be read as a record" in r.getMessage()
               for r in caplog.records)
    assert [str(w.message) for w in said] == [r.getMessage() for r in caplog.records]


# ---------------------------------------------------------------- several writers on one root


def _commit_names(root, names, ready, outcome):
    """One process's commits: every name, after all processes are ready."""
    repo = Repository(root, LocalFolderRemote(root + "-remote"))
    ready.wait()
    for name in names:
        try:
            repo.commit(Model({"config.json": name}), name, [])
            outcome.put(("committed", name))
        except ValueError as e:
            outcome.put((str(e).split(":")[0], name))


def test_processes_committing_the_same_names_leave_one_record_per_name(tmp_path):
    import multiprocessing

    ctx = multiprocessing.get_context("fork")
    root = str(tmp_path / "shared")
    Repository(root, LocalFolderRemote(root + "-remote"))
    names = [f"model-{i}" for i in range(40)]
    ready, outcome = ctx.Barrier(3), ctx.Queue()
    workers = [ctx.Process(target=_commit_names, args=(root, names, ready, outcome)) for _ in range(3)]
    for w in workers:
        w.start()
    results = [outcome.get(timeout=120) for _ in range(3 * len(names))]
    for w in workers:
        w.join(timeout=60)
    committed = sorted(name for kind, name in results if kind == "committed")
    assert committed == sorted(names)
    assert sorted(kind for kind, _ in results) == ["Model already exists"] * 80 + ["committed"] * 40
    reopened = Repository(root, LocalFolderRemote(root + "-remote"))
    assert sorted(r.name for r in reopened.commits.values()) == sorted(names)
    for record in reopened.commits.values():  # every record's archive is the one its commit wrote
        with zipfile.ZipFile(os.path.join(root, record.repo_path)) as archive:
            assert archive.read("config.json").decode() == record.name
    assert len(os.listdir(os.path.join(root, ".models"))) == len(names)


def test_a_commit_sees_the_names_another_repository_object_committed(tmp_path, remote):
    root = str(tmp_path / "shared")
    first, second = Repository(root, remote), Repository(root, remote)
    held = first.commit(Model(), "m", [])
    with pytest.raises(ValueError, match=rf"^Model already exists: 'm' is the name of record {held.uuid}; "):
        second.commit(Model(), "m", [])
    assert held.uuid in second.commits  # taken in with the check
    assert second.commit(Model(), "m", [], parent=second.commits[held.uuid]).parent_uuid == held.uuid


def test_distinct_names_commit_side_by_side_and_a_failure_frees_the_lock(tmp_path, remote):
    import threading

    root = str(tmp_path / "shared")
    saving, other_done = threading.Event(), threading.Event()

    class Slow(Model):
        def save(self, dirpath):
            saving.set()
            # the other commit goes through while this one is packing its archive
            assert other_done.wait(timeout=30), "a commit of another name waited for this one"
            super().save(dirpath)

    errors = []

    def slow_commit():
        try:
            Repository(root, remote).commit(Slow(), "slow", [])
        except BaseException as e:
            errors.append(e)

    t = threading.Thread(target=slow_commit)
    t.start()
    assert saving.wait(timeout=30)
    Repository(root, remote).commit(Model(), "quick", [])
    other_done.set()
    t.join(timeout=60)
    assert not errors and not t.is_alive()

    class Unwritable(Model):
        pass

    repo = Repository(root, remote)
    original = repo._persist_commit

    def failing(commit):
        raise OSError("no space left")

    repo._persist_commit = failing
    with pytest.raises(OSError, match="no space left"):
        repo.commit(Unwritable(), "lost", [])
    repo._persist_commit = original
    assert Repository(root, remote).commit(Model(), "lost", []).name == "lost"  # lock released, name free
    assert sorted(r.name for r in Repository(root, remote).commits.values()) == ["lost", "quick", "slow"]


# ---------------------------------------------------------------- files written whole


class HalfWay(Recording):
    """A remote whose downloads break off half-way through the file."""

    def download(self, remote_path, local_path):
        self.calls.append(("download", remote_path))
        with open(self.inner.root + "/" + remote_path, "rb") as f:
            content = f.read()
        with open(local_path, "wb") as f:
            f.write(content[: len(content) // 2])
        raise OSError("connection reset")


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("."))


@pytest.mark.parametrize("step", ["pull", "fetch"])
def test_a_download_that_breaks_off_leaves_no_partial_file(tmp_path, repo, remote, step):
    rec = repo.commit(Model(), "a", [])
    repo.push()
    other_root = str(tmp_path / "other")
    Repository(other_root, remote).fetch()
    broken = HalfWay(remote.inner.root)
    other = Repository(other_root, broken)
    target = os.path.join(other_root, rec.repo_path) if step == "pull" else os.path.join(other_root, ".models",
                                                                                         str(rec.uuid))
    if step == "fetch":
        os.remove(target)
        other = Repository(other_root, broken)
    with pytest.raises(OSError, match="connection reset"):
        getattr(other, step)(*([other.commits[rec.uuid]] if step == "pull" else []))
    assert not os.path.exists(target)  # neither the part that came nor a temporary beside it
    assert leftovers(os.path.dirname(target)) == []
    # and the next transfer is made, whole
    again = Repository(other_root, remote)
    if step == "fetch":
        again.fetch()
        assert again.commits[rec.uuid].repo_path == rec.repo_path
    else:
        again.pull(again.commits[rec.uuid])
        with zipfile.ZipFile(target) as z:
            assert sorted(z.namelist()) == ["a/b/weights.bin", "config.json"]


def test_packing_that_fails_half_way_leaves_the_archive_that_was_there(repo, monkeypatch):
    rec = repo.commit(Model(), "a", [])
    archive = os.path.join(repo.root, rec.repo_path)
    before = open(archive, "rb").read()

    def breaks_off(zip_path, zip_file):
        zip_file.writestr("first.bin", b"x" * 1000)
        raise OSError("disk full")

    monkeypatch.setattr(Repository, "_zipdir", staticmethod(breaks_off))
    with pytest.raises(OSError, match="disk full"):
        repo._zip_model(Model(), rec)
    assert open(archive, "rb").read() == before
    assert leftovers(os.path.dirname(archive)) == []


def test_files_being_written_are_not_read_as_records(tmp_path, repo, remote, caplog):
    # what a writer stopped by SIGKILL leaves: its temporary, beside the record it was writing
    rec = repo.commit(Model(), "a", [])
    repo.delete(rec)
    repo.push()
    name = f".{rec.uuid}.0123456789ab.tmp"
    for folder in (os.path.join(repo.root, ".models"), os.path.join(repo.root, ".deleted"),
                   os.path.join(remote.inner.root, ".models"), os.path.join(remote.inner.root, ".deleted")):
        with open(os.path.join(folder, name), "w") as f:
            f.write('{"uuid": "')
    reopened = Repository(repo.root, remote)
    assert list(reopened.commits) == [rec.uuid] and reopened.commits[rec.uuid].deleted
    other = Repository(str(tmp_path / "other"), remote)
    other.fetch()
    assert list(other.commits) == [rec.uuid] and other.commits[rec.uuid].deleted
    assert "Skipping" not in caplog.text


# ---------------------------------------------------------------- records that cannot serve as records


def _fields(**changes):
    fields = dict(uuid=str(uuid.uuid4()), name="bad", parent_uuid=None, kind="block", feature="anomaly",
                  algorithm="zscore", languages_supported=["python"], repo_path="models/bad.zip")
    fields.update(changes)
    return fields


# (what the record file holds, words of the reason the warning gives)
UNUSABLE_RECORDS = [
    (_fields(repo_path="models/a\u0000b.zip"), "is not a relative path inside the repository root"),
    (_fields(repo_path="models/\ud800.zip"), "is not a relative path inside the repository root"),
    (_fields(repo_path="../../outside.zip"), "is not a relative path inside the repository root"),
    (_fields(repo_path="models/" + "m" * 300 + ".zip"), "is not a relative path inside the repository root"),
    (_fields(repo_path="a/" * 2100 + "x.zip"), "is not a relative path inside the repository root"),
    (_fields(repo_path=".models/" + str(uuid.uuid4())), "outside its record folders"),
    (_fields(repo_path="models/../.deleted/x"), "outside its record folders"),
    (_fields(repo_path=".models"), "outside its record folders"),
    (_fields(name=["a", "b"]), "field `name` holds a list, not a text or null"),
    (_fields(repo_path=42), "field `repo_path` holds a number, not a text"),
    (_fields(repo_path=None), "field `repo_path` holds null, not a text"),
    (_fields(kind={"x": 1}), "field `kind` holds an object, not a text or null"),
    (_fields(algorithm=True), "field `algorithm` holds a truth value, not a text or null"),
    (_fields(languages_supported="python"), "field `languages_supported` holds a text, not a list of texts or null"),
    (_fields(languages_supported=[1, 2]), "field `languages_supported` holds a list, not a list of texts or null"),
    (_fields(parent_uuid=7), "field `parent_uuid` holds a number"),
    ({k: v for k, v in _fields().items() if k != "feature"}, "field `feature` is missing"),
    ([_fields()], "holds a list, not an object"),
]


def _write_record(path, content):
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(content))  # ASCII: a lone surrogate travels as its escape


@pytest.mark.parametrize("content, reason", UNUSABLE_RECORDS)
def test_a_local_record_that_cannot_serve_is_skipped_never_coerced(repo, caplog, content, reason):
    """A NUL in the archive path made every opening of the root fail ("embedded null byte");
    fields of the wrong type were turned into text ("['a', 'b']", "42")."""
    good = repo.commit(Model(), "good", ["python"])
    bad_uuid = content["uuid"] if isinstance(content, dict) else str(uuid.uuid4())
    path = os.path.join(repo.root, ".models", bad_uuid)
    _write_record(path, content)
    with pytest.warns(UserWarning) as said, caplog.at_level("WARNING", logger="velmora.REPOSITORY"):
        reopened = Repository(repo.root, repo._remote_client)
    assert list(reopened.commits) == [good.uuid]
    texts = [str(w.message) for w in said if issubclass(w.category, UserWarning)]
    assert len(texts) == 1 and texts[0].startswith(f"Skipping commit record {path}: ") and reason in texts[0]
    assert [r.getMessage() for r in caplog.records] == texts  # the log line is kept, in the same words
    # the other models stay usable: committed to, pulled, pushed
    assert reopened.commit(Model(), "next", [], parent=reopened.commits[good.uuid]).parent_uuid == good.uuid
    reopened.push()


def test_a_record_damaged_while_the_root_is_open_is_said_once_by_the_next_commit(repo, caplog):
    """A damaged file that appeared in the root after it was opened was left out by the
    re-read before each commit on the log alone: no warning reached the user."""
    good = repo.commit(Model(), "good", [])
    path = os.path.join(repo.root, ".models", str(uuid.uuid4()))
    _write_record(path, _fields(name=["a", "b"], uuid=os.path.basename(path)))
    said = f"Skipping commit record {path}: "
    with pytest.warns(UserWarning) as first:
        repo.commit(Model(), "next", [])
    assert [str(w.message) for w in first if str(w.message).startswith("Skipping")][0].startswith(said)
    with warnings.catch_warnings(), caplog.at_level("WARNING", logger="velmora.REPOSITORY"):
        warnings.simplefilter("error")  # said once: the next commits only log it
        repo.commit(Model(), "third", [], parent=good)
    assert any(r.getMessage().startswith(said) for r in caplog.records)


@pytest.mark.parametrize("content, reason", UNUSABLE_RECORDS)
def test_a_fetched_record_that_cannot_serve_is_skipped_and_not_kept(tmp_path, repo, remote, content, reason):
    """A teammate's damaged record on the shared remote made fetch fail for everyone, and its
    copy in the local root made every later opening fail as well."""
    good = repo.commit(Model(), "good", [])
    repo.push()
    bad_uuid = content["uuid"] if isinstance(content, dict) else str(uuid.uuid4())
    planted = tmp_path / "planted"
    _write_record(planted, content)
    remote.inner.upload(str(planted), f".models/{bad_uuid}")
    remote.inner.upload(str(planted), f".deleted/{bad_uuid}")
    teammate = Repository(str(tmp_path / "teammate"), remote)
    with pytest.warns(UserWarning, match=rf"^Skipping commit record of the remote store \.models/{bad_uuid}: ") as said:
        teammate.fetch()
    assert any(reason in str(w.message) for w in said)
    assert list(teammate.commits) == [good.uuid]
    assert sorted(os.listdir(os.path.join(teammate.root, ".models"))) == [str(good.uuid)]
    assert os.listdir(os.path.join(teammate.root, ".deleted")) == []
    teammate.pull(teammate.commits[good.uuid])
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing of it was kept locally
        assert list(Repository(teammate.root, remote).commits) == [good.uuid]


@pytest.mark.parametrize("where", ["local", "fetched"])
def test_a_record_in_a_file_not_named_by_its_uuid_is_skipped(tmp_path, repo, remote, where):
    """A record copied or renamed to another file was taken in under its own UUID, whose
    file does not exist: every push of the root then failed (FileNotFoundError)."""
    good = repo.commit(Model(), "good", [])
    copied = repo.commit(Model(), "copied", [])
    repo.push()
    with open(repo._absolute_commit_path(copied), encoding="utf-8") as f:
        content = json.load(f)
    other_name = str(uuid.uuid4())
    if where == "local":
        teammate = Repository(str(tmp_path / "teammate"), remote)
        shown = os.path.join(teammate.root, ".models", other_name)
        _write_record(shown, content)
        with pytest.warns(UserWarning) as said:
            teammate = Repository(teammate.root, remote)
        prefix = f"Skipping commit record {shown}: "
    else:
        _write_record(tmp_path / "planted", content)
        remote.inner.upload(str(tmp_path / "planted"), f".models/{other_name}")
        teammate = Repository(str(tmp_path / "teammate"), remote)
        with pytest.warns(UserWarning) as said:
            teammate.fetch()
        prefix = f"Skipping commit record of the remote store .models/{other_name}: "
    assert [str(w.message) for w in said] == [
        prefix + f"its field `uuid` holds {copied.uuid}, not the name of its file"]
    assert (copied.uuid in teammate.commits) == (where == "fetched")  # fetched from its own file too
    if where == "fetched":
        assert other_name not in os.listdir(os.path.join(teammate.root, ".models"))  # not kept
    teammate.commit(Model(), "mine", [])
    teammate.push()  # failed on the record whose file is not there
    assert str(good.uuid) in remote.inner.list(".models")


@pytest.mark.parametrize("folder", [".models", ".deleted"])
@pytest.mark.parametrize("stray", ["README.txt", ".DS_Store", "ABCDEF00-0000-4000-8000-000000000000"])
def test_a_file_of_the_remote_not_named_by_a_uuid_is_skipped_naming_it(tmp_path, repo, remote, folder, stray):
    """One stray file in a folder of the shared store made every teammate's fetch and push
    fail with "badly formed hexadecimal UUID string", naming nothing."""
    good = repo.commit(Model(), "good", [])
    gone = repo.commit(Model(), "gone", [])
    repo.delete(gone)
    repo.push()
    with open(os.path.join(remote.inner.root, folder, stray), "w") as f:
        f.write("notes of the team\n")
    teammate = Repository(str(tmp_path / "teammate"), remote)
    what = "commit" if folder == ".models" else "delete"
    said = f"Skipping {what} record of the remote store {folder}/{stray}: its name is not the UUID of a record"
    with pytest.warns(UserWarning) as caught:
        teammate.fetch()
    assert said in [str(w.message) for w in caught]
    assert set(teammate.commits) == {good.uuid, gone.uuid} and teammate.commits[gone.uuid].deleted
    mine = teammate.commit(Model(), "mine", [])
    with pytest.warns(UserWarning, match=re.escape(said)):
        teammate.push()
    assert str(mine.uuid) in remote.inner.list(".models")
    assert sorted(os.listdir(os.path.join(teammate.root, folder))) == sorted(
        [str(good.uuid), str(gone.uuid), str(mine.uuid)] if folder == ".models" else [str(gone.uuid)])


@pytest.mark.parametrize("folder", [".models", ".deleted"])
def test_a_remote_record_that_leads_out_of_the_store_is_skipped(tmp_path, repo, remote, folder):
    """A symbolic link of the shared store leading out of it made every teammate's fetch fail
    with the store's refusal of the path."""
    good = repo.commit(Model(), "good", [])
    repo.push()
    outside = tmp_path / "outside"
    with open(repo._absolute_commit_path(good), encoding="utf-8") as f:
        outside.write_text(f.read())
    name = str(good.uuid) if folder == ".deleted" else str(uuid.uuid4())
    os.makedirs(os.path.join(remote.inner.root, folder), exist_ok=True)
    os.symlink(str(outside), os.path.join(remote.inner.root, folder, name))
    teammate = Repository(str(tmp_path / "teammate"), remote)
    kind = "commit" if folder == ".models" else "delete"
    with pytest.warns(UserWarning) as said:
        teammate.fetch()
    [text] = [str(w.message) for w in said]
    assert text.startswith(f"Skipping {kind} record of the remote store {folder}/{name}: it cannot be read as a "
                           f"record (ValueError: Remote path `{folder}/{name}` is not a relative path inside")
    assert list(teammate.commits) == [good.uuid] and not teammate.commits[good.uuid].deleted
    assert os.listdir(os.path.join(teammate.root, folder)) == ([str(good.uuid)] if folder == ".models" else [])
    teammate.pull(teammate.commits[good.uuid])


def test_a_skipped_record_said_as_an_error_when_the_filters_ask(repo):
    good = repo.commit(Model(), "good", [])
    path = os.path.join(repo.root, ".models", str(uuid.uuid4()))
    _write_record(path, _fields(name=["a"]))
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message="Skipping commit record")
        with pytest.raises(UserWarning, match="field `name` holds a list"):
            Repository(repo.root, repo._remote_client)
    with pytest.warns(UserWarning):
        assert list(Repository(repo.root, repo._remote_client).commits) == [good.uuid]


# ---------------------------------------------------------------- languages


@pytest.mark.parametrize("given, stored", [
    ("python", ["python"]),             # one text is one language, never its letters
    ("python, r", ["python, r"]),
    (("python", "r"), ["python", "r"]),
    (["python"], ["python"]),
    ([], []),
    (None, None),
])
def test_languages_supported_as_stored_and_read_back(repo, given, stored):
    rec = repo.commit(Model(), "m", given)
    assert rec.languages_supported == stored
    assert Repository(repo.root, repo._remote_client).commits[rec.uuid].languages_supported == stored
    assert ModelCommitMetadata(uuid=uuid.uuid4(), languages_supported=given, repo_path="m.zip").languages_supported \
        == stored


@pytest.mark.parametrize("given, words", [
    (b"python", "got bytes"),
    ({"python": 1}, "got dict"),
    (5, "got int 5"),
    ([1, 2], "holds int 1 at position 0"),
    (["python", None], "holds NoneType None at position 1"),
])
def test_languages_supported_that_is_no_list_of_texts_is_refused_naming_it(repo, given, words):
    with pytest.raises(TypeError, match=rf"^languages_supported .*{words}"):
        repo.commit(Model(), "m", given)
    assert repo.commits == {} and os.listdir(os.path.join(repo.root, ".models")) == []
    assert repo.commit(Model(), "m", ["python"]).name == "m"  # nothing of the refused one stays


# ---------------------------------------------------------------- the remote's root


def test_the_remote_root_takes_tilde_as_the_home_folder(tmp_path, monkeypatch):
    """LocalFolderRemote("~/shared") was a folder "~" wherever Python had been started."""
    home = tmp_path / "home"
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(tmp_path)
    store = LocalFolderRemote("~/shared")
    assert store.root == str(home / "shared") and os.path.isdir(home / "shared")
    assert not os.path.exists(tmp_path / "~")
    repo = Repository("~/alice", store)
    rec = repo.commit(Model(), "m", [])
    repo.push()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    monkeypatch.chdir(elsewhere)  # a teammate started in another folder
    teammate = Repository("~/bob", LocalFolderRemote("~/shared"))
    teammate.fetch()
    assert list(teammate.commits) == [rec.uuid]
    assert LocalFolderRemote("~/a~b").root == str(home) + "/a~b"  # only the leading tilde


@pytest.mark.parametrize("home", [None, ""])
def test_the_remote_root_with_tilde_and_no_home_is_refused(tmp_path, monkeypatch, home):
    if home is None:
        monkeypatch.delenv("HOME", raising=False)
    else:
        monkeypatch.setenv("HOME", home)
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match=r"^Unable to use ~ in the remote's root because \$HOME is unset$"):
        LocalFolderRemote("~/shared")
    assert os.listdir(tmp_path) == []
    assert LocalFolderRemote("x~y").root == "x~y"


# ---------------------------------------------------------------- what killed writers leave


def _age(path, seconds=3600):
    then = time.time() - seconds
    os.utime(path, (then, then))


def _commit_and_hang(root, remote_root, packing):
    """A commit that stops for good while its archive is being written (killed from outside)."""
    def hang(zip_path, zip_file):
        zip_file.writestr("half.bin", b"x" * 1000)
        packing.set()
        time.sleep(600)

    Repository._zipdir = staticmethod(hang)
    Repository(root, LocalFolderRemote(remote_root)).commit(Model(), "killed", [])


def _upload_and_hang(remote_root, source, copying):
    """A push that stops for good while its copy into the remote is being written."""
    import shutil

    def hang(src, dst, *args, **kwargs):
        with open(dst, "wb") as f:
            f.write(b"x" * 1000)
        copying.set()
        time.sleep(600)

    shutil.copyfile = hang
    LocalFolderRemote(remote_root).upload(source, "models/pushed.zip")


def _partial(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".") and n.endswith(".tmp"))


def test_what_a_killed_commit_leaves_goes_with_the_next_commit_never_while_it_lives(tmp_path, monkeypatch, caplog):
    import multiprocessing
    import tempfile

    scratch = tmp_path / "tmp"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))  # the save folders, seen by the child too
    root, remote_root = str(tmp_path / "root"), str(tmp_path / "remote")
    repo = Repository(root, LocalFolderRemote(remote_root))
    ctx = multiprocessing.get_context("fork")
    packing = ctx.Event()
    writer = ctx.Process(target=_commit_and_hang, args=(root, remote_root, packing))
    writer.start()
    try:
        assert packing.wait(timeout=60)
        archives = os.path.join(root, "models")
        [temporary] = _partial(archives)
        [save_folder] = os.listdir(scratch)
        assert save_folder.startswith("velmora-commit-")
        _age(os.path.join(archives, temporary))
        _age(os.path.join(scratch, save_folder))
        repo.commit(Model(), "while-it-packs", [])
        assert _partial(archives) == [temporary]  # a live writer's temporaries stay, however old
        assert os.listdir(scratch) == [save_folder]
    finally:
        os.kill(writer.pid, signal.SIGKILL)
        writer.join(timeout=60)
    os.utime(os.path.join(archives, temporary))  # as if written a moment ago: its writer may be at work
    os.utime(os.path.join(scratch, save_folder))
    repo.commit(Model(), "just-after", [])
    assert _partial(archives) == [temporary] and os.listdir(scratch) == [save_folder]
    _age(os.path.join(archives, temporary))
    _age(os.path.join(scratch, save_folder))
    with caplog.at_level("INFO", logger="velmora.REPOSITORY"):
        repo.commit(Model(), "later", [])
    assert _partial(archives) == [] and os.listdir(scratch) == []
    removed = [r.getMessage() for r in caplog.records if r.getMessage().startswith("Removed ")]
    assert sorted(removed) == sorted(f"Removed {p}, left by a writer that is gone" for p in (
        os.path.join(archives, temporary), os.path.join(str(scratch), save_folder)))
    assert sorted(r.name for r in Repository(root, repo._remote_client).commits.values()) == [
        "just-after", "later", "while-it-packs"]


def test_what_a_killed_push_leaves_in_the_remote_goes_with_the_next_upload_there(tmp_path):
    import multiprocessing

    remote_root = str(tmp_path / "remote")
    store = LocalFolderRemote(remote_root)
    source = tmp_path / "archive.zip"
    source.write_bytes(b"z" * 5000)
    ctx = multiprocessing.get_context("fork")
    copying = ctx.Event()
    pusher = ctx.Process(target=_upload_and_hang, args=(remote_root, str(source), copying))
    pusher.start()
    folder = os.path.join(remote_root, "models")
    try:
        assert copying.wait(timeout=60)
        [temporary] = _partial(folder)
        _age(os.path.join(folder, temporary))
        store.upload(str(source), "models/other.zip")
        assert _partial(folder) == [temporary]  # its writer is alive
    finally:
        os.kill(pusher.pid, signal.SIGKILL)
        pusher.join(timeout=60)
    os.utime(os.path.join(folder, temporary))  # as if written a moment ago: kept
    store.upload(str(source), "models/third.zip")
    assert _partial(folder) == [temporary]
    _age(os.path.join(folder, temporary))
    store.upload(str(source), "models/fourth.zip")
    assert _partial(folder) == [] and sorted(os.listdir(folder)) == ["fourth.zip", "other.zip", "third.zip"]


@pytest.mark.parametrize("operation, folder", [
    ("delete", ".deleted"),
    ("fetch", ".models"),
    ("pull", "models"),
])
def test_each_write_of_the_root_removes_old_unlocked_temporaries(tmp_path, repo, remote, operation, folder):
    rec = repo.commit(Model(), "m", [])
    repo.push()
    local = Repository(str(tmp_path / "teammate"), remote)
    local.fetch()
    os.makedirs(os.path.join(local.root, "models"), exist_ok=True)
    left = os.path.join(local.root, folder, f".{rec.uuid}.0123456789ab.tmp")
    with open(left, "w") as f:
        f.write('{"uuid": "')
    not_ours = os.path.join(local.root, folder, ".keep.tmp")  # no temporary's name: never touched
    with open(not_ours, "w"):
        pass
    _age(left)
    _age(not_ours)
    warnings.simplefilter("ignore")  # a stray file in .models is said as left out
    {"delete": lambda: local.delete(local.commits[rec.uuid]), "fetch": local.fetch,
     "pull": lambda: local.pull(local.commits[rec.uuid])}[operation]()
    assert not os.path.exists(left) and os.path.exists(not_ours)


def test_ctrl_c_while_the_commit_removes_its_working_folder_stops_the_commit(repo, monkeypatch):
    import shutil

    removing = shutil.rmtree

    def interrupted(path, *args, **kwargs):
        removing(path, *args, **kwargs)
        raise KeyboardInterrupt

    monkeypatch.setattr(shutil, "rmtree", interrupted)
    with pytest.raises(KeyboardInterrupt):
        repo.commit(Model(), "a", [])
    monkeypatch.undo()
    assert repo.commits == {} and Repository(repo.root, repo._remote_client).commits == {}
