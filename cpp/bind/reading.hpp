// Files from outside opened for reading, and their text shown in messages.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind {

namespace py = pybind11;

// `open(path, mode, **kwargs)` for reading ("r", "rb"), for a path that comes from outside:
// only a regular file (symbolic links followed) is opened.  A named pipe, a device or a
// socket is refused at once with FileNotFoundError "File `<path>` is not a regular file
// (a named pipe)", the refusal of "does not exist or is not a regular file", where reading
// would wait for a writer (a pipe) or never end (/dev/zero, /dev/urandom); a folder gives
// the host's IsADirectoryError, a missing or unreadable file the host's error.  The file
// is opened without waiting and checked on its descriptor (fstat), so nothing can be
// swapped in between the check and the read.  read_text_file and read_binary_file
// (files.hpp) open their files so.
py::object open_for_reading(py::handle path, const char* mode, const py::dict& kwargs = py::dict());

// A text read from outside (a line of a data file, a cell), for a message: the text itself
// when it has at most `limit` characters, else its first `limit` characters followed by
// " (the first 80 of its 10000205 characters)", so that a message never copies a huge line
// whole.  `quoted`: the characters shown as repr() shows them ('a,b\t').
std::string text_excerpt(py::handle text, bool quoted, Py_ssize_t limit = 80);

// str(value) as UTF-8 for a message or a name compared with the library's own, whatever it
// holds: where the text is no UTF-8 (a file name of bytes that are not UTF-8, which os.listdir,
// os.fsdecode and sys.argv hand over with surrogate escapes), those bytes come out as their
// escapes ("Anlage S\xfcd"), any other lone surrogate as "\udxxx".  pybind11's cast of such
// a str to std::string fails in its own words ("Unable to cast Python instance...").
std::string message_text(py::handle value);

}  // namespace velmora::bind
