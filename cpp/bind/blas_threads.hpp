// BLAS held at one thread for a scope: small dense problems fitted one after the other (a
// least-squares candidate, a covariance of the values of a window) gain nothing from BLAS
// threads, and on a busy machine their start and hand-over cost seconds per fit.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/stops.hpp"
#include "bind/toolkit.hpp"

namespace velmora::bind {

// threadpoolctl's limit of the BLAS pools to one thread, given back when the scope ends
// (a failure to give it back is dropped: the caller's own error, if any, is the one to
// report).
class SingleThreadedBlas {
public:
    SingleThreadedBlas()
        : limits_(import_attr("threadpoolctl", "threadpool_limits")(pybind11::arg("limits") = 1,
                                                                      pybind11::arg("user_api") = "blas")) {}
    ~SingleThreadedBlas() noexcept(false) {
        leaving_.run([&] { limits_.attr("restore_original_limits")(); });
    }
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

private:
    pybind11::object limits_;
    Leaving leaving_;
};

}  // namespace velmora::bind
