#include "bind/whole_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace {

// The temporaries being written, for the signal handler: it runs at any point of any
// thread, so it reads only these fixed records (a path is used while its state is kArmed)
// and calls only unlink, getpid, signal and raise, which are safe there.  Each extension
// links its own toolkit: the records, the handler and the count of writers are those of
// the first extension to write (shared_registry), so that one handler knows every file
// being written in the process, whichever extension writes it.

constexpr int kSlots = 64;
constexpr std::size_t kPathBytes = 4096;
// kCreating: the path is recorded and its file is being created by a writer whose thread
// holds the ending signals blocked meanwhile (so the handler never waits on itself).
constexpr int kFree = 0, kFilling = 1, kArmed = 2, kCreating = 3;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");

struct Slot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;  // a child forked meanwhile inherits the records, not the files
    char path[kPathBytes];
};
Slot g_slots[kSlots];

// Signals whose default action ends the process without a word; SIGINT is Python's
// KeyboardInterrupt, which unwinds through the writer and removes its temporary.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};
constexpr int kEnding = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);

std::mutex g_watch;
int g_writers = 0;
bool g_installed[kEnding] = {};
// Set by the handler before it removes the temporaries: a writer on another thread creates
// none after it (a pass over many large files takes a while).
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

void remove_temporaries_and_end(int sig) {
    const int saved = errno;
    g_ending.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // before the records are read
    for (Slot& s : g_slots) {
        // A file being created on another thread is removed once it is there (a moment).
        for (long spins = 0; s.state.load(std::memory_order_acquire) == kCreating && spins < 100000000; ++spins) {}
        if (s.state.load(std::memory_order_acquire) == kArmed && s.owner == ::getpid()) ::unlink(s.path);
    }
    // Only installed over the default action: put it back and end as the signal would.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved;
}

// The handler stands in for the default action of the ending signals while at least one
// file is being written; a handler that someone else installed is left alone.
void watch_signals() {
    std::lock_guard<std::mutex> lock(g_watch);
    if (g_writers++ > 0) return;
    for (int i = 0; i < kEnding; ++i) {
        struct sigaction current{};
        if (::sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
        struct sigaction ours{};
        ours.sa_handler = remove_temporaries_and_end;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        g_installed[i] = ::sigaction(kEndingSignals[i], &ours, nullptr) == 0;
    }
}

void unwatch_signals() {
    std::lock_guard<std::mutex> lock(g_watch);
    if (--g_writers > 0) return;
    for (int i = 0; i < kEnding; ++i) {
        if (!g_installed[i]) continue;
        g_installed[i] = false;
        struct sigaction current{};
        if (::sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == remove_temporaries_and_end)
            ::signal(kEndingSignals[i], SIG_DFL);
    }
}

// A record holding `path`, whose file is being created (created() once it is there), or -1
// when none is free (the file is then written without the handler's clean-up; the path
// still holds the old file or the new one).
int arm(const std::string& path) {
    if (path.size() >= kPathBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].owner = ::getpid();
        g_slots[i].state.store(kCreating, std::memory_order_seq_cst);
        return i;
    }
    return -1;
}

void created(int slot) {
    if (slot >= 0) g_slots[slot].state.store(kArmed, std::memory_order_release);
}

void disarm(int slot) {
    if (slot >= 0) g_slots[slot].state.store(kFree, std::memory_order_release);
}

// Whether the handler has begun removing the temporaries: the process is ending.
bool ending() {
    std::atomic_thread_fence(std::memory_order_seq_cst);  // after the writer's record is made
    return g_ending.load();
}

struct Registry {
    int (*arm)(const std::string&);
    void (*created)(int);
    void (*disarm)(int);
    void (*watch)();
    void (*unwatch)();
    bool (*ending)();
};

// The registry of the process (GIL held on the first call).
const Registry& shared_registry() {
    static const Registry* shared = nullptr;
    if (shared == nullptr) {
        static const Registry own{&arm, &created, &disarm, &watch_signals, &unwatch_signals, &ending};
        try {
            void* found = py::get_shared_data("velmora.partial_files");
            if (found == nullptr) found = py::set_shared_data("velmora.partial_files", const_cast<Registry*>(&own));
            shared = static_cast<const Registry*>(found);
        } catch (...) {
            shared = &own;  // out of memory: this extension keeps its own records
        }
    }
    return *shared;
}

std::string fs_bytes(py::handle path) { return import("os").attr("fsencode")(path).cast<std::string>(); }

std::string random_hex() {
    static std::atomic<unsigned long long> counter{0};
    std::random_device device;
    unsigned long long v =
        (static_cast<unsigned long long>(device()) << 32) ^ device() ^ (counter++ * 0x9E3779B97F4A7C15ull);
    static const char digits[] = "0123456789abcdef";
    std::string out(12, '0');
    for (char& c : out) {
        c = digits[v & 15u];
        v >>= 4;
    }
    return out;
}

constexpr std::size_t kKeptNameBytes = 180;  // of the final name, in the temporary's (names hold 255)

