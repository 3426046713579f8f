// velmora.deps.sesko.data_structures.context: the engine context and the engine's objects.
//
// The engine is native (cpp/core/profile, cpp/core/cluster, cpp/core/engine).  Its context
// offers what callers walk: `packages.time_series` (the engine's classes by their package
// paths), `packages.java` (the Java platform: the real one when a JVM runs in this
// process, else a small stand-in for the time classes) and `java_bridge` (list
// conversion, value casts, class tests).  `start_jvm()` starts a JVM through JPype with
// the engine's own Java interfaces (compiled from velmora/deps/sesko/java on first use)
// on its class path, for host classes that implement them.
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bind/engine_objects.hpp"
#include "bind/reading.hpp"
#include "bind/toolkit.hpp"
#include "objects.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::context {

vb::ModuleRef this_module;

namespace {

PyObject* g_context = nullptr;  // leaked: the context lives as long as the process

bool jvm_running() {
    py::object modules = vb::import_attr("sys", "modules");
    if (!modules.contains("jpype")) return false;
    return vb::truth(modules["jpype"].attr("isJVMStarted")());
}

py::object host_value(py::handle v) {
    static PyObject* generic = nullptr;
    if (!generic) generic = vb::import_attr("numpy", "generic").release().ptr();
    if (PyObject_IsInstance(v.ptr(), generic) == 1) return v.attr("item")();
    return py::reinterpret_borrow<py::object>(v);
}

py::object convert_to_java_list(py::args args) {
    if (args.size() != 1 && args.size() != 2)
        vb::raise(vb::exc_TypeError(), "convert_to_java_list takes the list, or the context and the list (" +
                                           std::to_string(args.size()) + " arguments given)");
    py::handle items = args[args.size() - 1];
    py::list out;
    if (is_list(items)) {
        for (py::handle h : list_of(items).items) out.append(h);
    } else if (vb::hasattr(items, "tolist") && vb::hasattr(items, "dtype")) {
        for (py::handle h : items.attr("tolist")()) out.append(h);
    } else {
        for (py::handle h : items) out.append(host_value(h));
    }
    return make_list(out);
}

py::object cast_to_py_if_necessary(py::object value) {
    if (jvm_running()) {
        py::object jpype = py::module_::import("jpype");
        if (py::isinstance(value, jpype.attr("JObject"))) {
            // Boxed numbers and strings of a real JVM become host values; lists stay Java.
            for (const char* cls : {"java.lang.Integer", "java.lang.Long", "java.lang.Short", "java.lang.Byte"})
                if (py::isinstance(value, jpype.attr("JClass")(cls))) return py::make_tuple(py::int_(value));
            for (const char* cls : {"java.lang.Double", "java.lang.Float"})
                if (py::isinstance(value, jpype.attr("JClass")(cls))) return py::make_tuple(py::float_(value));
            if (py::isinstance(value, jpype.attr("JClass")("java.lang.Boolean")))
                return py::make_tuple(py::bool_(vb::truth(value)));
            if (py::isinstance(value, jpype.attr("JClass")("java.lang.String"))) return py::make_tuple(py::str(value));
        }
    }
    return py::make_tuple(host_value(value));
}

bool is_instance_of_java_class(py::object obj, py::object class_name) {
    const std::string name = py::str(class_name).cast<std::string>();
    if (is_list(obj))
        return name == "java.util.List" || name == "java.util.ArrayList" || name == "java.util.Collection" ||
               name == "java.lang.Iterable" || name == "java.lang.Object";
    if (jvm_running()) {
        py::object jpype = py::module_::import("jpype");
        if (!py::isinstance(obj, jpype.attr("JObject"))) return false;
        try {
            return py::isinstance(obj, jpype.attr("JClass")(class_name));
        } catch (py::error_already_set& e) {
            if (vb::is_stop(e)) throw;
            return false;  // no such Java class
        }
    }
    return false;
}

// The engine's Java sources, compiled once per content into a cache folder
// ($VELMORA_JAVA_CACHE/<source digest>).  A folder is used only as its build wrote it: the
// build lists every class file with the SHA-256 of its content in kManifest, written last,
// and a folder whose class files are not exactly those (one cut short by a full disk or a
// killed write, changed, missing, added, or a folder of an older release without the list)
// is built again and put in its place.  The builds run in private folders renamed into
// place; the replacement runs under a lock on the cache folder and only ever moves a folder
// that fails the check, so a folder that another process checked and runs on stays.

constexpr const char* kManifest = "classes.sha256";

py::object os_module() { return vb::import("os"); }
py::object os_path() { return vb::import_attr("os", "path"); }

// "<sha256>  <path relative to folder, with />" for every .class file below `folder`,
// sorted.
std::vector<std::string> class_digests(py::handle folder) {
    py::object path = os_path();
    std::vector<std::string> lines;
    for (py::handle entry : os_module().attr("walk")(folder)) {
        py::tuple e = entry.cast<py::tuple>();
        for (py::handle f : e[2]) {
            if (!py::str(f).attr("endswith")(".class").cast<bool>()) continue;
            py::object full = path.attr("join")(e[0], f);
            std::string rel = vb::message_text(path.attr("relpath")(full, folder));
            std::replace(rel.begin(), rel.end(), '\\', '/');
            py::object sha = vb::import_attr("hashlib", "sha256")(vb::read_binary_file(full));
            const std::string digest = sha.attr("hexdigest")().cast<std::string>();
            lines.push_back(digest + "  " + rel);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string manifest_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// What is wrong with the compiled classes in `folder`: empty when its class files are
// exactly those its list names, with their contents.
std::string damage_of(py::handle folder) {
    py::object list_path = os_path().attr("join")(folder, kManifest);
    if (!vb::truth(os_path().attr("isfile")(list_path)))
        return std::string("it has no list of its class files (") + kManifest + ")";
    std::string listed;
    try {
        listed = vb::read_binary_file(list_path).cast<std::string>();
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e) || !e.matches(PyExc_OSError)) throw;
        return std::string("its list of class files cannot be read: ") + py::str(e.value()).cast<std::string>();
    }
    std::vector<std::string> found;
    try {
        found = class_digests(folder);
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e) || !e.matches(PyExc_OSError)) throw;
        return "a class file cannot be read: " + py::str(e.value()).cast<std::string>();
    }
    if (found.empty()) return "it holds no class files";
    if (manifest_text(found) == listed) return std::string();
    // name the first file that differs, for the message
    std::vector<std::string> want;
    for (std::size_t at = 0, next; at < listed.size(); at = next + 1) {
        next = listed.find('\n', at);
        if (next == std::string::npos) next = listed.size();
        if (next > at) want.push_back(listed.substr(at, next - at));
    }
    auto name_of = [](const std::string& line) { return line.size() > 66 ? line.substr(66) : line; };
    for (const auto& line : found)
        if (std::find(want.begin(), want.end(), line) == want.end())
            return name_of(line) + " is not the class file its build wrote";
    for (const auto& line : want)
        if (std::find(found.begin(), found.end(), line) == found.end()) return name_of(line) + " is missing";
    return "its list of class files does not match them";
}

