// Stopping long work early.  A long loop calls check_interrupt() at points where stopping
// leaves its objects sound (between two observations absorbed, between two blocks of a
// forecast path).  With nothing installed on the thread that costs a thread-local read;
// a caller that wants its work stoppable (the Python binding, for Ctrl-C during work it
// runs without the GIL) installs an InterruptCheck for the scope of the work, which is
// then asked, at most once per kInterruptPeriodMs, whether to stop: when it says so,
// check_interrupt() throws Interrupted, which the caller catches.
#pragma once

#include <cstddef>

namespace velmora::core::numeric {

inline constexpr int kInterruptPeriodMs = 50;

// Not a std::exception: handlers that let one failing part of the work go on without it
// (catch (const std::exception&)) must not take a stop for such a failure.
struct Interrupted {};

class InterruptCheck {
public:
    virtual ~InterruptCheck() = default;
    // Whether the work should stop now.
    virtual bool stop() = 0;
};

// Installs `check` on the calling thread for its lifetime (the one installed before is
// put back at the end).
class InterruptScope {
public:
    explicit InterruptScope(InterruptCheck* check);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    InterruptCheck* previous_;
};

// Whether work on this thread may be stopped (a check is installed): a caller that must
// leave its objects as they were keeps what stopped work would undo.
bool interruptible();

// Throws Interrupted when the installed check says to stop.
void check_interrupt();

// check_interrupt() at every 4096th step of a loop of cheap steps.
inline void check_interrupt_at(std::size_t step) {
    if ((step & 4095u) == 0) check_interrupt();
}

}  // namespace velmora::core::numeric
