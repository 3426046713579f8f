#include "bind/files.hpp"
#include "bind/reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "bind/stops.hpp"
#include "bind/toolkit.hpp"
#include "bind/whole_files.hpp"

namespace velmora::bind {

namespace {

// body(f), then f closed whatever happens.
template <class F>
py::object with_file(py::object f, F&& body) {
    py::object result;
    try {
        result = body(f);
    } catch (...) {
        py::error_scope keep;
        try {
            f.attr("close")();
        } catch (py::error_already_set& e) {
            if (is_stop(e)) throw;  // Ctrl-C while closing: it replaces the failure, as in Python
        }
        throw;
    }
    f.attr("close")();
    return result;
}

template <class F>
py::object with_open_file(py::handle path, const char* mode, const char* encoding, F&& body) {
    py::dict kw;
    if (encoding) kw["encoding"] = encoding;
    return with_file(import("builtins").attr("open")(path, mode, **kw), std::forward<F>(body));
}

const char* special_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

[[noreturn]] void raise_errno(int error, py::handle name) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
    throw py::error_already_set();
}

// open()'s opener: the descriptor of `name` when it is a regular file.  Opened without
// waiting (a pipe without a writer would hold the open itself), checked on the descriptor,
// then set back to blocking reads.
int open_regular(py::handle name, int flags) {
    PyObject* encoded = nullptr;  // the path's bytes, as the host's open takes them (str, bytes, PathLike)
    if (!PyUnicode_FSConverter(name.ptr(), &encoded)) throw py::error_already_set();
    const py::object bytes = py::reinterpret_steal<py::object>(encoded);
    int fd;
    do fd = ::open(PyBytes_AS_STRING(bytes.ptr()), flags | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) raise_errno(errno, name);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        raise_errno(error, name);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) raise_errno(EISDIR, name);
        raise(py::handle(PyExc_FileNotFoundError),
              "File `" + message_text(name) + "` is not a regular file (" +
                  special_kind(st.st_mode) + ")");
    }
    // back to blocking reads: the status flags asked for (F_SETFL takes no others)
    if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        raise_errno(error, name);
    }
    return fd;
}

// open_regular as the opener open() calls, opener(name, flags), a plain C function: it runs
// at every file opened, where a bound call's dispatch would cost more than the check.
PyObject* regular_opener(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    try {
        if (nargs != 2) raise(exc_TypeError(), "opener(name, flags) takes two arguments");
        const int flags = static_cast<int>(PyLong_AsLong(args[1]));
        if (flags == -1 && PyErr_Occurred()) throw py::error_already_set();
        return PyLong_FromLong(open_regular(args[0], flags));
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
}

PyMethodDef regular_opener_def = {"regular_opener",
                                  reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(regular_opener)),
                                  METH_FASTCALL, "Opens a regular file for reading; refuses anything else."};

}  // namespace

py::object open_for_reading(py::handle path, const char* mode, const py::dict& kwargs) {
    // made once and kept for the life of the process (never destroyed after the interpreter)
    static PyObject* opener = PyCFunction_New(&regular_opener_def, nullptr);
    if (opener == nullptr) throw py::error_already_set();
    py::dict kw = py::reinterpret_steal<py::dict>(steal_result(PyDict_Copy(kwargs.ptr())).release());
    kw["opener"] = py::handle(opener);
    return import("builtins").attr("open")(path, mode, **kw);
}

std::string text_excerpt(py::handle text, bool quoted, Py_ssize_t limit) {
    py::object s = py::str(text);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s.ptr());
    py::object shown = n > limit ? steal_result(PyUnicode_Substring(s.ptr(), 0, limit)) : s;
    std::string out = quoted ? py::repr(shown).cast<std::string>() : message_text(shown);
    if (n > limit) out += " (the first " + std::to_string(limit) + " of its " + std::to_string(n) + " characters)";
    return out;
}

std::string message_text(py::handle value) {
    py::object s = py::reinterpret_steal<py::object>(PyObject_Str(value.ptr()));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (utf8 != nullptr) return std::string(utf8, static_cast<std::size_t>(size));
    PyErr_Clear();
    py::object bytes;
    try {  // the bytes a file name was made of, shown as their escapes
        bytes = s.attr("encode")("utf-8", "surrogateescape");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeError)) throw;
        bytes = s.attr("encode")("utf-8", "backslashreplace");
    }
    return bytes.attr("decode")("utf-8", "backslashreplace").cast<std::string>();
}

