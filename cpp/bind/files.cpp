#include "bind/files.hpp"

#include <string>

#include "bind/stops.hpp"
#include "bind/toolkit.hpp"
#include "bind/whole_files.hpp"

namespace velmora::bind {

namespace {

template <class F>
py::object with_open_file(py::handle path, const char* mode, const char* encoding, F&& body) {
    py::dict kw;
    if (encoding) kw["encoding"] = encoding;
    py::object f = import("builtins").attr("open")(path, mode, **kw);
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

}  // namespace

py::object read_text_file(py::handle path) {
    return with_open_file(path, "r", "utf-8", [](py::object f) { return f.attr("read")(); });
}

py::object read_binary_file(py::handle path) {
    return with_open_file(path, "rb", nullptr, [](py::object f) { return f.attr("read")(); });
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