[[noreturn]] void refuse_folder(py::handle target, const std::string& damage, const std::string& why) {
    vb::raise(vb::exc_RuntimeError(), "the engine's compiled Java classes in " + py::str(target).cast<std::string>() +
                                          " cannot be used (" + damage + ") and could not be built again: " + why +
                                          ". Delete that folder, or set VELMORA_JAVA_CACHE to a folder this process "
                                          "may write");
}

// The cache holds code that the JVM runs, so it is trusted only as ssh trusts its key
// folders: the cache folder is this user's own and no one else may write it, and so may no
// folder above it, except one that is root's and whose sticky bit keeps others from
// renaming what is not theirs (/tmp); a digest folder is a folder of this user's own that
// no one else may write, never a symbolic link.  Otherwise another user could swap a class
// file and its list together and have the class run in this user's JVM.  A folder its
// group may write is this user's alone when that group is this user's private group (the
// umask 002 of systems that give every user a group of their own leaves ~/.cache at 0775).

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why the group `gid` is not this user's private group: empty when it is, that is when this
// user is its one member (as its primary group or by name in its member list) and no other
// account has it, neither as primary group nor in the list.  A group without any member is
// no one's (setgid programs write through such groups); an unknown group is no one's either.
std::string group_not_private(gid_t gid) {
    const std::string group = "its group (gid " + std::to_string(gid) + ")";
    py::object me;
    py::object entry;
    try {
        me = vb::import_attr("pwd", "getpwuid")(::geteuid());
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e) || !e.matches(PyExc_KeyError)) throw;
        return group + " cannot be told private: this user (uid " + std::to_string(::geteuid()) +
               ") is not in the user database";
    }
    try {
        entry = vb::import_attr("grp", "getgrgid")(gid);
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e) || !e.matches(PyExc_KeyError)) throw;
        return group + " is not in the group database";
    }
    const std::string named = "its group " + py::repr(entry.attr("gr_name")).cast<std::string>() + " (gid " +
                              std::to_string(gid) + ")";
    const py::object my_name = me.attr("pw_name");
    bool member = false;
    for (py::handle account : vb::import_attr("pwd", "getpwall")()) {
        if (account.attr("pw_gid").cast<long long>() != static_cast<long long>(gid)) continue;
        if (account.attr("pw_uid").cast<long long>() != static_cast<long long>(::geteuid()))
            return named + " is also the group of the user " + py::repr(account.attr("pw_name")).cast<std::string>();
        member = true;
    }
    for (py::handle name : entry.attr("gr_mem")) {
        if (!vb::eq(name, my_name))
            return named + " also has the member " + py::repr(name).cast<std::string>();
        member = true;
    }
    if (!member) return named + " is not yours";
    return std::string();
}