// The writer's lock on its new temporary (or folder), open at `fd`.  Nobody else holds it:
// the file is new, and a cleaner leaves young files alone; a file system that takes no
// locks leaves the temporary unlocked, to the age rule.
void take_writer_lock(int fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        ::usleep(1000);
    }
}

// Whether nobody has written the file or folder of `st` for kLeftoverSeconds.
bool left_long_enough(const struct stat& st) {
    return ::time(nullptr) - st.st_mtime >= static_cast<time_t>(kLeftoverSeconds);
}

// Whether the file or folder at `path`, found as `before`, is a dead writer's: it opens,
// its lock is free, and it is still the same file and still old.  On true, `fd` is open on
// it, holding its lock (the caller removes it and closes fd).
bool dead_writers(const std::string& path, const struct stat& before, int open_flags, int& fd) {
    fd = ::open(path.c_str(), open_flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat held{}, now{};
    const bool dead = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
                      ::lstat(path.c_str(), &now) == 0 && held.st_dev == before.st_dev &&
                      held.st_ino == before.st_ino && now.st_dev == held.st_dev && now.st_ino == held.st_ino &&
                      left_long_enough(held);
    if (!dead) {
        ::close(fd);
        fd = -1;
    }
    return dead;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// ---------------------------------------------------------------- whole files

ReplacingFile::ReplacingFile(py::handle path, bool locked) {
    py::object os = import("os");
    py::object p = os.attr("fsdecode")(path);
    py::object st = py::none();
    try {
        st = os.attr("stat")(p);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;  // a missing file, or a path through a missing folder
    }
    if (!st.is_none() && !S_ISREG(st.attr("st_mode").cast<long>())) {
        in_place_ = true;
        target_ = p;
        return;
    }
    target_ = os.attr("path").attr("realpath")(p);
    // A file that may not be written is not replaced either (the rename needs only the
    // folder's permission): the error an open of it for writing would give.
    if (!st.is_none() && !truth(os.attr("access")(target_, os.attr("W_OK")))) {
        errno = EACCES;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, p.ptr());
        throw py::error_already_set();
    }
    py::object folder = os.attr("path").attr("dirname")(target_);
    std::string base = fs_bytes(os.attr("path").attr("basename")(target_));
    if (base.size() > kKeptNameBytes) base.resize(kKeptNameBytes);
    const std::string folder_bytes = fs_bytes(folder);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    // The handler stands in and the temporary is recorded before it is created, so that a
    // signal at any moment finds it (a record of a file not created yet is harmless).
    const Registry& registry = shared_registry();
    registry.watch();
    for (int attempt = 0;; ++attempt) {
        std::string name = "." + base + "." + random_hex() + ".tmp";
        std::string candidate =
            folder_bytes.empty() || folder_bytes.back() == '/' ? folder_bytes + name : folder_bytes + "/" + name;
        py::object candidate_path;
        try {
            candidate_path = os.attr("fsdecode")(py::bytes(candidate));
        } catch (...) {
            registry.unwatch();
            throw;
        }
        // The ending signals wait on this thread while its file is created, so that a handler
        // on another thread can wait for the file to be there and remove it.  Once the
        // handler has begun, no file is created: the process ends in a moment.
        sigset_t ending_signals, was;
        sigemptyset(&ending_signals);
        for (int sig : kEndingSignals) sigaddset(&ending_signals, sig);
        ::pthread_sigmask(SIG_BLOCK, &ending_signals, &was);
        const int slot = registry.arm(candidate);
        if (registry.ending()) {
            registry.disarm(slot);
            py::gil_scoped_release release;
            for (;;) ::pause();
        }
        // Created as a new file would be (0666 less the umask); its error is the one a
        // direct open of the path would give, naming the path.
        int fd = -1;
        do fd = ::open(candidate.c_str(), flags, 0666);
        while (fd < 0 && errno == EINTR);
        const int failed = fd < 0 ? errno : 0;
        const bool made = fd >= 0;
        if (made) {
            if (locked) {
                take_writer_lock(fd);
            } else {
                ::close(fd);
                fd = -1;
            }
            registry.created(slot);
        } else {
            registry.disarm(slot);
        }
        ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
        if (made) {
            temporary_ = candidate_path;
            temporary_bytes_ = candidate;
            slot_ = slot;
            lock_fd_ = fd;  // -1 when not locked
            break;
        }
        if (failed == EEXIST && attempt < 64) continue;
        registry.unwatch();
        errno = failed;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, p.ptr());
        throw py::error_already_set();
    }
    if (!st.is_none()) {
        // The new file takes the place of the old one with its permissions (and, where the
        // process may, its owner).
        ::chmod(temporary_bytes_.c_str(), static_cast<mode_t>(st.attr("st_mode").cast<long>() & 07777));
        const auto uid = st.attr("st_uid").cast<long>(), gid = st.attr("st_gid").cast<long>();
        if (uid != static_cast<long>(::geteuid()) || gid != static_cast<long>(::getegid()))
            (void)::chown(temporary_bytes_.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid));
    }
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() noexcept {
    if (done_) return;
    done_ = true;
    if (in_place_) return;
    ::unlink(temporary_bytes_.c_str());
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    shared_registry().disarm(slot_);
    shared_registry().unwatch();
}

