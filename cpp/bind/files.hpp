// Whole files read and written through the host's `open`, closed whatever happens (the
// first error is the one that propagates, a failing close never replaces it).
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

// The whole content of a UTF-8 text file (universal newlines), as str.
py::object read_text_file(py::handle path);
// The whole content of a file, as bytes.
py::object read_binary_file(py::handle path);
// Writes `text` as the whole content of a UTF-8 text file.
void write_text_file(py::handle path, py::handle text);

// The absolute path of `relative` below the folder `root`, when `relative` is a non-empty
// relative path (str) that stays strictly inside `root` once "..", "." and symbolic links
// are resolved; an empty object otherwise, also for a path the system refuses (a NUL
// character, a lone surrogate, longer than PATH_MAX or a name in it longer than NAME_MAX).  For paths that come from outside (record files, remote
// names), so that none reads or writes outside its folder, and none makes its reader fail.
py::object path_inside(py::handle root, py::handle relative);

// A configured folder (a repository's root, a folder store's root) with a leading "~" read
// as the home folder, $HOME: "~/models" is $HOME/models; only the leading tilde ("~/a~b"
// keeps its second one), and nothing else is changed (not made absolute, not normalised).
// A path that does not begin with "~" is returned as it is.  When it does and $HOME is
// unset or empty: ValueError(unset_message).  `path` is text (the caller checks).
py::object expand_home(py::handle path, const std::string& unset_message);

// Whether the paths `a` and `b` name one file once symbolic links (and, for existing
// files, hard links) are resolved: for an output path that must not replace an input.
bool same_file(py::handle a, py::handle b);

// The folder that a file written at `path` would land in, symbolic links resolved (a link
// to a file in a missing folder lands there), when that folder does not exist; an empty
// object when it does.
py::object missing_folder_of(py::handle path);

}  // namespace velmora::bind
