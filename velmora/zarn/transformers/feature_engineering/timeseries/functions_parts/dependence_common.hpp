// Helpers shared by the dependence, spectral, entropy, complexity and stationarity
// features (the dependence_*.cpp files beside this one).
#pragma once

#include "frame.hpp"

#include <cstddef>
#include <string>

namespace velmora::features_module::dependence {

// Registration of each group of features; register_dependence_features calls them in turn.
void register_autocorrelation(py::module_& m);
void register_lag_products(py::module_& m);
void register_spectral(py::module_& m);
void register_entropy(py::module_& m);
void register_complexity(py::module_& m);
void register_stationarity(py::module_& m);

// A name of the module namespace bound at load to a library object (acf, welch, dct ...).
// A feature computes natively while the name still holds that object and calls whatever
// the name holds once a caller has replaced it.
class BoundName {
public:
    BoundName() = default;
    // Records the module's current value of `name`; call at registration.
    BoundName(py::module_& m, const char* name);
    bool unchanged() const;   // the name still holds the object bound at load
    py::object get() const;   // the current value (NameError when it was deleted)

private:
    PyObject* dict_ = nullptr;      // borrowed: the module lives as long as the process
    PyObject* name_ = nullptr;      // interned, kept
    PyObject* original_ = nullptr;  // kept
};

// Rich comparison of a host value with an integer, as the host evaluates it (errors
// propagate): obj < k, obj > k, obj >= k.
bool lt(py::handle obj, long long k);
bool gt(py::handle obj, long long k);

// Raises ValueError "<what> must be a non-negative integer, got <repr>".
[[noreturn]] void raise_negative(const char* what, py::handle obj);

}  // namespace velmora::features_module::dependence