void ReplacingFile::commit() {
    if (done_ || in_place_) {
        done_ = true;
        return;
    }
    const std::string target = fs_bytes(target_);
    int failed = 0;
    {
        py::gil_scoped_release release;  // the disk may take its time
        // the file now at the temporary's path (a writer may have put another there by a
        // rename of its own); the lock stays held until the file is in place
        const int fd = ::open(temporary_bytes_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) failed = errno;
        if (fd >= 0) ::close(fd);
        if (!failed && ::rename(temporary_bytes_.c_str(), target.c_str()) != 0) failed = errno;
    }
    if (failed) {
        errno = failed;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, target_.ptr());
        throw py::error_already_set();
    }
    done_ = true;
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    shared_registry().disarm(slot_);
    shared_registry().unwatch();
}

bool is_partial_file_name(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return false;
    const std::string n = fs_bytes(name);
    constexpr std::size_t tail = 1 + 12 + 4;  // ".<12 hex>.tmp"
    if (n.size() < 1 + tail || n[0] != '.' || n.compare(n.size() - 4, 4, ".tmp") != 0) return false;
    if (n[n.size() - tail] != '.') return false;
    for (std::size_t i = n.size() - tail + 1; i < n.size() - 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(n[i]))) return false;
    return true;
}

std::optional<WriteRefusal> write_refusal(py::handle path) {
    py::object os = import("os");
    py::object p = os.attr("fsdecode")(path), real = os.attr("path").attr("realpath")(p);
    if (truth(os.attr("path").attr("exists")(p)) && !truth(os.attr("access")(p, os.attr("W_OK"))))
        return WriteRefusal{real, py::str(std::strerror(EACCES)), false};
    try {
        ReplacingFile probe(path);  // created beside the path and removed again, as the writing will
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return WriteRefusal{os.attr("path").attr("dirname")(real), e.value().attr("strerror"), true};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- leftovers of dead writers

namespace {

// The names in a folder, or none where it cannot be listed (gone, not a folder, not ours to
// read): a sweep of leftovers never stops the write that asked for it.
py::list listed_or_empty(const py::object& os, py::handle folder) {
    try {
        return py::list(os.attr("listdir")(folder));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::list();
    }
}

}  // namespace

py::list remove_dead_partial_files(py::handle folder) {
    py::list removed;
    py::object os = import("os");
    py::list names = listed_or_empty(os, folder);
    const std::string dir = fs_bytes(folder);
    for (py::handle name : names) {
        if (!is_partial_file_name(name)) continue;
        const std::string path = joined(dir, fs_bytes(name));
        struct stat before{};
        if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode) || !left_long_enough(before)) continue;
        int fd = -1;
        if (!dead_writers(path, before, O_WRONLY, fd)) continue;
        const bool gone = ::unlink(path.c_str()) == 0;
        ::close(fd);
        if (gone) removed.append(os.attr("fsdecode")(py::bytes(path)));
    }
    return removed;
}

LockedTemporaryFolder::LockedTemporaryFolder(const std::string& prefix) {
    path_ = import("tempfile").attr("mkdtemp")(py::arg("prefix") = prefix);
    lock_fd_ = ::open(fs_bytes(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ >= 0) take_writer_lock(lock_fd_);
}

LockedTemporaryFolder::~LockedTemporaryFolder() noexcept(false) {
    // the lock goes with the folder, also when a stop comes out of its removal
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) ::close(fd);
        }
    } unlock{lock_fd_};
    py::error_scope keep;  // an exception on its way out stays the one raised
    leaving_.run([&] { import("shutil").attr("rmtree")(path_, py::arg("ignore_errors") = true); });
}

py::list remove_dead_temporary_folders(const std::string& prefix) {
    py::list removed;
    py::object os = import("os");
    py::object folder = import("tempfile").attr("gettempdir")();
    py::list names = listed_or_empty(os, folder);
    const std::string dir = fs_bytes(folder);
    for (py::handle name : names) {
        if (!PyUnicode_Check(name.ptr()) || !truth(name.attr("startswith")(prefix))) continue;
        const std::string path = joined(dir, fs_bytes(name));
        struct stat before{};
        if (::lstat(path.c_str(), &before) != 0 || !S_ISDIR(before.st_mode) || before.st_uid != ::geteuid() ||
            !left_long_enough(before)) {
            continue;
        }
        int fd = -1;
        if (!dead_writers(path, before, O_RDONLY | O_DIRECTORY, fd)) continue;
        py::object shown = os.attr("fsdecode")(py::bytes(path));
        try {
            import("shutil").attr("rmtree")(shown);
            removed.append(shown);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) {
                ::close(fd);
                throw;
            }
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace velmora::bind
