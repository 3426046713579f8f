// Principal components of a matrix of rows too large to copy whole (the windows of a long
// series, a strided view that costs nothing until copied): the rows are read a block at a
// time, so memory stays at a block and a d x d matrix whatever the number of rows.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "bind/row_names.hpp"

namespace velmora::bind {

namespace py = pybind11;

// Rows read per block: about 2^19 values (4 MB of float64) whatever the width d.
std::size_t rows_per_block(std::size_t d);

// `rows` is an array whose first axis counts the rows; a row of more dimensions is read
// flattened in C order (the windows of sliding_window_view, which no 2-D view can hold).

// Rows [begin, end) of `rows` as a C-contiguous float64 2-D copy; ValueError naming `who`
// and the row (as `names` names the rows of the caller's X) when a value is NaN or infinite.
py::object row_block(py::handle rows, std::size_t begin, std::size_t end, const std::string& who,
                     const RowNames& names = RowNames());

// A scikit-learn PCA(n_components, random_state) holding the principal components of the
// rows of `rows`, found from their mean and covariance (two passes of blocks,
// an eigendecomposition of the d x d covariance) as the full solver would find them:
// n_components None (all), a count, a share of the variance in (0, 1) or "mle"; components
// signed with their largest entry positive.  Its fitted attributes are PCA's own (mean_,
// components_, n_components_, explained_variance_, explained_variance_ratio_,
// singular_values_, noise_variance_, n_samples_, n_features_in_).
py::object principal_components(py::handle rows, py::handle n_components, py::handle random_state,
                                const std::string& who, const RowNames& names = RowNames());

// The mean squared difference between each row of `rows` and its projection on the
// components of the fitted (unwhitened) PCA `pca`, a block of rows at a time.
py::object reconstruction_errors(py::handle rows, py::handle pca, const std::string& who,
                                 const RowNames& names = RowNames());

}  // namespace velmora::bind
