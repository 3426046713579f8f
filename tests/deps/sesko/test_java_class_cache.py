"""The folder of compiled Java classes ($VELMORA_JAVA_CACHE): a folder whose class files
are not those its build wrote is built again, or refused naming the folder; an intact one
is used as it is."""
import grp
import hashlib
import os
import pathlib
import pwd
import shutil
import stat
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
    """A cache built once, in folders the build makes under a umask that lets the group
    write: its folder and class files."""
    cache = tmp_path_factory.mktemp("pristine") / "made" / "java"
    old = os.environ.get("VELMORA_JAVA_CACHE")
    os.environ["VELMORA_JAVA_CACHE"] = str(cache)
    umask = os.umask(0o002)
    try:
        folder = pathlib.Path(java_classes())
    finally:
        os.umask(umask)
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


# ---------------------------------------------------------------- folders others may change


# case: (the group of this process's folders: its members, and whether it is this user's
# primary group), other accounts (name, primary group is that group)
GROUPS = {
    "private, as the primary group": ([], True, []),
    "private, by name in its members": (["me"], False, []),
    "shared with bob": (["me", "bob"], True, []),
    "also alice's primary group": ([], True, [("alice", True)]),
    "without members": ([], False, [("carol", False)]),
}


@pytest.fixture
def group_database(monkeypatch):
    """set(case): the group of the folders this process makes (its effective group), named
    'crew', as GROUPS tells, in the group and user database the cache reads; the folders
    and their modes are real."""
    me = pwd.getpwuid(os.geteuid())
    gid = os.getegid()
    real_getgrgid = grp.getgrgid

    def set_case(case):
        members, primary, others = GROUPS[case]
        mine = me.pw_name
        accounts = [pwd.struct_passwd((mine, "x", me.pw_uid, gid if primary else gid + 7001, "", "/", "/bin/sh"))]
        for at, (name, theirs) in enumerate(others):
            accounts.append(pwd.struct_passwd((name, "x", 60001 + at, gid if theirs else gid + 7002, "", "/",
                                               "/bin/sh")))
        named = [mine if m == "me" else m for m in members]
        monkeypatch.setattr(grp, "getgrgid", lambda g: grp.struct_group(("crew", "x", gid, named)) if g == gid
                            else real_getgrgid(g))
        monkeypatch.setattr(pwd, "getpwall", lambda: list(accounts))
        monkeypatch.setattr(pwd, "getpwuid", lambda uid: next(a for a in accounts if a.pw_uid == uid))

    return set_case



def swap_a_class(folder):
    """What another user who may write the folder does: a class file changed, and the list
    of digests rewritten to match it, so that the content check passes."""
    flip_a_byte(folder)
    lines = []
    for path in sorted(folder.rglob("*.class")):
        lines.append(f"{hashlib.sha256(path.read_bytes()).hexdigest()}  {path.relative_to(folder).as_posix()}")
    (folder / "classes.sha256").write_text("".join(f"{line}\n" for line in sorted(lines)))


def linked_elsewhere(folder):
    """The digest folder as a link to a copy in a folder of someone else's."""
    other = folder.parent.parent / "theirs" / folder.name
    other.parent.mkdir()
    shutil.move(str(folder), str(other))
    folder.symlink_to(other, target_is_directory=True)


# case: (which folder is changed, how, what the refusal says of it)
UNTRUSTED = {
    "cache folder of mode 0777": ("cache", lambda p: os.chmod(p, 0o777), "may be written by other users (mode 0777)"),
    "cache folder writable by a group with another member": (
        "cache", lambda p: os.chmod(p, 0o775),
        "may be written by other users (mode 0775): its group 'crew' (gid {gid}) also has the member 'bob'"),
    "cache folder of another user": ("cache", lambda p: os.chown(p, 4242, -1), "belongs to another user (uid 4242)"),
    "folder above the cache of mode 0777": ("above", lambda p: os.chmod(p, 0o777),
                                            "may be written by other users (mode 0777)"),
    "digest folder of mode 0777": ("digest", lambda p: os.chmod(p, 0o777), "may be written by other users (mode 0777)"),
    "digest folder of another user": ("digest", lambda p: os.chown(p, 4242, -1), "belongs to another user (uid 4242)"),
    "digest folder linked elsewhere": ("digest", linked_elsewhere, "is a symbolic link"),
}


@pytest.mark.parametrize("case", sorted(UNTRUSTED))
def test_a_cache_that_others_may_change_is_refused_before_any_class_is_used(cache_copy, tmp_path, case,
                                                                             group_database):
    """With the cache on a folder others may write, a class swapped together with its list
    was loaded, and its static initializer ran in this user's JVM."""
    group_database("shared with bob")
    folder, files = cache_copy
    swap_a_class(folder)
    swapped = class_files(folder)
    which, change, reason = UNTRUSTED[case]
    named = {"cache": folder.parent, "above": tmp_path, "digest": folder}[which]
    change(named)
    try:
        with pytest.raises(RuntimeError) as caught:
            java_classes()
    finally:
        os.chmod(tmp_path, 0o700)
    text = str(caught.value)
    assert f"{named} {reason.format(gid=os.getegid())}" in text and "VELMORA_JAVA_CACHE" in text, text
    assert class_files(folder) == swapped  # neither used nor built over


def test_a_folder_above_that_is_roots_and_sticky_is_trusted(cache_copy, tmp_path, monkeypatch):
    """/tmp (root's, mode 1777): no other user may rename what is not theirs in it."""
    folder, files = cache_copy
    os.chmod(tmp_path, 0o1777)
    try:
        no_compiler(monkeypatch, tmp_path)
        assert pathlib.Path(java_classes()) == folder
    finally:
        os.chmod(tmp_path, 0o700)



