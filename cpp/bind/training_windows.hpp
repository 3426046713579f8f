// The training windows of a windowed forecaster, checked before its regressor is fitted:
// the forecaster's own words for windows that cannot be cut, where scikit-learn would say
// "Found array with 0 sample(s)" or "0 feature(s)" about a matrix the user never saw.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace py = pybind11;

// Refuses, with ValueError, training windows `Xt` cut from `n_rows` rows of X by a window
// of `lookback_win` rows of inputs and `pred_win` rows to forecast: none at all (too few
// rows), or windows without any input column (a lookback of 0 and no look-ahead column).
// Xt without a shape (a step of the user's own) passes.
inline void refuse_empty_windows(py::handle Xt, std::size_t n_rows, py::handle lookback_win, py::handle pred_win) {
    py::object shape = velmora::bind::getattr(Xt, "shape", py::none());
    if (shape.is_none()) return;
    const std::string lookback = str_of(lookback_win).cast<std::string>();
    const std::string horizon = str_of(pred_win).cast<std::string>();
    if (py::len(shape) >= 1 && eq(shape[py::int_(0)], py::int_(0)))
        raise(exc_ValueError(), "X has " + std::to_string(n_rows) +
                                    " rows: too few to make one training window (lookback_win " + lookback +
                                    " rows of inputs followed by pred_win " + horizon +
                                    " rows to forecast); give more rows or shorter windows");
    if (py::len(shape) >= 2 && eq(shape[py::int_(1)], py::int_(0)))
        raise(exc_ValueError(), "lookback_win must be at least 1: with lookback_win " + lookback +
                                    " and no look-ahead column the training windows have no input column");
}

}  // namespace velmora::bind
