// Dependence, spectral, entropy, complexity and stationarity features of the feature
// module: autocorrelation family, Fourier and cosine coefficients, spectral moments and
// entropies, Haar band statistics, lag products, permutation/SVD/approximate entropy,
// fractal dimensions, Friedrich and Langevin fits, augmented Dickey-Fuller figures.
#include "dependence_common.hpp"
#include "families.hpp"

namespace velmora::functions {

namespace dependence {

void raise_negative(const char* what, py::handle obj) {
    vb::raise(vb::exc_ValueError(),
              std::string(what) + " must be a non-negative integer, got " + py::repr(obj).cast<std::string>());
}

}  // namespace dependence

void register_dependence_features(pybind11::module_& m) {
    dependence::register_autocorrelation(m);
    dependence::register_lag_products(m);
    dependence::register_spectral(m);
    dependence::register_entropy(m);
    dependence::register_complexity(m);
    dependence::register_stationarity(m);
}

}  // namespace velmora::functions