// Why `st`, of `folder`, is not a folder this user may trust: empty when it is.
std::string untrusted_folder(const std::string& folder, const struct stat& st, bool above) {
    const uid_t me = ::geteuid();
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != me && !(above && st.st_uid == 0))
        return folder + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (above && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0) return std::string();
    const std::string open = folder + " may be written by other users (mode " + mode_text(st.st_mode) + ")";
    if ((st.st_mode & S_IWOTH) != 0) return open;
    if ((st.st_mode & S_IWGRP) != 0) {
        const std::string group = group_not_private(st.st_gid);
        if (!group.empty()) return open + ": " + group;
    }
    return std::string();
}

[[noreturn]] void refuse_untrusted(const std::string& why) {
    vb::raise(vb::exc_RuntimeError(),
              "the engine's compiled Java classes are not loaded from a folder others may change: " + why +
                  ". Keep VELMORA_JAVA_CACHE on a folder of your own that only you may write (chmod go-w), "
                  "or point it at another one");
}

// Refuses (RuntimeError) a cache folder, or a folder above it, that others may change.  A
// cache folder not made yet passes: it is made private.  `own` are the folders the library
// makes itself (those of the default cache below ~/.cache): one of this user's that others
// may write (an earlier release made them under the umask) is tightened (chmod go-w) rather
// than refused.  That is safe for a folder that only holds digest folders: each is checked
// on its own, and one that others may write is still refused.
void check_cache_folder(py::handle cache, const std::vector<std::string>& own) {
    py::object real = os_path().attr("realpath")(cache);
    bool above = false;
    for (;;) {
        const std::string folder = os_module().attr("fsdecode")(real).cast<std::string>();
        const std::string encoded = os_module().attr("fsencode")(real).cast<std::string>();
        struct stat st {};
        if (::stat(encoded.c_str(), &st) == 0) {
            std::string why = untrusted_folder(folder, st, above);
            if (!why.empty() && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                std::find(own.begin(), own.end(), folder) != own.end()) {
                os_module().attr("chmod")(real, static_cast<unsigned>(st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)));
                why.clear();
            }
            if (!why.empty()) refuse_untrusted(why);
        }
        py::object parent = os_path().attr("dirname")(real);
        if (parent.equal(real)) return;
        real = parent;
        above = true;
    }
}

// Refuses (RuntimeError) a digest folder that is a symbolic link or that others may change;
// a missing one passes.
void check_digest_folder(py::handle target) {
    const std::string folder = vb::message_text(target);
    struct stat st {};
    if (::lstat(os_module().attr("fsencode")(target).cast<std::string>().c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) refuse_untrusted(folder + " is a symbolic link");
    const std::string why = untrusted_folder(folder, st, false);
    if (!why.empty()) refuse_untrusted(why);
}

// Makes the folders of `cache` that do not exist yet, each for this user alone (mode 0700,
// whatever the umask), so that a cache the library makes passes check_cache_folder.
void make_private_folders(py::handle cache) {
    py::object path = os_path();
    std::vector<py::object> missing;
    for (py::object at = path.attr("abspath")(cache); !vb::truth(path.attr("isdir")(at));) {
        missing.push_back(at);
        py::object parent = path.attr("dirname")(at);
        if (parent.equal(at)) break;
        at = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        try {
            os_module().attr("mkdir")(*it, 0700);
            os_module().attr("chmod")(*it, 0700);  // the umask may have taken bits from the mode
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError)) throw;  // made meanwhile by another process
        }
    }
}

