// The processes of an asynchronous run.  The search child leads a process group of its
// own, so that its workers (joblib's, Spark's) are found and ended with it even after
// they have lost their parent; the child ends itself and its group when the process that
// started the run dies.  Processes are read from /proc.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common.hpp"

namespace velmora::path_sweeper {
namespace {

struct ProcessInfo {
    pid_t pid = 0, ppid = 0, pgrp = 0;
    char state = '?';
};

// Fields of /proc/<pid>/stat: the command name is between the first '(' and the last ')'.
bool read_stat(pid_t pid, ProcessInfo& out) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!f || !std::getline(f, text)) return false;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    long long ppid = 0, pgrp = 0;
    rest >> out.state >> ppid >> pgrp;
    if (!rest) return false;
    out.pid = pid;
    out.ppid = static_cast<pid_t>(ppid);
    out.pgrp = static_cast<pid_t>(pgrp);
    return true;
}

std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcessInfo info;
        if (read_stat(static_cast<pid_t>(std::stoll(name)), info)) out.push_back(info);
    }
    return out;
}

bool running(const ProcessInfo& p) { return p.state != 'Z' && p.state != 'X'; }

// The live processes of the tree under `root` (root included when `with_root`) and of
// the process group that `root` leads.
std::set<pid_t> tree_of(pid_t root, bool with_root) {
    const auto procs = all_processes();
    std::set<pid_t> found;
    if (with_root) found.insert(root);
    for (const auto& p : procs)
        if (p.pgrp == root && running(p)) found.insert(p.pid);
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& p : procs)
            if (running(p) && found.count(p.ppid) > 0 && found.insert(p.pid).second) grew = true;
    }
    found.erase(getpid());
    return found;
}

bool any_running(const std::set<pid_t>& pids) {
    for (pid_t pid : pids) {
        ProcessInfo info;
        if (read_stat(pid, info) && running(info)) return true;
    }
    return false;
}

void signal_all(const std::set<pid_t>& pids, pid_t group, int sig) {
    for (pid_t pid : pids) kill(pid, sig);
    if (group > 0) killpg(group, sig);
}

}  // namespace

void end_process_tree(pid_t root, bool root_alive, double grace_seconds) {
    py::gil_scoped_release unlocked;
    // A child that has ended may have left workers in its group; its own pid is then not
    // looked at (it may belong to another process by now).
    std::set<pid_t> pids = tree_of(root, root_alive);
    const pid_t group = getpgid(root) == root || !root_alive ? root : 0;
    const auto grace = std::chrono::duration<double>(grace_seconds);
    if (root_alive) {
        const auto until = std::chrono::steady_clock::now() + grace;
        // The child first, alone: it stops its search, ends its worker pool and leaves
        // through the interpreter's exit, which releases what the pool holds (its named
        // semaphores, which the pool's resource tracker would otherwise report as leaked).
        kill(root, SIGTERM);
        while (any_running({root}) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    signal_all(pids, group, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (any_running(pids) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Whatever is left, and whatever was started meanwhile, is killed.
    for (pid_t pid : tree_of(root, root_alive && any_running({root}))) pids.insert(pid);
    signal_all(pids, group, SIGKILL);
    const auto hard_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (any_running(pids) && std::chrono::steady_clock::now() < hard_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

namespace {

// The child's guard: waits for the end of the process that started the run, then ends
// the child as a stop does (it leaves through the interpreter's exit), and its group (the
// child itself included) when that takes longer than a few seconds.
py::object guard_parent() {
    py::object parent = vb::import_attr("multiprocessing", "parent_process")();
    if (parent.is_none()) return py::none();
    vb::import_attr("multiprocessing.connection", "wait")(py::make_tuple(parent.attr("sentinel")));
    kill(getpid(), SIGTERM);
    {
        py::gil_scoped_release unlocked;
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    if (getpgrp() == getpid()) {
        for (pid_t pid : tree_of(getpid(), false)) kill(pid, SIGKILL);
        killpg(getpid(), SIGKILL);
    }
    _exit(1);
}

}  // namespace

void become_run_leader() {
    setpgid(0, 0);
    // SIGTERM (a stop) ends the search by SystemExit in the main thread: joblib then ends
    // its workers, and the exit runs the finalizers that release the pool's semaphores and
    // memory-mapping folders.  The exit is not raised inside the worker pool's own code
    // (starting or stopping the pool, creating or releasing a semaphore, handing a task
    // over): cut short there, a pool is left half made, with workers reading semaphores
    // already gone and names its resource tracker reports as leaked.  The stop is then
    // retried every 20 ms, and raised wherever the main thread is after one second.  Once
    // raised, further SIGTERMs are ignored, so that they cannot cut the finalizers short.
    py::dict scope;
    scope["__name__"] = "velmora_search_child";
    py::exec(R"(
import signal
import time

_POOL_CODE = ("/joblib/", "/multiprocessing/", "/concurrent/futures/")
_RETRY_SECONDS = 0.02
_LONGEST_WAIT = 1.0
_asked = None


def _in_pool_code(frame):
    # joblib/parallel.py is where a search waits for its results: joblib stops its pool
    # itself when the exit is raised there.
    while frame is not None:
        name = frame.f_code.co_filename.replace("\\", "/")
        if any(part in name for part in _POOL_CODE) and not name.endswith("/joblib/parallel.py"):
            return True
        frame = frame.f_back
    return False


def _stop(signum, frame):
    global _asked
    if _asked is None:
        _asked = time.monotonic()
    if _in_pool_code(frame) and time.monotonic() - _asked < _LONGEST_WAIT:
        signal.signal(signal.SIGALRM, _stop)
        signal.setitimer(signal.ITIMER_REAL, _RETRY_SECONDS)
        return
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGALRM, signal.SIG_IGN)
    raise SystemExit(128 + signal.SIGTERM)


signal.signal(signal.SIGTERM, _stop)
)",
             scope);
    py::object thread =
        vb::import_attr("threading", "Thread")(py::arg("target") = py::cpp_function(&guard_parent),
                                               py::arg("name") = "velmora-parent-guard", py::arg("daemon") = true);
    thread.attr("start")();
}

}  // namespace velmora::path_sweeper
