// Lag-window matrices as numpy arrays: the one place modules turn a core/windows plan of
// shifted rows into a float64 result.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bind/row_names.hpp"
#include "core/windows/lag_matrix.hpp"

namespace velmora::bind {

namespace py = pybind11;

// X as a two-dimensional numpy array of rows (a vector is one column), dtype kept;
// ValueError for None and for more dimensions.
py::object row_matrix(py::handle X);

// A window length or horizon argument: a positive integer (TypeError for what is not an
// integer, None included; ValueError below 1) no larger than vb::count_limit(n_rows) (every
// block past the data would be NaN; the limit keeps a hostile value from allocating the
// machine away).
std::size_t window_length(py::handle value, const char* name, std::size_t n_rows);

// The analysed rows of a window-based anomaly model, checked before they are learnt from,
// scored or kept: a value that is NaN, infinite or beyond float32's range (some systems
// write the largest double as a fault marker; the trees and forests of scikit-learn compute
// in float32, where it is infinite, and sums of scalers overflow on it) would make scores
// up, or take over a stream's state.  ValueError "<who>: X holds ... (first at row r, column
// c) ..." for the first of them, r and c named by `names` (the rows and columns of X,
// bind/row_names.hpp: a column by its label where X has labels), c the entry of `cols` (a
// column position of X) for its column of `rows` (a float64 matrix).  `holder` says what
// holds the rows where they are not X itself ("X after step 'scale'": X as earlier steps
// handed it on, its rows and columns still those of X).
void refuse_unscorable(const std::string& who, py::handle rows, py::handle cols, const RowNames& names,
                       const std::string& holder = "X");

// Whether X is the training data itself is told by identity, never by values: rows equal to
// the training rows (an idle metric's zeros) are new rows all the same.  fit notes the very
// object it was given (a weak reference, held outside the estimator's state, so that it is
// neither pickled nor cloned, and nothing at all for an object that takes no weak reference,
// such as a list); fitted_on(self, X) is true when X is that object, still alive.
void note_fitted_on(py::handle self, py::handle X);
bool fitted_on(py::handle self, py::handle X);

// Rows first_row .. rows - 1 of the row-major float64 matrix `data` (rows x cols) laid out
// by core::windows::fill_shifted: a (rows - first_row) x width float64 array (NaN where a
// source row lies outside the data), filled without the GIL when large.
py::object shifted_rows(const double* data, std::size_t rows, std::size_t cols,
                        const std::vector<core::windows::Gather>& gathers, std::size_t width, std::size_t first_row);

// The complete windows of L rows of the C-contiguous float64 matrix `x` (rows x cols), one
// flattened window per row (the rows of a window oldest first, every column of a row in
// order): a read-only (rows - L + 1) x (L * cols) strided view of x, which it keeps alive,
// so that the windows of a long series cost no memory until a consumer copies them (pass
// an array nothing else writes to, vb::owned_doubles).
py::object window_view(py::handle x, std::size_t L);

}  // namespace velmora::bind
