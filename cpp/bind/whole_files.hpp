// Files written whole or not at all.
//
// A file that a reader may open at any moment (a run's result, a repository's records and
// archives, an export's feature file) is written to a temporary file beside its final
// path (the same folder, so the rename stays on one file system) and renamed over the
// path once it is complete and on disk: the path holds the old file or the whole new one
// at every moment.  The temporary is removed when the writing fails, and also when a
// signal whose default action ends the process (SIGTERM, SIGHUP) comes meanwhile: while a
// file is being written, a handler of ours stands in for that default action, removes the
// temporaries and ends the process as the signal would have (a handler that someone else
// installed is left alone; Ctrl-C is Python's KeyboardInterrupt, which unwinds through
// the writer).  A path whose file is no regular file (a device such as /dev/null or
// /dev/stdout, a named pipe) is written in place: renaming over it would replace the
// device.  write_text_file (files.hpp) writes this way.
//
// A writer killed outright (SIGKILL, a power cut) leaves its temporary.  So that such
// leftovers can be told from the temporaries of writers still at work (in this process, in
// another, on another machine sharing the folder), a writer that asks for it (a
// ReplacingFile made `locked`) holds a lock (flock) on its temporary for as long as it
// lives: the system releases it when the process ends, however it ends.
// remove_dead_partial_files removes the temporaries of a folder whose lock is free and that
// nobody has written for kLeftoverSeconds: the age covers a writer that took no lock (a
// small file written in a moment, a file system without locks, a writer of an older
// release) and is still writing.  The lock is for folders that writers share and that are
// cleaned so (a repository's root, a remote store); it is not the default, because a
// writer that locks the file itself (HDF5 does) would find it taken.
// LockedTemporaryFolder is the same for a working folder in the system's temporary
// location.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <string>

#include "bind/stops.hpp"

namespace velmora::bind {

namespace py = pybind11;

// A file written whole or not at all, for writers that take a path (h5py, zipfile, a
// remote client's download).  The constructor creates the empty temporary beside the
// final path, with the permission bits (and, where the process may, the owner) of the
// file it replaces, or those a new file would get; `path()` is where to write;
// `commit()` puts it on disk and renames it over the final path.  Destroyed without a
// commit, it removes the temporary.  A failure to create the temporary is the OSError a
// direct open of the final path would give, naming that path.
class ReplacingFile {
public:
    // `locked`: hold the lock described above on the temporary until commit or discard.
    explicit ReplacingFile(py::handle path, bool locked = false);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Where to write: the temporary, or the path itself when it is written in place.
    py::object path() const { return in_place_ ? target_ : temporary_; }
    // Whether path() is the path itself (a device or a pipe), not a temporary made for it.
    bool in_place() const { return in_place_; }
    // The final path (symbolic links resolved when it is a regular file or a new one).
    py::object target() const { return target_; }
    void commit();

private:
    void discard() noexcept;
    py::object target_;
    py::object temporary_;
    std::string temporary_bytes_;
    int lock_fd_ = -1;  // open on the temporary, holding its writer's lock
    int slot_ = -1;     // the signal handler's record of the temporary
    bool in_place_ = false;
    bool done_ = false;
};

// body(file), where file is open for writing with `mode` ("w" or "wb") and, for text,
// `encoding` (nullptr: the host's default), at the temporary of a ReplacingFile; then
// closed and committed.  Nothing of the new content reaches the path when body fails.
void write_whole_file(py::handle path, const char* mode, const char* encoding,
                      const std::function<void(py::handle file)>& body);

// Whether a bare file name is that of a temporary of a file being written whole
// (".<name>.<12 hexadecimal digits>.tmp"): listings of folders that hold files written so
// pass over it.
bool is_partial_file_name(py::handle name);

// How long a temporary whose lock is free must have stayed unwritten before it is taken
// for a dead writer's leftover.
constexpr int kLeftoverSeconds = 600;

// Removes the temporaries of whole-file writers in `folder` (is_partial_file_name) whose
// writer is gone: a regular file whose lock can be taken at once and that has not been
// written for kLeftoverSeconds.  One that cannot be opened or locked, or that is young, is
// left alone.  Gives the paths removed; a folder that cannot be listed gives none.
py::list remove_dead_partial_files(py::handle folder);

// A new, empty folder in the system's temporary location ("<prefix><random>", as
// tempfile.mkdtemp makes it), for one writer's working files: held under a lock while the
// object lives, and removed with everything in it when it is destroyed.
class LockedTemporaryFolder {
public:
    explicit LockedTemporaryFolder(const std::string& prefix);
    ~LockedTemporaryFolder() noexcept(false);  // a stop raised while removing it goes on
    LockedTemporaryFolder(const LockedTemporaryFolder&) = delete;
    LockedTemporaryFolder& operator=(const LockedTemporaryFolder&) = delete;
    py::object path() const { return path_; }

private:
    py::object path_;
    int lock_fd_ = -1;
    Leaving leaving_;
};

// Removes the folders of LockedTemporaryFolder("<prefix>") in the system's temporary
// location whose writer is gone: owned by this user, their lock free, and not changed for
// kLeftoverSeconds.  Gives the paths removed.
py::list remove_dead_temporary_folders(const std::string& prefix);

// Why no file can be written at `path` (created, or replaced when one is there), found by
// creating and removing a file beside it as the writing will: `place` is the folder in
// which no file can be created (`folder` true) or the file that may not be written, and
// `reason` the system's words ("Permission denied", "Read-only file system").  No value
// when it can be written.  A folder at `path`, or a missing folder, is the caller's to
// test first (`missing_folder_of`, files.hpp).
struct WriteRefusal {
    py::object place;
    py::object reason;
    bool folder = false;
};
std::optional<WriteRefusal> write_refusal(py::handle path);

}  // namespace velmora::bind
