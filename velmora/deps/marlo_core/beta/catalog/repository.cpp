// This contains the Repository class that stores models locally and mirrors to remotes.
//
// Below its root a repository keeps one JSON commit record per committed model in
// ".models", one delete record per deleted model in ".deleted" (both named by the
// commit's UUID) and each model's files as a deflated ZIP archive at the record's
// `repo_path`.  The same relative layout is mirrored on a remote store.
//
// A record's `repo_path` comes from record files, some of them downloaded from the
// remote store: it is used only when it is a relative path that stays inside the root,
// so that no record can make the repository write, pack or upload anything elsewhere.
//
// Records and archives are written whole or not at all (whole_files.hpp), downloads
// included: another repository object or process reading the root meanwhile finds the
// old file or the whole new one, and the listings pass over the temporaries.  What a
// writer killed outright leaves (its temporaries beside the files it wrote, the folder its
// model was saved in) is removed by the next write to the root, once no live writer holds
// it.
//
// A record file that cannot serve as a record (not JSON, a field missing or of the wrong
// type, an archive path that leaves the root or that no file system takes), found locally
// or fetched from the remote, and a delete record that marks nothing, are left out: the
// other records stay usable, and the file is named in a UserWarning and on the log.
#include <string>
#include <unordered_set>

#include "bind/choices.hpp"
#include "bind/json_text.hpp"
#include "bind/reading.hpp"
#include "bind/toolkit.hpp"
#include "bind/whole_files.hpp"