def test_the_folders_the_cache_is_made_in_are_this_users_alone(pristine):
    folder, _ = pristine
    for made in (folder, folder.parent, folder.parent.parent):  # the digest folder, "java", "made"
        assert stat.S_IMODE(made.stat().st_mode) == 0o700, made


# ---------------------------------------------------------------- umask 002 and private groups


@pytest.fixture
def under_umask_002(pristine, tmp_path, monkeypatch):
    """A home folder made under umask 002 (folders of mode 0775): ~/.cache, the library's
    cache in it as an earlier release made it (~/.cache/velmora/java and the digest folder
    of the pristine build), and a project folder.  Returns the folders by name."""
    folder, _ = pristine
    home = tmp_path / "home"
    umask = os.umask(0o002)
    try:
        (home / ".cache" / "velmora" / "java").mkdir(parents=True)
        (home / "project").mkdir()
    finally:
        os.umask(umask)
    shutil.copytree(folder, home / ".cache" / "velmora" / "java" / folder.name)
    shutil.copytree(folder, home / "project" / "java-cache" / folder.name)
    os.chmod(home / "project" / "java-cache", 0o700)
    os.chmod(home, 0o700)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.delenv("VELMORA_JAVA_CACHE", raising=False)
    no_compiler(monkeypatch, tmp_path)  # the folders given must do
    return {"~/.cache": home / ".cache", "~/.cache/velmora": home / ".cache" / "velmora",
            "~/.cache/velmora/java": home / ".cache" / "velmora" / "java", "project": home / "project",
            "project cache": home / "project" / "java-cache", "digest": folder.name}


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


@pytest.mark.parametrize("group", ["private, as the primary group", "private, by name in its members"])
@pytest.mark.parametrize("where", ["default cache", "VELMORA_JAVA_CACHE in a project folder"])
def test_folders_a_private_group_may_write_are_trusted(under_umask_002, group_database, monkeypatch, where, group):
    """Under umask 002 ~/.cache, the folders an earlier release made and a project folder are
    of mode 0775: with the user's own private group, only the user may write them."""
    folders = under_umask_002
    group_database(group)
    if where == "default cache":
        cache = folders["~/.cache/velmora/java"]
    else:
        cache = folders["project cache"]
        monkeypatch.setenv("VELMORA_JAVA_CACHE", str(cache))
    assert pathlib.Path(java_classes()) == cache / folders["digest"]
    for name in ("~/.cache", "~/.cache/velmora", "~/.cache/velmora/java", "project"):
        assert mode(folders[name]) == 0o775, name  # safe as they are: left alone


REFUSED_GROUPS = {
    "shared with bob": "also has the member 'bob'",
    "also alice's primary group": "is also the group of the user 'alice'",
    "without members": "is not yours",
}


@pytest.mark.parametrize("group", sorted(REFUSED_GROUPS))
@pytest.mark.parametrize("where", ["~/.cache", "project"])
def test_folders_a_group_of_others_may_write_are_refused(under_umask_002, group_database, monkeypatch, where, group):
    folders = under_umask_002
    group_database(group)
    if where == "project":
        monkeypatch.setenv("VELMORA_JAVA_CACHE", str(folders["project cache"]))
    else:
        os.chmod(folders["~/.cache/velmora"], 0o700)
        os.chmod(folders["~/.cache/velmora/java"], 0o700)
    with pytest.raises(RuntimeError) as caught:
        java_classes()
    text = str(caught.value)
    assert (f"{folders[where]} may be written by other users (mode 0775): its group 'crew' (gid {os.getegid()}) "
            f"{REFUSED_GROUPS[group]}") in text, text
    assert mode(folders[where]) == 0o775  # the user's own folder: not changed behind their back


@pytest.mark.parametrize("open_mode", [0o775, 0o777], ids=["0775", "0777"])
def test_the_folders_the_library_made_are_tightened_rather_than_refused(under_umask_002, group_database, open_mode):
    """~/.cache/velmora and its java folder are the library's own: made writable by a shared
    group (or by anyone) under an earlier release, they lose the write bits of the others."""
    folders = under_umask_002
    group_database("shared with bob")
    os.chmod(folders["~/.cache"], 0o755)
    for name in ("~/.cache/velmora", "~/.cache/velmora/java"):
        os.chmod(folders[name], open_mode)
    assert pathlib.Path(java_classes()) == folders["~/.cache/velmora/java"] / folders["digest"]
    for name in ("~/.cache/velmora", "~/.cache/velmora/java"):
        assert mode(folders[name]) == open_mode & 0o755, name


@pytest.mark.parametrize("linked", ["~/.cache/velmora", "~/.cache/velmora/java"])
def test_folders_reached_through_a_link_are_the_users_and_left_as_they_are(under_umask_002, group_database,
                                                                           tmp_path, linked):
    """~/.cache/velmora (or its java folder) as a link to a folder of the user's choosing that
    a shared group may write: refused, and neither that folder nor any below it is changed."""
    folders = under_umask_002
    group_database("shared with bob")
    os.chmod(folders["~/.cache"], 0o755)
    chosen = tmp_path / "team" / pathlib.Path(linked).name
    chosen.parent.mkdir()
    shutil.move(str(folders[linked]), str(chosen))
    folders[linked].symlink_to(chosen, target_is_directory=True)
    inside = [chosen] + ([chosen / "java"] if linked == "~/.cache/velmora" else [])
    for folder in inside:
        os.chmod(folder, 0o775)
    with pytest.raises(RuntimeError, match=f"{inside[-1]} may be written by other users"):
        java_classes()
    assert [mode(folder) for folder in inside] == [0o775] * len(inside)
