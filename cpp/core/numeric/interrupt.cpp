#include "core/numeric/interrupt.hpp"

#include <chrono>
#include <cstdint>

namespace velmora::core::numeric {

namespace {

struct ThreadState {
    InterruptCheck* check = nullptr;
    // Calls left before the clock is read again, and when the check is next due.
    std::uint32_t countdown = 0;
    std::chrono::steady_clock::time_point due{};
};

thread_local ThreadState state;

// The clock is read once per this many calls: a call may stand for little work.
constexpr std::uint32_t kCallsPerClockRead = 64;

}  // namespace

InterruptScope::InterruptScope(InterruptCheck* check) : previous_(state.check) {
    state.check = check;
    state.countdown = 0;
    state.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInterruptPeriodMs);
}

InterruptScope::~InterruptScope() {
    state.check = previous_;
    state.countdown = 0;
}

bool interruptible() { return state.check != nullptr; }

void check_interrupt() {
    ThreadState& s = state;
    if (!s.check) return;
    if (s.countdown > 0) {
        --s.countdown;
        return;
    }
    s.countdown = kCallsPerClockRead;
    const auto now = std::chrono::steady_clock::now();
    if (now < s.due) return;
    s.due = now + std::chrono::milliseconds(kInterruptPeriodMs);
    if (s.check->stop()) throw Interrupted();
}

}  // namespace velmora::core::numeric