namespace velmora::repository {

namespace py = pybind11;
namespace vb = velmora::bind;

vb::ModuleRef this_module;

namespace {

py::object os() { return vb::import("os"); }
py::object os_path() { return vb::import("os.path"); }
py::object join(py::handle a, py::handle b) { return os_path().attr("join")(a, b); }

bool exact_str_or_none(py::handle v) { return v.is_none() || PyUnicode_CheckExact(v.ptr()); }

py::object text_result(py::object value) {
    if (!exact_str_or_none(value)) {
        vb::raise(vb::exc_TypeError(), "Return value has incorrect type (expected str, got " +
                                           std::string(Py_TYPE(value.ptr())->tp_name) + ")");
    }
    return value;
}

py::object commits_of(py::handle repo) { return repo.attr("commits"); }

// pull, push_one and delete take a commit record (a value of `commits`, keyed by uuid); a
// name or a uuid is refused by what it is, rather than by the attribute it lacks.
void require_record(py::handle commit, const char* who) {
    if (vb::hasattr(commit, "uuid") && vb::hasattr(commit, "repo_path")) return;
    vb::raise(vb::exc_TypeError(),
              std::string(who) +
                  " takes a commit record (a value of Repository.commits, which is keyed by uuid, or "
                  "what commit returned), got " +
                  vb::class_name(commit) + " " + py::repr(commit).cast<std::string>() +
                  (py::isinstance<py::str>(commit)
                       ? ": find a record by name with next(c for c in repo.commits.values() if c.name == name)"
                       : ""));
}

// The canonical text of a record's UUID, the name of its record files.  Whatever the
// record holds is read as a UUID first, so that a record file's name can never be a
// path of its own ("../x" is no UUID).
py::object uuid_text(py::handle model) {
    py::object value = model.attr("uuid");
    py::object uuid_type = vb::import_attr("uuid", "UUID");
    if (!py::isinstance(value, uuid_type)) value = uuid_type(vb::str_of(value));
    return vb::str_of(value);
}

// Whether a record's archive path is usable: relative, and inside the root once "..",
// and symbolic links are resolved, but not inside the record folders: an "archive" there
// would be another record's file, pulled from the remote without the checks of a fetch.
bool safe_repo_path(py::handle repo, py::handle repo_path) {
    py::object root = repo.attr("_local_root");
    py::object full = vb::path_inside(root, repo_path);
    if (!full) return false;
    py::object p = os_path();
    for (const char* folder : {"_COMMITS", "_DELETED"}) {
        py::object records = p.attr("realpath")(p.attr("join")(root, repo.attr(folder)));
        if (p.attr("commonpath")(py::make_tuple(records, full)).equal(records)) return false;
    }
    return true;
}

void check_repo_path(py::handle repo, py::handle model) {
    py::object repo_path = model.attr("repo_path");
    if (!safe_repo_path(repo, repo_path)) {
        vb::raise(vb::exc_ValueError(),
                  py::str("Refusing model archive path `{}`: it must be a relative path inside the repository root")
                      .format(repo_path));
    }
}

// ---------------------------------------------------------------- records left out

// The texts of the records left out that this process has said as warnings.
std::unordered_set<std::string>& said_texts() {
    static auto* said = new std::unordered_set<std::string>();  // plain strings: no Python at exit
    return *said;
}

// A record file left out: said as a UserWarning, where a user looks, and on the log.  The
// opening of a repository and each fetch say every one (`again`); the re-read before each
// commit (`again` false) says only those this process has not said yet, such as a damaged
// file written into the root while it was open, so that it is said once and not at every
// commit.
void skip_record(const std::string& what, py::handle file, const std::string& reason, bool again = true) {
    const std::string text = "Skipping " + what + " " + vb::message_text(file) + ": " + reason;
    this_module.get("log").attr("warning")("%s", text);
    if (!again && said_texts().count(text)) return;
    vb::warn(vb::import_attr("builtins", "UserWarning"), text);
    said_texts().insert(text);
}

std::string unreadable(py::handle error) {
    return "it cannot be read as a record (" + vb::class_name(error) + ": " + vb::message_text(error) + ")";
}

std::string outside_root(py::handle repo_path) {
    return "its archive path " + vb::message_text(py::repr(repo_path)) +
           " is not a relative path inside the repository root that the system takes, outside its record "
           "folders";
}

// What a JSON value of a record field is, for a message: "a list", "a number" ...
std::string json_kind(py::handle value) {
    if (value.is_none()) return "null";
    if (PyBool_Check(value.ptr())) return "a truth value";
    if (PyUnicode_Check(value.ptr())) return "a text";
    if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) return "a number";
    if (PyList_Check(value.ptr())) return "a list";
    if (PyDict_Check(value.ptr())) return "an object";
    return vb::class_name(value);
}

// Whether a JSON value is one of the declared type of a record field: text for a str or a
// UUID, null only where the type is Optional, a list of such values for a List.  Types
// beyond these are left to jsons.
bool json_fits(py::handle value, py::handle type) {
    py::object typing = vb::import("typing");
    py::object origin = typing.attr("get_origin")(type);
    py::tuple args = typing.attr("get_args")(type);
    if (origin.is(vb::import_attr("typing", "Union"))) {
        for (py::handle arg : args)
            if (json_fits(value, arg)) return true;
        return false;
    }
    if (type.is(py::type::of(py::none()))) return value.is_none();
    if (type.is(py::type::of(py::str())) || type.is(vb::import_attr("uuid", "UUID")))
        return PyUnicode_Check(value.ptr());
    if (origin.is(py::type::of(py::list()))) {
        if (!PyList_Check(value.ptr())) return false;
        if (py::len(args) == 0) return true;
        for (py::handle item : value)
            if (!json_fits(item, args[0])) return false;
        return true;
    }
    return true;
}

std::string type_words(py::handle type) {
    py::object typing = vb::import("typing");
    if (typing.attr("get_origin")(type).is(vb::import_attr("typing", "Union"))) {
        std::string out;
        for (py::handle arg : py::tuple(typing.attr("get_args")(type))) {
            if (!out.empty()) out += " or ";
            out += type_words(arg);
        }
        return out;
    }
    if (type.is(py::type::of(py::none()))) return "null";
    if (type.is(py::type::of(py::str()))) return "a text";
    if (type.is(vb::import_attr("uuid", "UUID"))) return "a UUID text";
    if (typing.attr("get_origin")(type).is(py::type::of(py::list()))) return "a list of texts";
    return py::str(type).cast<std::string>();
}

// The fields of a record file as its JSON holds them, each of its declared type: jsons
// would otherwise turn a list given for the name into the text "['a', 'b']", a number given
// for the archive path into "42", a text given for the languages into its letters.  Gives
// the parsed JSON, for jsons to read the record from.
py::object checked_record_fields(py::handle text, py::handle immutable) {
    py::object raw = vb::json_loads(text, py::none());
    if (!PyDict_Check(raw.ptr())) vb::raise(vb::exc_ValueError(), "it holds " + json_kind(raw) + ", not an object");
    py::object missing = vb::import_attr("dataclasses", "MISSING");
    for (py::handle item : immutable.attr("__dataclass_fields__").attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object name = pair[0], field = pair[1];
        if (!vb::contains(raw, name)) {
            if (py::object(field.attr("default")).is(missing) && py::object(field.attr("default_factory")).is(missing))
                vb::raise(vb::exc_ValueError(), "its field `" + py::str(name).cast<std::string>() + "` is missing");
            continue;
        }
        py::object value = raw[name];
        if (!json_fits(value, field.attr("type"))) {
            vb::raise(vb::exc_ValueError(), "its field `" + py::str(name).cast<std::string>() + "` holds " +
                                                json_kind(value) + ", not " + type_words(field.attr("type")));
        }
    }
    return raw;
}

// ---------------------------------------------------------------- local record store

py::object init_if_bare(py::object repo) {
    os().attr("makedirs")(repo.attr("_commits_folder"), py::arg("exist_ok") = true);
    os().attr("makedirs")(repo.attr("_deletes_folder"), py::arg("exist_ok") = true);
    return py::none();
}

// The record of a record file when it can serve as one: read, and its archive inside the
// root.  Otherwise None, the file said as left out under the name `shown` (the local path,
// or the remote path of a fetched record): one damaged file must not close the whole
// repository.  Failures of the file system itself still propagate.
py::object read_record_or_skip(py::handle repo, py::handle path, const std::string& what, py::handle shown,
                               bool again = true) {
    py::object record;
    try {
        record = repo.attr("_read_commit")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception) || e.matches(PyExc_OSError)) throw;
        py::object error = e.value();
        // the warning may be made an error by the filters: that one propagates
        skip_record(what, shown, unreadable(error), again);
        return py::none();
    }
    if (!safe_repo_path(repo, record.attr("repo_path"))) {
        // A record that would place its archive outside the root is not taken in.
        skip_record(what, shown, outside_root(record.attr("repo_path")), again);
        return py::none();
    }
    // The record is found, pushed and marked deleted through the file named by its UUID: a
    // record in a file of another name (a copy, a file renamed by hand) would be taken in
    // under a UUID whose file does not exist, and every push of the root would fail on it.
    py::object uuid = vb::str_of(record.attr("uuid"));
    if (!uuid.equal(os_path().attr("basename")(path))) {
        skip_record(what, shown, "its field `uuid` holds " + vb::message_text(uuid) + ", not the name of its file", again);
        return py::none();
    }
    return record;
}