// Holds an exclusive lock on `<cache>/.install.lock` while it lives.
class InstallLock {
public:
    explicit InstallLock(py::handle cache) {
        py::object os = os_module();
        fd_ = os.attr("open")(os_path().attr("join")(cache, ".install.lock"),
                              os.attr("O_RDWR").attr("__or__")(os.attr("O_CREAT")), 0666);
        vb::import_attr("fcntl", "flock")(fd_, vb::import_attr("fcntl", "LOCK_EX"));
    }
    ~InstallLock() {
        try {
            os_module().attr("close")(fd_);  // closing releases the lock
        } catch (py::error_already_set&) {
        }
    }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

private:
    py::object fd_;
};

// javac on `sources` into a new private folder below `cache`, with the list of its class
// files written last; the folder, or a RuntimeError with javac's words.
py::object build_classes(py::handle cache, const py::list& sources, py::handle target, const std::string& damage) {
    py::object path = os_path();
    py::object env = os_module().attr("environ");
    py::object javac = vb::import_attr("shutil", "which")("javac");
    py::object home = env.attr("get")("JAVA_HOME");
    if (!home.is_none()) {
        py::object candidate = path.attr("join")(home, "bin", "javac");
        if (vb::truth(path.attr("exists")(candidate))) javac = candidate;
    }
    const char* no_javac = "no Java compiler (javac) found: install a JDK or set JAVA_HOME";
    if (javac.is_none()) {
        if (!damage.empty()) refuse_folder(target, damage, no_javac);
        vb::raise(vb::exc_RuntimeError(), no_javac);
    }
    py::object tmp;
    try {
        make_private_folders(cache);
        tmp = vb::import_attr("tempfile", "mkdtemp")(py::arg("dir") = cache, py::arg("prefix") = ".build-");
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e) || !e.matches(PyExc_OSError) || damage.empty()) throw;
        refuse_folder(target, damage, py::str(e.value()).cast<std::string>());
    }
    py::object rmtree = vb::import_attr("shutil", "rmtree");
    py::list cmd;
    cmd.append(javac);
    cmd.append("-d");
    cmd.append(tmp);
    for (py::handle f : sources) cmd.append(f);
    py::object done =
        vb::import_attr("subprocess", "run")(cmd, py::arg("capture_output") = true, py::arg("text") = true);
    if (done.attr("returncode").cast<int>() != 0) {
        rmtree(tmp, py::arg("ignore_errors") = true);
        vb::raise(vb::exc_RuntimeError(),
                  "compiling the engine's Java sources failed: " + py::str(done.attr("stderr")).cast<std::string>());
    }
    try {
        vb::write_text_file(path.attr("join")(tmp, kManifest), py::str(manifest_text(class_digests(tmp))));
    } catch (py::error_already_set& e) {
        rmtree(tmp, py::arg("ignore_errors") = true);
        if (vb::is_stop(e) || !e.matches(PyExc_OSError) || damage.empty()) throw;
        refuse_folder(target, damage, py::str(e.value()).cast<std::string>());
    }
    return tmp;
}

// Puts the built folder `tmp` at `target`, moving aside (and removing) a folder there that
// fails the check; a folder there that passes it (another process's build) is kept and
// `tmp` dropped.
void install(py::handle cache, py::handle tmp, py::handle target, const std::string& damage) {
    py::object os = os_module();
    py::object rmtree = vb::import_attr("shutil", "rmtree");
    py::object aside = py::none();
    try {
        InstallLock lock(cache);
        if (vb::truth(os_path().attr("isdir")(target))) {
            if (damage_of(target).empty()) {
                rmtree(tmp, py::arg("ignore_errors") = true);
                return;
            }
            aside = vb::import_attr("tempfile", "mkdtemp")(py::arg("dir") = cache, py::arg("prefix") = ".stale-");
            aside = os_path().attr("join")(aside, "classes");
            os.attr("rename")(target, aside);
        }
        os.attr("rename")(tmp, target);
    } catch (py::error_already_set& e) {
        rmtree(tmp, py::arg("ignore_errors") = true);
        if (vb::is_stop(e) || !e.matches(PyExc_OSError) || damage.empty()) throw;
        refuse_folder(target, damage, py::str(e.value()).cast<std::string>());
    }
    if (!aside.is_none()) rmtree(os_path().attr("dirname")(aside), py::arg("ignore_errors") = true);
}