py::object read_text_file(py::handle path) {
    py::dict kw;
    kw["encoding"] = "utf-8";
    return with_file(open_for_reading(path, "r", kw), [](py::object f) { return f.attr("read")(); });
}

py::object read_binary_file(py::handle path) {
    return with_file(open_for_reading(path, "rb"), [](py::object f) { return f.attr("read")(); });
}

void write_text_file(py::handle path, py::handle text) {
    write_whole_file(path, "w", "utf-8", [&](py::handle f) { f.attr("write")(text); });
}

void write_whole_file(py::handle path, const char* mode, const char* encoding,
                      const std::function<void(py::handle file)>& body) {
    ReplacingFile out(path);
    // A temporary exists once ReplacingFile is made: it is opened without creating it, so
    // that a signal's handler that removed it in the meantime leaves no empty file behind
    // (the open fails and the process is ending anyway).  A device or a pipe written in
    // place is opened as asked.
    std::string existing(mode);
    if (!out.in_place() && !existing.empty() && existing[0] == 'w') existing.replace(0, 1, "r+");
    with_open_file(out.path(), existing.c_str(), encoding, [&](py::object f) {
        body(f);
        return py::object(py::none());
    });
    out.commit();
}

py::object path_inside(py::handle root, py::handle relative) {
    if (!PyUnicode_Check(relative.ptr()) || PyUnicode_GET_LENGTH(relative.ptr()) == 0) return py::object();
    py::object p = import("os.path");
    if (truth(p.attr("isabs")(relative))) return py::object();
    py::object base = p.attr("realpath")(root);
    py::object full;
    try {
        full = p.attr("realpath")(p.attr("join")(base, relative));
    } catch (py::error_already_set& e) {
        // "embedded null byte", a surrogate the file system encoding cannot take: no path
        if (!e.matches(PyExc_ValueError)) throw;
        return py::object();
    }
    py::object common = p.attr("commonpath")(py::make_tuple(base, full));
    if (!common.equal(base) || full.equal(base)) return py::object();
    // a path longer than the system takes, or a name in it longer than a folder holds
    // ("File name too long" at the first use)
    py::object os = import("os");
    auto limit = [&](const char* name, long fallback) {
        try {
            py::object v = os.attr("pathconf")(base, name);
            return v.is_none() ? fallback : v.cast<long>();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError)) throw;
            return fallback;
        }
    };
    const std::string bytes = os.attr("fsencode")(full).cast<std::string>();
    if (static_cast<long>(bytes.size()) >= limit("PC_PATH_MAX", 4096)) return py::object();
    const long name_max = limit("PC_NAME_MAX", 255);
    const std::string base_bytes = os.attr("fsencode")(base).cast<std::string>();
    std::size_t start = base_bytes.size() - (!base_bytes.empty() && base_bytes.back() == '/' ? 1 : 0);
    while (start < bytes.size()) {
        std::size_t end = bytes.find('/', start + 1);
        if (end == std::string::npos) end = bytes.size();
        if (static_cast<long>(end - start - 1) > name_max) return py::object();
        start = end;
    }
    return full;
}

py::object expand_home(py::handle path, const std::string& unset_message) {
    py::object p = py::reinterpret_borrow<py::object>(path);
    if (!truth(p.attr("startswith")("~"))) return p;
    py::object home = import("os").attr("environ").attr("get")("HOME");
    if (home.is_none() || py::len(home) == 0) raise(exc_ValueError(), unset_message);
    return home + steal_result(PyUnicode_Substring(p.ptr(), 1, PY_SSIZE_T_MAX));
}

bool same_file(py::handle a, py::handle b) {
    py::object p = import("os.path");
    if (truth(p.attr("exists")(a)) && truth(p.attr("exists")(b))) return truth(p.attr("samefile")(a, b));
    return p.attr("realpath")(a).equal(p.attr("realpath")(b));
}

py::object missing_folder_of(py::handle path) {
    py::object p = import("os.path");
    py::object folder = p.attr("dirname")(p.attr("realpath")(path));
    if (truth(p.attr("isdir")(folder))) return py::object();
    return folder;
}

}  // namespace velmora::bind