// Takes the record files of ".models" into the commit dictionary and applies the delete
// records to them.  With `only_new`, only files whose name is no record's UUID yet are read
// (the records another writer of the root has committed since), and only their delete
// records are applied; the records already held stay the same objects.
void take_in_records(py::object repo, bool only_new) {
    py::object commits = repo.attr("_commits");
    py::object folder = repo.attr("_commits_folder");
    py::object uuid_type = vb::import_attr("uuid", "UUID");
    py::set known;
    if (only_new)
        for (py::handle key : commits) known.add(vb::str_of(key));
    py::set skipped;  // names of record files not taken in
    py::set taken;    // the UUID texts of the records taken in
    for (py::handle name : os().attr("listdir")(folder)) {
        if (only_new && vb::contains(known, name)) continue;
        if (vb::is_partial_file_name(name)) continue;  // a record being written
        py::object path = join(folder, name);
        if (!vb::truth(os_path().attr("isfile")(path))) continue;
        py::object record = read_record_or_skip(repo, path, "commit record", path, !only_new);
        if (record.is_none()) {
            skipped.add(name);
            continue;
        }
        commits[record.attr("uuid")] = record;
        taken.add(vb::str_of(record.attr("uuid")));
    }
    py::object deletes = repo.attr("_deletes_folder");
    for (py::handle name : os().attr("listdir")(deletes)) {
        // the delete record of a record file that was skipped marks nothing
        if (vb::contains(skipped, name) || vb::is_partial_file_name(name)) continue;
        if (only_new && !vb::contains(taken, name)) continue;
        py::object path = join(deletes, name);
        if (!vb::truth(os_path().attr("isfile")(path))) continue;
        // A delete record counts by its name: one that names no commit record of the root
        // marks nothing, and is left out like a damaged record.
        py::object key;
        try {
            key = uuid_type(name);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            skip_record("delete record", path, "its name is not the UUID of a commit", !only_new);
            continue;
        }
        if (!vb::contains(commits, key)) {
            skip_record("delete record", path, "no commit record of the repository has its UUID", !only_new);
            continue;
        }
        commits[key].attr("set_deleted")(true);
    }
}

py::object initialize_from_commits(py::object repo) {
    take_in_records(repo, false);
    return py::none();
}

