// Long work without the GIL that Ctrl-C can stop.  vb::without_gil as in gil.hpp, and
// besides, on the main thread (where Python runs signal handlers), a check for the
// kernel's core::numeric::check_interrupt() calls: at most every 50 ms it takes the GIL
// and runs the signal handlers that are due; when one raises (KeyboardInterrupt), the
// kernel stops with core::numeric::Interrupted and the handler's exception is raised
// once the GIL is back.
//
// The kernel calls check_interrupt() only where stopping leaves its objects sound; one
// that changes objects keeps them as they were when it may be stopped
// (core::numeric::interruptible(): work on a copy).  While it runs it must not wait for
// a lock that a thread holding the GIL may hold: the check takes the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "bind/gil.hpp"
#include "core/numeric/interrupt.hpp"

namespace velmora::bind {

class SignalCheck final : public core::numeric::InterruptCheck {
public:
    bool stop() override {
        pybind11::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        raised_ = std::make_unique<pybind11::error_already_set>();
        return true;
    }
    // The handler's exception (GIL held).
    [[noreturn]] void raise() {
        if (!raised_) throw core::numeric::Interrupted();
        throw pybind11::error_already_set(*raised_);
    }

private:
    std::unique_ptr<pybind11::error_already_set> raised_;
};

// f(), without the GIL when `work` reaches kReleaseGilWork, stoppable by signals there.
template <class F>
auto stoppable_without_gil(std::size_t work, F&& f) {
    if (work >= kReleaseGilWork) {
        SignalCheck signals;
        std::optional<core::numeric::InterruptScope> scope;
        if (_PyOS_IsMainThread()) scope.emplace(&signals);
        try {
            pybind11::gil_scoped_release release;
            return f();
        } catch (const core::numeric::Interrupted&) {
            signals.raise();
        }
    }
    return f();
}

}  // namespace velmora::bind
