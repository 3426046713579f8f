/*
 * Maps values in place, over a flat array or chosen columns of a row-major matrix, and scales
 * columns by their means. One switch holds the map formulas, and the array and column versions
 * hand it to small loop helpers. Mean scaling runs in order: compute the means, scale with them,
 * then undo it with the same array and operation, since scaling may alter the means. Nothing is
 * kept between calls.
 */
#include "core/numeric/schemes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"

namespace velmora::core::numeric {

namespace {

// Keeps atanh finite: an input of 1 gives about 9.56 instead of infinity.
constexpr double kFisherBound = 0.99999999;

template <class F>
void each(double* data, std::size_t n, F f) {
    for (std::size_t i = 0; i < n; ++i) data[i] = f(data[i]);
}

template <class F>
void each_column(double* data, std::size_t rows, std::size_t cols, const std::size_t* columns, std::size_t n_columns,
                 F f) {
    // Works on a sorted copy without repeats, because f overwrites its input and a second visit
    // would map the mapped value.
    std::vector<std::size_t> cs(columns, columns + n_columns);
    std::sort(cs.begin(), cs.end());
    cs.erase(std::unique(cs.begin(), cs.end()), cs.end());
    for (std::size_t r = 0; r < rows; ++r) {
        double* row = data + r * cols;
        for (std::size_t c : cs) row[c] = f(row[c]);
    }
}

}  // namespace

double map_value(ValueMap map, double x) {
    switch (map) {
        case ValueMap::SignedLog: return x >= 0.0 ? std::log1p(x) : -std::log1p(-x);
        case ValueMap::SignedExp: return x >= 0.0 ? std::expm1(x) : -std::expm1(-x);
        case ValueMap::Sqrt: return std::sqrt(x);
        case ValueMap::Square: return x * x;
        case ValueMap::Reciprocal: return 1.0 / (x + 1.0);
        case ValueMap::ReciprocalInverse: return 1.0 / x - 1.0;
        case ValueMap::Anscombe: return 2.0 * std::sqrt(x + 0.375);
        case ValueMap::AnscombeInverse: return x * x / 4.0 - 0.375;
        case ValueMap::Fisher:
            // NaN passes the clip unchanged (both comparisons are false).
            return std::atanh(x < -kFisherBound ? -kFisherBound : (x > kFisherBound ? kFisherBound : x));
        case ValueMap::Tanh: return std::tanh(x);
    }
    // Reached only when map matches no enumerator; the value passes through unchanged.
    return x;
}

void map_values(ValueMap map, double* data, std::size_t n) {
    each(data, n, [map](double v) { return map_value(map, v); });
}

void map_columns(ValueMap map, double* data, std::size_t rows, std::size_t cols, const std::size_t* columns,
                 std::size_t n_columns) {
    each_column(data, rows, cols, columns, n_columns, [map](double v) { return map_value(map, v); });
}

void column_means(const double* data, std::size_t rows, std::size_t cols, const std::size_t* columns,
                  std::size_t n_columns, double* means) {
    // Gathers each strided column into contiguous memory, as mean takes a plain array.
    std::vector<double> column(rows);
    for (std::size_t k = 0; k < n_columns; ++k) {
        for (std::size_t r = 0; r < rows; ++r) column[r] = data[r * cols + columns[k]];
        means[k] = rows == 0 ? kNaN : mean(column.data(), rows);
    }
}

void scale_columns(double* data, std::size_t rows, std::size_t cols, const std::size_t* columns, std::size_t n_columns,
                   double* means, MeanOp op) {
    if (op == MeanOp::Division)
        for (std::size_t k = 0; k < n_columns; ++k)
            if (means[k] == 0.0) means[k] = 1.0;
    for (std::size_t r = 0; r < rows; ++r) {
        double* row = data + r * cols;
        // Repeated columns are not merged here, so a column listed twice is scaled twice.
        for (std::size_t k = 0; k < n_columns; ++k) {
            double& v = row[columns[k]];
            v = op == MeanOp::Division ? v / means[k] : v - means[k];
        }
    }
}

void unscale_groups(double* values, std::size_t n, std::size_t group, const double* means, MeanOp op) {
    for (std::size_t i = 0; i < n; ++i) {
        // With group 3, values[4] uses means[1].
        const double m = means[i % group];
        values[i] = op == MeanOp::Division ? values[i] * m : values[i] + m;
    }
}

}  // namespace velmora::core::numeric