py::object compiled_classes() {
    py::object os = os_module();
    py::object path = os_path();
    py::object here = path.attr("dirname")(py::module_::import("velmora.deps.sesko").attr("__file__"));
    py::object src_root = path.attr("join")(here, "java");
    py::list sources;
    for (py::handle entry : os.attr("walk")(src_root)) {
        py::tuple e = entry.cast<py::tuple>();
        for (py::handle f : e[2])
            if (py::str(f).cast<std::string>().size() > 5 && py::str(f).attr("endswith")(".java").cast<bool>())
                sources.append(path.attr("join")(e[0], f));
    }
    sources.attr("sort")();
    if (py::len(sources) == 0) vb::raise(vb::exc_RuntimeError(), "the engine's Java sources are missing");
    py::object sha = vb::import_attr("hashlib", "sha256")();
    for (py::handle f : sources) {
        sha.attr("update")(py::str(path.attr("relpath")(f, src_root)).attr("encode")());
        sha.attr("update")(vb::read_binary_file(f));
    }
    const std::string digest = sha.attr("hexdigest")().cast<std::string>().substr(0, 16);
    py::object cache = os.attr("environ").attr("get")("VELMORA_JAVA_CACHE");
    std::vector<std::string> own;  // the folders of the default cache, which the library makes
    if (cache.is_none()) {
        py::object home_cache = path.attr("join")(path.attr("expanduser")("~"), ".cache");
        cache = path.attr("join")(home_cache, "velmora", "java");
        // a link leads to a folder of the user's choosing: neither it nor a folder below it is the library's
        for (py::object at : {path.attr("join")(home_cache, "velmora"), cache}) {
            if (vb::truth(path.attr("islink")(at))) break;
            own.push_back(os.attr("fsdecode")(path.attr("realpath")(at)).cast<std::string>());
        }
    }
    py::object target = path.attr("join")(cache, digest);
    check_cache_folder(cache, own);
    check_digest_folder(target);
    std::string damage;
    if (vb::truth(path.attr("isdir")(target))) {
        damage = damage_of(target);
        if (damage.empty()) return target;
    }
    install(cache, build_classes(cache, sources, target, damage), target, damage);
    return target;
}

// A host collection returned to Java becomes a proxy of HostObservations (registered
// once per process, after the JVM is up).
void register_collection_conversion(py::object jpype) {
    static bool done = false;
    if (done) return;
    py::object collection = this_module.get("PythonObservationCollection");
    py::object iface = py::str("com.ulvan.research.time_series.core.utils.python.HostObservations");
    py::object proxy = jpype.attr("JProxy");
    py::object convert =
        py::cpp_function([proxy, iface](py::object, py::object obj) { return proxy(iface, py::arg("inst") = obj); });
    jpype.attr("JConversion")(iface, py::arg("instanceof") = collection)(convert);
    done = true;
}

py::object start_jvm() {
    py::object jpype = py::module_::import("jpype");
    py::object classes = compiled_classes();
    bool started = false;
    if (!vb::truth(jpype.attr("isJVMStarted")())) {
        py::list cp;
        cp.append(classes);
        jpype.attr("startJVM")(py::arg("classpath") = cp, py::arg("convertStrings") = false);
        started = true;
    } else {
        try {
            jpype.attr("JClass")("com.ulvan.research.time_series.core.utils.python.HostBatchProviderSpec");
        } catch (py::error_already_set& e) {
            if (vb::is_stop(e)) throw;
            vb::raise(vb::exc_RuntimeError(),
                      "a JVM was started in this process without the engine's classes on its class path; start it "
                      "through velmora.deps.sesko.data_structures.context.start_jvm(), or add " +
                          py::str(classes).cast<std::string>() + " to its class path");
        }
    }
    register_collection_conversion(jpype);
    return py::bool_(started);
}

}  // namespace

py::object get_or_create() {
    if (!g_context) g_context = this_module.get("EngineContext")().release().ptr();
    return py::reinterpret_borrow<py::object>(g_context);
}

}  // namespace velmora::context

