// A Python context manager held for a C++ scope: `with cm:` for code written in C++.
//
//     {
//         vb::Within quiet(np().attr("errstate")("invalid"_a = "ignore", "divide"_a = "ignore"));
//         ...  // numpy's floating-point warnings are off here, and back on after the scope
//     }
//
// The manager is entered in the constructor and exited when the scope ends, whether it
// ends normally or by an exception.  An exception is never handed to `__exit__` (so the
// manager cannot swallow it): it goes on to the caller as it was.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

class Within {
public:
    explicit Within(pybind11::object manager) : manager_(std::move(manager)) { manager_.attr("__enter__")(); }
    ~Within() {
        try {
            pybind11::object none = pybind11::none();
            manager_.attr("__exit__")(none, none, none);
        } catch (...) {
            // An error while leaving must not replace the one in flight (or end the
            // process from a destructor).
        }
    }
    Within(const Within&) = delete;
    Within& operator=(const Within&) = delete;

private:
    pybind11::object manager_;
};

}  // namespace velmora::bind
