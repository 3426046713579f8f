// A Python context manager held for a C++ scope: `with cm:` for code written in C++.
//
//     {
//         vb::Within quiet(np().attr("errstate")("invalid"_a = "ignore", "divide"_a = "ignore"));
//         ...  // numpy's floating-point warnings are off here, and back on after the scope
//     }
//
// The manager is entered in the constructor and exited when the scope ends, whether it
// ends normally or by an exception.  An exception is never handed to `__exit__` (so the
// manager cannot swallow it): it goes on to the caller as it was.  A failure of `__exit__`
// itself is dropped, but a stop raised there (Ctrl-C's KeyboardInterrupt while numpy's
// errstate is left) is not: it is thrown from the destructor, or raised when the call
// returns if another exception is on its way out (bind/stops.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include "bind/stops.hpp"

namespace velmora::bind {

class Within {
public:
    explicit Within(pybind11::object manager) : manager_(std::move(manager)) { manager_.attr("__enter__")(); }
    ~Within() noexcept(false) {
        leaving_.run([this] {
            pybind11::object none = pybind11::none();
            manager_.attr("__exit__")(none, none, none);
        });
    }
    Within(const Within&) = delete;
    Within& operator=(const Within&) = delete;

private:
    pybind11::object manager_;
    Leaving leaving_;
};

}  // namespace velmora::bind