py::object read_commit(py::object repo, py::object commit_path) {
    (void)repo;
    py::object immutable = this_module.get("ImmutableModelCommit");
    py::object text = this_module.get("fileio").attr("load_txt")(commit_path);
    py::object raw = checked_record_fields(text, immutable);
    py::object loaded = this_module.get("jsons").attr("load")(raw, py::arg("cls") = immutable);
    py::dict kw;
    for (py::handle field : immutable.attr("__dataclass_fields__")) kw[field] = loaded.attr(field);
    return this_module.get("ModelCommitMetadata")(**kw);
}

void persist(py::object repo, py::object commit, const char* path_method) {
    py::object text = this_module.get("jsons").attr("dumps")(
        commit, py::arg("cls") = this_module.get("ImmutableModelCommit"), py::arg("strict") = true);
    py::object target = repo.attr(path_method)(commit);
    this_module.get("fileio").attr("save_txt")(py::arg("text") = text, py::arg("filename") = target);
}

// ---------------------------------------------------------------- construction

py::object init(py::object repo, py::object local_repo_root, py::object remote_client, py::object nickname,
                py::object read_only, py::object default_repository) {
    vb::check_exact_type(local_repo_root, "local_repo_root", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    vb::check_exact_type(nickname, "nickname", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    // Only the leading "~" stands for the home folder; a "~" further on is part of a
    // folder's name.
    py::object root =
        vb::expand_home(local_repo_root, "Unable to use ~ in configured repo root because $HOME is unset");
    repo.attr("_local_root") = root;
    repo.attr("_remote_client") = remote_client;
    repo.attr("_nickname") = nickname;
    repo.attr("_read_only") = read_only;
    repo.attr("_default_repository") = default_repository;
    repo.attr("_commits_folder") = join(root, repo.attr("_COMMITS"));
    repo.attr("_deletes_folder") = join(root, repo.attr("_DELETED"));
    repo.attr("_commits") = py::dict();
    py::list parts = root.attr("split")("/");
    repo.attr("_name") = parts[py::len(parts) - 1];
    repo.attr("_init_if_bare")();
    repo.attr("_initialize_from_commits")();
    return py::none();
}

// ---------------------------------------------------------------- commit and delete

py::object zipdir(py::object zip_path, py::object zip_file) {
    const Py_ssize_t skip = py::len(zip_path);
    py::object sep = os().attr("sep");
    for (py::handle entry : os().attr("walk")(zip_path)) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(entry);
        py::object dir = t[0];
        py::object rest = vb::steal_result(PyUnicode_Substring(dir.ptr(), skip, PY_SSIZE_T_MAX));
        for (py::handle file : t[2]) {
            py::object arcname = join(rest, file).attr("lstrip")(sep);
            zip_file.attr("write")(join(dir, file), arcname);
        }
    }
    return py::none();
}

void remove_quietly(py::handle path) {
    py::error_scope keep;
    try {
        if (vb::truth(os_path().attr("isfile")(path))) os().attr("remove")(path);
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
    }
}

// The folders in the system's temporary location that models are saved in before they are
// packed are named so, and held under a lock while their commit runs.
constexpr const char* kSaveFolderPrefix = "velmora-commit-";

void log_removed(py::handle removed) {
    for (py::handle path : removed)
        this_module.get("log").attr("info")("Removed %s, left by a writer that is gone", path);
}

// Removes what writers killed outright left in the folders a write of the root touches
// (the record folders, and `archive_folder` unless it is None): temporaries whose writer
// is gone (whole_files.hpp), never those of a writer still at work.
void remove_leftovers(py::handle repo, py::handle archive_folder) {
    log_removed(vb::remove_dead_partial_files(repo.attr("_commits_folder")));
    log_removed(vb::remove_dead_partial_files(repo.attr("_deletes_folder")));
    if (!archive_folder.is_none()) log_removed(vb::remove_dead_partial_files(archive_folder));
}

py::object zip_model(py::object repo, py::object model, py::object metadata) {
    py::object path = repo.attr("_absolute_model_path")(metadata);
    os().attr("makedirs")(os_path().attr("dirname")(path), py::arg("exist_ok") = true);
    // removed with everything in it however this ends; held under a lock meanwhile, so that
    // another commit takes it for a dead one's only once this process is gone
    vb::LockedTemporaryFolder tmp(kSaveFolderPrefix);
    model.attr("save")(tmp.path());
    py::object zipfile = vb::import("zipfile");
    vb::ReplacingFile out(path, true);  // locked: a live commit's archive is never a leftover
    py::object archive = zipfile.attr("ZipFile")(out.path(), "w", zipfile.attr("ZIP_DEFLATED"));
    try {
        this_module.get("Repository").attr("_zipdir")(tmp.path(), archive);
    } catch (...) {
        py::error_scope keep;
        archive.attr("close")();
        throw;
    }
    archive.attr("close")();
    out.commit();
    return py::none();
}

// The repository folder locked for one step of a commit: other commits to the same root,
// from this process or another, wait at the lock (a lock on the folder's own descriptor,
// released when it is closed, also when the step fails or the process dies).
class FolderLock {
public:
    explicit FolderLock(py::handle repo) {
        fd_ = os().attr("open")(repo.attr("_local_root"), os().attr("O_RDONLY"));
        try {
            vb::import("fcntl").attr("flock")(fd_, vb::import("fcntl").attr("LOCK_EX"));
        } catch (...) {
            close();
            throw;
        }
    }
    ~FolderLock() noexcept(false) { close(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    void close() {
        if (!fd_) return;
        py::error_scope keep;  // an exception on its way out stays the one raised
        py::object fd = std::move(fd_);
        leaving_.run([&] { os().attr("close")(fd); });
    }
    py::object fd_;
    vb::Leaving leaving_;
};

// The name and parent rules of a commit, against the records of the root: those committed
// by other writers since this object last read them are taken in first.  Runs under the
// folder lock, so that no other commit can take the name between this check and the
// record written after it.
void check_name_and_parent(py::object repo, py::object model_name, py::object parent, bool has_parent) {
    take_in_records(repo, true);
    py::object commits = commits_of(repo);
    if (has_parent && !vb::contains(commits, parent.attr("uuid"))) {
        vb::raise(vb::exc_ValueError(), "Missing parent in repo");
    }
    py::list same_names;
    for (py::handle record : commits.attr("values")()) {
        if (vb::eq(record.attr("name"), model_name)) same_names.append(record);
    }
    if (py::len(same_names) == 0) return;
    // The messages name the model and the record that holds the name (a deleted record
    // keeps it: a name is never free again).
    const std::string name = py::repr(model_name).cast<std::string>();
    if (!has_parent) {
        py::handle holder = same_names[0];
        vb::raise(vb::exc_ValueError(),
                  "Model already exists: " + name + " is the name of record " +
                      py::str(holder.attr("uuid")).cast<std::string>() +
                      (vb::truth(holder.attr("deleted")) ? " (deleted: a deleted model's name stays taken)" : "") +
                      "; commit under another name, or as a new version with that record as parent");
    }
    py::object parent_uuid = parent.attr("uuid");
    for (py::handle record : same_names) {
        if (vb::eq(record.attr("parent_uuid"), parent_uuid)) {
            vb::raise(vb::exc_ValueError(), "Parent already has child with this name: " + name + " is record " +
                                                py::str(record.attr("uuid")).cast<std::string>() +
                                                "; make the new version its child instead");
        }
    }
}

py::object commit(py::object repo, py::object loaded_model, py::object model_name, py::object languages_supported,
                  py::object parent) {
    vb::check_exact_type(model_name, "model_name", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    if (vb::truth(repo.attr("read_only"))) vb::raise(vb::exc_ValueError(), "Read only repo");
    const bool has_parent = vb::truth(parent);
    {
        // A name already taken is refused before the model is saved and packed.
        FolderLock lock(repo);
        check_name_and_parent(repo, model_name, parent, has_parent);
    }
    py::object parent_uuid = has_parent ? py::object(parent.attr("uuid")) : py::object(py::none());
    py::object record = this_module.get("ModelCommitMetadata")
                            .attr("from_loaded_module")(py::arg("model") = loaded_model, py::arg("name") = model_name,
                                                        py::arg("parent_uuid") = parent_uuid,
                                                        py::arg("languages_supported") = languages_supported);
    if (has_parent) {
        for (const char* attr : {"kind", "feature", "algorithm"}) {
            if (vb::ne(parent.attr(attr), record.attr(attr))) {
                vb::raise(vb::exc_ValueError(), "Cannot have parent of different model type");
            }
        }
    }
    // Archive first, then the record file, then the in-memory entry: a commit that fails
    // on the way leaves no record that would point at a missing or partial archive.  The
    // archive is packed outside the lock (commits of other names go on meanwhile); the
    // name is checked again and the record written under it, as one step.
    py::object archive = repo.attr("_absolute_model_path")(record);
    remove_leftovers(repo, os_path().attr("dirname")(archive));
    log_removed(vb::remove_dead_temporary_folders(kSaveFolderPrefix));
    try {
        repo.attr("_zip_model")(loaded_model, record);
        FolderLock lock(repo);
        check_name_and_parent(repo, model_name, parent, has_parent);
        repo.attr("_persist_commit")(record);
        commits_of(repo)[record.attr("uuid")] = record;
    } catch (...) {
        remove_quietly(archive);
        throw;
    }
    return record;
}

py::object delete_commit(py::object repo, py::object commit) {
    require_record(commit, "delete");
    if (vb::truth(repo.attr("read_only"))) vb::raise(vb::exc_ValueError(), "Read only repo");
    if (!vb::contains(commits_of(repo), commit.attr("uuid"))) vb::raise(vb::exc_ValueError(), "Model does not exist!");
    if (vb::truth(commit.attr("deleted"))) {
        this_module.get("log").attr("info")("Model is already deleted!");
        return commit;
    }
    remove_leftovers(repo, py::none());
    commit.attr("set_deleted")(py::arg("deleted") = true);
    repo.attr("_persist_delete")(commit);
    return commit;
}

// ---------------------------------------------------------------- remote store

// The client writes the file beside its local path, which it takes once whole: a transfer
// that fails or is stopped half-way leaves no file that a later pull would take for the
// archive, nor a record that a later load would read.
void download_whole(py::handle client, py::handle remote_path, py::handle local_path) {
    vb::ReplacingFile out(local_path, true);
    client.attr("download")(remote_path, out.path());
    out.commit();
}

// A record file of the remote store, downloaded by fetch; false when the client refuses its
// path (a symbolic link of the store that leads out of it): the record is left out as a
// damaged one is, so that one such file does not stop every teammate's fetch.  Failures of
// the transfer itself (OSError) still propagate.
bool download_or_skip(py::handle client, py::handle remote_path, py::handle local_path, const std::string& what) {
    try {
        download_whole(client, remote_path, local_path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        py::object error = e.value();
        skip_record(what, remote_path, unreadable(error));
        return false;
    }
    return true;
}

// The records of a folder of the remote store, by UUID.  A file there whose name is not the
// text of a UUID (a README, a .DS_Store a file browser left) is no record: it is skipped,
// said in a warning naming it, and the others are listed.
py::object list_on_remote(py::object repo, const char* constant, const std::string& what) {
    py::object uuid_type = vb::import_attr("uuid", "UUID");
    py::list out;
    for (py::handle name : repo.attr("_remote_client").attr("list")(repo.attr(constant))) {
        py::object key;
        try {
            key = uuid_type(name);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        }
        // only a record's own file name, the UUID's canonical text, is read back by it
        if (!key || !vb::str_of(key).equal(name)) {
            skip_record(what, join(repo.attr(constant), name), "its name is not the UUID of a record");
            continue;
        }
        out.append(key);
    }
    return out;
}

py::object push_one_impl(py::object repo, py::object commit, py::object remote_commits, py::object remote_deletes) {
    if (!vb::contains(commits_of(repo), commit.attr("uuid"))) {
        vb::raise(vb::exc_ValueError(), "Model not committed to repo");
    }
    py::object client = repo.attr("_remote_client");
    if (!vb::contains(remote_commits, commit.attr("uuid"))) {
        // The archive goes first: the commit record is the marker of a complete commit
        // on the remote, so a transfer that fails half-way is sent again by the next push.
        client.attr("upload")(repo.attr("_absolute_model_path")(commit), commit.attr("repo_path"));
        client.attr("upload")(repo.attr("_absolute_commit_path")(commit), repo.attr("_relative_commit_path")(commit));
    }
    if (vb::truth(commit.attr("deleted")) && !vb::contains(remote_deletes, commit.attr("uuid"))) {
        client.attr("upload")(repo.attr("_absolute_delete_path")(commit), repo.attr("_relative_delete_path")(commit));
    }
    return py::none();
}

py::object push(py::object repo) {
    py::object remote_commits = repo.attr("_list_commits_on_remote")();
    py::object remote_deletes = repo.attr("_list_deletes_on_remote")();
    py::list values(commits_of(repo).attr("values")());
    for (py::handle commit : values) repo.attr("_push_one")(commit, remote_commits, remote_deletes);
    return py::none();
}

py::object push_one(py::object repo, py::object commit) {
    require_record(commit, "push_one");
    py::object remote_commits = repo.attr("_list_commits_on_remote")();
    py::object remote_deletes = repo.attr("_list_deletes_on_remote")();
    repo.attr("_push_one")(commit, remote_commits, remote_deletes);
    return py::none();
}

py::object fetch(py::object repo) {
    py::object client = repo.attr("_remote_client");
    py::object commits = commits_of(repo);
    py::object remote_commits = repo.attr("_list_commits_on_remote")();
    remove_leftovers(repo, py::none());
    for (py::handle u : remote_commits) {
        if (vb::contains(commits, u)) continue;
        py::object text = vb::str_of(u);
        py::object local = join(repo.attr("_commits_folder"), text);
        py::object remote_path = join(repo.attr("_COMMITS"), text);
        if (!download_or_skip(client, remote_path, local, "commit record of the remote store")) continue;
        // A remote record is kept only when it can serve as a record, its archive path
        // inside the root; the warning names the remote's file, which the team must mend.
        py::object record;
        try {
            record = read_record_or_skip(repo, local, "commit record of the remote store", remote_path);
        } catch (...) {
            remove_quietly(local);  // a warning made an error: the copy is not kept either
            throw;
        }
        if (record.is_none()) os().attr("remove")(local);
    }
    for (py::handle u : repo.attr("_list_deletes_on_remote")()) {
        py::object text = vb::str_of(u);
        // The delete record of a refused commit would mark no record: it is not taken.
        if (!vb::contains(commits, u) &&
            !vb::truth(os_path().attr("isfile")(join(repo.attr("_commits_folder"), text)))) {
            continue;
        }
        download_or_skip(client, join(repo.attr("_DELETED"), text), join(repo.attr("_deletes_folder"), text),
                         "delete record of the remote store");
    }
    repo.attr("_initialize_from_commits")();
    return py::none();
}

py::object pull(py::object repo, py::object commit) {
    require_record(commit, "pull");
    py::object path = repo.attr("_absolute_model_path")(commit);
    if (vb::truth(os_path().attr("exists")(path))) return py::none();
    os().attr("makedirs")(os_path().attr("dirname")(path), py::arg("exist_ok") = true);
    remove_leftovers(repo, os_path().attr("dirname")(path));
    download_whole(repo.attr("_remote_client"), commit.attr("repo_path"), path);
    return py::none();
}

}  // namespace
}  // namespace velmora::repository

using namespace velmora::repository;

PYBIND11_MODULE(repository, m) {
    this_module.set(m);
    m.doc() = "This contains the Repository class that stores models locally and mirrors to remotes.";
    m.attr("os") = py::module_::import("os");
    m.attr("tempfile") = py::module_::import("tempfile");
    m.attr("zipfile") = py::module_::import("zipfile");
    m.attr("Dict") = vb::import_attr("typing", "Dict");
    m.attr("List") = vb::import_attr("typing", "List");
    m.attr("UUID") = vb::import_attr("uuid", "UUID");
    m.attr("jsons") = py::module_::import("jsons");
    m.attr("ModuleBase") = vb::import_from("velmora.deps.marlo_core", "ModuleBase");
    m.attr("ImmutableModelCommit") = vb::import_from("velmora.deps.marlo_core.beta.catalog", "ImmutableModelCommit");
    m.attr("ModelCommitMetadata") = vb::import_from("velmora.deps.marlo_core.beta.catalog", "ModelCommitMetadata");
    m.attr("RemoteClient") = vb::import_from("velmora.deps.marlo_core.beta.remotes", "RemoteClient");
    m.attr("alog") = vb::import_from("velmora.deps.marlo_core.toolkit", "alog");
    m.attr("fileio") = vb::import_from("velmora.deps.marlo_core.toolkit", "fileio");
    m.attr("log") = m.attr("alog").attr("use_channel")("REPOSITORY");

    // Record paths: a folder (absolute, or the constant relative to the root) joined with
    // the commit's UUID text.
    auto path_method = [](const char* folder_attr) {
        return [folder_attr](py::object repo, py::object model) -> py::object {
            return join(repo.attr(folder_attr), uuid_text(model));
        };
    };

    vb::ClassBuilder(m, "Repository")
        .doc(
            "A local store of committed models, mirrored to a remote store.\n\n"
            "Args:\n"
            "    local_repo_root: Path to the directory containing this repo\n"
            "    remote_client: The client for the remote\n"
            "    nickname: A friendly name for the repo\n"
            "    read_only: Read only repos cannot be committed to\n"
            "    default_repository: Whether a catalog should consider this the default place to commit models to")
        .attr("_COMMITS", py::str(".models"))
        .attr("_DELETED", py::str(".deleted"))
        .init({vb::arg("local_repo_root"), vb::arg("remote_client"), vb::arg("nickname", py::str("")),
               vb::arg("read_only", py::bool_(false)), vb::arg("default_repository", py::bool_(false))},
              &init)
        .method("fetch", {}, &fetch, "Downloads the remote's commit and delete records and reloads the commits.")
        .method("pull", {vb::arg("commit")}, &pull, "Downloads a commit's model archive unless it is already here.")
        .method("commit",
                {vb::arg("loaded_model"), vb::arg("model_name"), vb::arg("languages_supported"),
                 vb::arg("parent", py::none())},
                &commit, "Commits a loaded model: a new record and its ZIP archive.")
        .method("push", {}, &push, "Sends every commit, archive and delete record that the remote lacks.")
        .method("push_one", {vb::arg("commit")}, &push_one, "Sends one commit's files that the remote lacks.")
        .method(
            "clean", {},
            [](py::object) -> py::object {
                PyErr_SetNone(PyExc_NotImplementedError);
                throw py::error_already_set();
            },
            "Delete all locally cached models that exist on the remote")
        .method("delete", {vb::arg("commit")}, &delete_commit, "Marks a commit deleted and writes its delete record.")
        .property(
            "commits", [](py::object repo) -> py::object { return repo.attr("_commits"); },
            "Returns all commits in a dictionary by UUID.")
        .property(
            "name", [](py::object repo) -> py::object { return text_result(repo.attr("_name")); },
            "Returns the name of the repository.")
        .property(
            "root", [](py::object repo) -> py::object { return text_result(repo.attr("_local_root")); },
            "Returns the path to the root of the repository on local storage.")
        .property(
            "nickname", [](py::object repo) -> py::object { return text_result(repo.attr("_nickname")); },
            "Returns the nickname of the repository.")
        .property(
            "read_only", [](py::object repo) -> py::object { return repo.attr("_read_only"); },
            "Returns True if the repository is in read-only mode, otherwise False.")
        .property(
            "default_repository", [](py::object repo) -> py::object { return repo.attr("_default_repository"); },
            "Returns True if this repository is set as the default repo to write models to, otherwise\nFalse.")
        .method("_init_if_bare", {}, &init_if_bare)
        .method("_initialize_from_commits", {}, &initialize_from_commits)
        .method("_read_commit", {vb::arg("commit_path")}, &read_commit)
        .method("_persist_commit", {vb::arg("commit")},
                [](py::object repo, py::object commit) {
                    persist(repo, commit, "_absolute_commit_path");
                    return py::none();
                })
        .method("_persist_delete", {vb::arg("commit")},
                [](py::object repo, py::object commit) {
                    persist(repo, commit, "_absolute_delete_path");
                    return py::none();
                })
        .method("_push_one", {vb::arg("commit"), vb::arg("remote_commits"), vb::arg("remote_deletes")}, &push_one_impl)
        .method("_absolute_commit_path", {vb::arg("model")}, path_method("_commits_folder"))
        .method("_absolute_delete_path", {vb::arg("model")}, path_method("_deletes_folder"))
        .method("_relative_commit_path", {vb::arg("model")}, path_method("_COMMITS"))
        .method("_relative_delete_path", {vb::arg("model")}, path_method("_DELETED"))
        .method("_absolute_model_path", {vb::arg("model")},
                [](py::object repo, py::object model) -> py::object {
                    check_repo_path(repo, model);
                    return join(repo.attr("_local_root"), model.attr("repo_path"));
                })
        .method("_zip_model", {vb::arg("model"), vb::arg("metadata")}, &zip_model)
        .staticmethod("_zipdir", {vb::arg("zip_path"), vb::arg("zip_file")}, &zipdir)
        .method("_list_commits_on_remote", {},
                [](py::object repo) { return list_on_remote(repo, "_COMMITS", "commit record of the remote store"); })
        .method("_list_deletes_on_remote", {},
                [](py::object repo) { return list_on_remote(repo, "_DELETED", "delete record of the remote store"); })
        .finish();
}
