// Element-wise transformation schemes of the windowed forecasters: the value maps applied
// to the feature and target columns of a series before it is windowed, their inverses on
// predictions, and the per-column mean scaling with its inverse.
//
// The maps follow IEEE arithmetic without guards of their own: a value outside a map's
// domain gives NaN or an infinity (sqrt of a negative value, 1 / (x + 1) at -1), and NaN
// stays NaN.
#pragma once

#include <cstddef>

namespace velmora::core::numeric {

enum class ValueMap {
    SignedLog,          // x >= 0: ln(1 + x); else -ln(1 - x)
    SignedExp,          // inverse of SignedLog: y >= 0: e^y - 1; else 1 - e^-y
    Sqrt,               // sqrt(x)
    Square,             // y * y
    Reciprocal,         // 1 / (x + 1)
    ReciprocalInverse,  // 1 / y - 1
    Anscombe,           // 2 * sqrt(x + 3/8)
    AnscombeInverse,    // y * y / 4 - 3/8
    Fisher,             // artanh(x clipped to [-0.99999999, 0.99999999])
    Tanh,               // tanh(y)
};

double map_value(ValueMap map, double x);

// data[0..n) replaced by their map.
void map_values(ValueMap map, double* data, std::size_t n);

// The listed columns of a row-major rows x cols matrix replaced by their map (columns
// must be < cols; a column listed twice is mapped once).
void map_columns(ValueMap map, double* data, std::size_t rows, std::size_t cols, const std::size_t* columns,
                 std::size_t n_columns);

// means[k] = the mean of column columns[k] over all rows (NaN when a value is NaN or
// there are no rows), numpy's pairwise summation.
void column_means(const double* data, std::size_t rows, std::size_t cols, const std::size_t* columns,
                  std::size_t n_columns, double* means);

enum class MeanOp {
    Division,      // forward: value / mean; inverse: value * mean
    Substraction,  // forward: value - mean; inverse: value + mean
};

// Forward mean scaling of the listed columns by means[k] (column columns[k]).  Division
// first replaces every mean equal to 0 by 1.0, in `means` itself, so that the stored
// means are the ones divided by.
void scale_columns(double* data, std::size_t rows, std::size_t cols, const std::size_t* columns, std::size_t n_columns,
                   double* means, MeanOp op);

// Inverse mean scaling of values[0..n) read as consecutive groups of `group` values: the
// k-th value of each group is combined with means[k] (n a multiple of group, group >= 1).
void unscale_groups(double* values, std::size_t n, std::size_t group, const double* means, MeanOp op);

}  // namespace velmora::core::numeric