PYBIND11_MODULE(context, m) {
    using namespace velmora::context;
    this_module.set(m);
    // The engine's own value types (Java-style getters, reached through the context) live
    // in an internal submodule; the ones callers name are aliased here.
    py::module_ engine = m.def_submodule("_engine", "Value types of the native engine.");
    register_objects(engine);
    register_algorithms(engine);
    register_values(engine);
    for (const char* name : {"ArrayList", "Pair", "EngineSeries", "EngineMultiSeries", "EngineObservation"})
        m.attr(name) = engine.attr(name);
    // The engine's values hold engine objects (and are the engine's, not the caller's):
    // pickling one says what to store instead, as the host classes below do.
    const std::pair<const char*, const char*> stored_instead[] = {
        {"ArrayList", "store its items (list(...)) and build it again with ArrayList(items)"},
        {"Pair", "store left() and right() and build it again with Pair(left, right)"},
        {"EngineSeries", "store getValues() and getTimeTicks() and build it again with EngineSeries(values, time_ticks)"},
        {"EngineMultiSeries", "store its keys() and the getValues() and getTimeTicks() of each series (get(key))"},
        {"EngineObservation",
         "store getTimeTick() and getValue() and build it again with EngineObservation(time_tick, value)"},
        {"Duration", "store toMillis() and build it again with java.time.Duration.ofMillis(millis)"},
        {"DateTimeFormatter",
         "store its pattern (toString()) and build it again with java.time.format.DateTimeFormatter.ofPattern(pattern)"},
        {"DateTime", "store its text (toString()) or the host datetime it was made from"},
        {"TimeReference", "store its granularity (getGranularity().toMillis()) and start time (getStartTime().toString())"},
        {"DurationStatisticsValue", "store its figures (getCount(), getMin(), getMax(), getSum(), getAverage(), "
                                    "getVariance())"},
        {"DiscriminatoryItemSetStatistics", "store its figures (toString() lists them)"},
        {"FrequentItemSetStatistics", "store its figures (toString() lists them)"},
        {"ItemSet", "store itemSet(), itemSetID() and the figures of statistics()"},
        {"ItemSetSequence", "store its item sets (itemsets())"},
        {"PredictionValue", "store getValue(), getLowerBound(), getUpperBound() and getError()"},
        {"Interpolator", "store getPreCursors() and getPostCursors() (or the forecasting model's settings) and make it "
                         "again with velmora.deps.sesko.functions._stream_gap_fillers"},
        {"InitializationStrategy", "store its name() and take it again from InitializationStrategies"},
        {"WaveClusterEngineModel", "store what you need of it (centroids(), the distances) or fit it again"},
    };
    for (const auto& [name, advice] : stored_instead) engine.attr(name).attr("__reduce_ex__") = vb::pickle_refusal(advice);
    register_host(m);

    py::object packages_base =
        py::module_::import("velmora.deps.sesko.data_structures.cross_language.Packages").attr("Packages");
    vb::ClassBuilder(m, "PackageRoots", {packages_base})
        .doc("The engine's two package roots.")
        .property(
            "java",
            [](py::object) -> py::object {
                if (jvm_running()) return py::module_::import("jpype").attr("JPackage")("java");
                return java_standin_root();
            },
            "the Java platform's package `java`: the running JVM's when there is one, else the engine's "
            "stand-in for its time classes")
        .property(
            "time_series", [](py::object) -> py::object { return time_series_root(); },
            "the engine's package root `com.ulvan.research.time_series`")
        .finish();

    py::object bridge = vb::import_attr("types", "SimpleNamespace")();
    bridge.attr("convert_to_java_list") = py::cpp_function(&convert_to_java_list);
    bridge.attr("cast_to_py_if_necessary") = py::cpp_function(&cast_to_py_if_necessary, py::arg("value"));
    bridge.attr("is_instance_of_java_class") =
        py::cpp_function(&is_instance_of_java_class, py::arg("obj"), py::arg("class_name"));
    m.attr("java_bridge") = bridge;

    vb::ClassBuilder(m, "EngineContext")
        .doc("The engine context: package roots and the Java bridge.")
        .init({},
              [](py::object self) -> py::object {
                  self.attr("__dict__")["packages"] = this_module.get("PackageRoots")();
                  self.attr("__dict__")["java_bridge"] = this_module.get("java_bridge");
                  return py::none();
              })
        .attr("__reduce_ex__",
              vb::pickle_refusal("the engine's context belongs to the process; get it again with get_or_create()"))
        .attr("__copy__", vb::shallow_copy())
        .finish();

    vb::def(
        m, "get_or_create", {}, []() -> py::object { return get_or_create(); },
        "The engine context of this process, made on first use.");
    vb::def(
        m, "start_jvm", {}, []() -> py::object { return start_jvm(); },
        "Starts a JVM (JPype) with the engine's Java classes on its class path; True when this call started it. "
        "A JVM already running must have them.");
    vb::def(
        m, "java_classes", {}, []() -> py::object { return compiled_classes(); },
        "The folder of the engine's compiled Java classes (compiled with javac on first use).");
}
