/*
 * Fits principal components to a large array of rows and measures how well they rebuild each row,
 * holding one block of float64 values at a time. Both jobs step through the rows by rows_per_block
 * and read them with row_block, which flattens, converts and checks each block. The fit passes
 * over the rows twice, for the mean and then for the scatter about it, and writes the result into
 * a scikit-learn PCA object. The error pass needs just the mean and components of such an object.
 */
#include "bind/row_blocks.hpp"
#include "bind/truth_values.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "bind/numpy.hpp"
#include "bind/toolkit.hpp"
#include "bind/values.hpp"

namespace velmora::bind {

using namespace pybind11::literals;

namespace {

py::object np() { return import("numpy"); }

std::size_t count_of(py::handle rows, int axis) { return py::tuple(rows.attr("shape"))[axis].cast<std::size_t>(); }

// The values of a row: the product of the dimensions after the first.
std::size_t width_of(py::handle rows) {
    // A window array of shape (1000, 24, 3) gives 24 * 3 = 72 values per row; a two-dimensional
    // array gives its column count.
    py::tuple shape = rows.attr("shape");
    std::size_t d = 1;
    for (std::size_t k = 1; k < shape.size(); ++k) d *= shape[k].cast<std::size_t>();
    return d;
}

py::object rows_of(py::handle rows, const std::string& who) {
    // asarray hands back an ndarray as it is, so a strided view of windows is not expanded here;
    // the copying happens block by block in row_block.
    py::object a = np().attr("asarray")(rows);
    if (a.attr("ndim").cast<int>() < 2) raise(exc_ValueError(), who + ": X must be a two-dimensional array of rows");
    return a;
}

}  // namespace

// For d = 8 this gives 524288 / 8 = 65536 rows. The inner max avoids dividing by a zero width, and
// the outer one keeps at least one row when a single row exceeds the budget; a step of 0 would
// make the block loops run forever.
std::size_t rows_per_block(std::size_t d) {
    return std::max<std::size_t>(1, (std::size_t{1} << 19) / std::max<std::size_t>(1, d));
}

// Needs begin < end: numpy cannot work out the -1 of the reshape for zero rows. The loops here
// meet this because they stop at s < n and cut the last block at n.
py::object row_block(py::handle rows, std::size_t begin, std::size_t end, const std::string& who,
                     const RowNames& names) {
    py::object b = np().attr("ascontiguousarray")(
                           rows[py::slice(static_cast<py::ssize_t>(begin), static_cast<py::ssize_t>(end), 1)],
                           "dtype"_a = "float64")
                       .attr("reshape")(static_cast<py::ssize_t>(end - begin), -1);
    py::object finite = np().attr("isfinite")(b).attr("all")("axis"_a = 1);
    if (!truth(finite.attr("all")())) {
        // argmin over booleans finds the first False, the first bad row within the block; adding
        // begin turns it into a row of the whole array, so offset 3 in a block starting at 65536
        // names row 65539.
        const std::size_t at = begin + np().attr("argmin")(finite).cast<std::size_t>();
        raise(exc_ValueError(), who + ": X holds NaN or an infinite value (" + names.row(at) +
                                    "): principal components take finite values only");
    }
    return b;
}

py::object principal_components(py::handle rows_in, py::handle n_components, py::handle random_state,
                                const std::string& who, const RowNames& names) {
    py::object rows = rows_of(rows_in, who);
    const std::size_t n = count_of(rows, 0), d = width_of(rows);
    // Past this check n and d are at least 1, which the division by n and the argmax over columns
    // below rely on.
    if (n == 0 || d == 0)
        raise(exc_ValueError(), who + ": principal components need at least one row and one column, got " +
                                    std::to_string(n) + " x " + std::to_string(d));
    const std::size_t step = rows_per_block(d);
    // The mean first, then the scatter about it: summing x x^T and taking n m m^T off would
    // lose the variance of values far from zero.
    py::object total = np().attr("zeros")(d);
    // This pass reads every row, so a NaN or infinite value is refused before the d x d matrix is
    // allocated.
    for (std::size_t s = 0; s < n; s += step)
        total = total.attr("__add__")(row_block(rows, s, std::min(n, s + step), who, names).attr("sum")("axis"_a = 0));
    py::object mean = total.attr("__truediv__")(py::float_(static_cast<double>(n)));
    py::object scatter = np().attr("zeros")(py::make_tuple(d, d));
    for (std::size_t s = 0; s < n; s += step) {
        py::object c = row_block(rows, s, std::min(n, s + step), who, names).attr("__sub__")(mean);
        // Each block adds its own c^T c, a d x d matrix, so the sum over blocks equals the product
        // for all rows at once.
        scatter = scatter.attr("__add__")(np().attr("matmul")(c.attr("T"), c));
    }
    // The sample covariance divides by n - 1; a single row would divide by zero, so it uses 1 and
    // gets zero variances.
    const double dof = n > 1 ? static_cast<double>(n - 1) : 1.0;
    py::tuple eig = np().attr("linalg").attr("eigh")(scatter.attr("__truediv__")(py::float_(dof)));
    const std::size_t rank = std::min(n, d);  // components the full solver gives
    // eigh gives the values rising: the largest first, as many as the full solver's
    const py::slice leading(0, static_cast<py::ssize_t>(rank), 1);
    // Rounding can leave an eigenvalue that should be zero slightly negative; clipping at 0 keeps
    // the square root for the singular values real.
    py::object variance = np().attr("maximum")(np().attr("flip")(eig[0])[leading], 0.0);
    // eigh returns eigenvectors as columns, so the columns are reversed to match the flipped
    // values and then transposed to give one component per row.
    py::object vectors = np().attr("flip")(eig[1], "axis"_a = 1).attr("T")[leading];
    const double sum = variance.attr("sum")().cast<double>();
    // Identical rows have no variance at all; the shares are then zeros rather than the NaN of 0 /
    // 0.
    py::object ratio = sum > 0 ? variance.attr("__truediv__")(py::float_(sum)) : np().attr("zeros_like")(variance);
    std::size_t k = rank;
    if (n_components.is_none()) {
        k = rank;
    } else if (py::isinstance<py::str>(n_components)) {
        if (n_components.cast<std::string>() != "mle")
            raise(exc_ValueError(), who + ": n_components must be None, a count, a share in (0, 1) or 'mle', got " +
                                        py::repr(n_components).cast<std::string>());
        // An internal function of scikit-learn, named with a leading underscore, picks the count
        // from the falling variances and n; a scikit-learn upgrade may move or change it.
        k = import_attr("sklearn.decomposition._pca", "_infer_dimension")(variance, py::int_(n)).cast<std::size_t>();
    } else {
        long long whole = 0;
        double share = 0;
        // A count is tried before a share, so the integer 1 means one component. Booleans skip
        // this branch, as True would otherwise count as 1, and they fail the open range (0, 1)
        // below.
        if (!is_bool(n_components) && try_index(n_components, whole)) {
            if (whole < 0 || static_cast<std::size_t>(whole) > rank)
                raise(exc_ValueError(), who + ": n_components=" + std::to_string(whole) +
                                            " must lie between 0 and min(rows, columns)=" + std::to_string(rank));
            k = static_cast<std::size_t>(whole);
        } else if (try_real(n_components, share) && share > 0.0 && share < 1.0) {
            py::object cumulative = np().attr("cumsum")(ratio);
            // Ratios 0.5, 0.25, 0.25 add up to 0.5, 0.75, 1: a share of 0.6 is found at index 1,
            // so k = 2. With side "right" a share of exactly 0.5 also gives 2. The min matters
            // when all ratios are 0, where the search returns rank and the + 1 would pass it.
            k = std::min(rank,
                         np().attr("searchsorted")(cumulative, share, "side"_a = "right").cast<std::size_t>() + 1);
        } else {
            raise(exc_ValueError(), who + ": n_components must be None, a count, a share in (0, 1) or 'mle', got " +
                                        py::repr(n_components).cast<std::string>());
        }
    }
    py::object components = vectors[py::slice(0, static_cast<py::ssize_t>(k), 1)];
    // each component's largest entry positive, as the full solver signs them
    py::object biggest = np().attr("argmax")(np().attr("abs")(components), "axis"_a = 1);
    py::object signs = np().attr("sign")(components[py::make_tuple(np().attr("arange")(k), biggest)]);
    // A sign of 0 would wipe out the whole component in the multiplication, so it is replaced by
    // 1.
    signs = np().attr("where")(signs.attr("__eq__")(0), 1.0, signs);
    components = np().attr("ascontiguousarray")(components.attr("__mul__")(signs.attr("reshape")(-1, 1)));
    py::object kept = variance[py::slice(0, static_cast<py::ssize_t>(k), 1)];
    // The object is built but not fitted; setting the fitted attributes by hand lets its own
    // transform work on them. The caller's n_components stays as given, and the resolved count
    // goes into n_components_.
    py::object pca =
        import_attr("sklearn.decomposition", "PCA")("n_components"_a = n_components, "random_state"_a = random_state);
    pca.attr("n_features_in_") = py::int_(d);
    pca.attr("n_samples_") = py::int_(n);
    pca.attr("mean_") = mean;
    pca.attr("components_") = components;
    pca.attr("n_components_") = py::int_(k);
    pca.attr("explained_variance_") = kept;
    pca.attr("explained_variance_ratio_") = ratio[py::slice(0, static_cast<py::ssize_t>(k), 1)];
    // Variance is the squared singular value divided by dof, so this turns the division round.
    pca.attr("singular_values_") = np().attr("sqrt")(kept.attr("__mul__")(py::float_(dof)));
    const py::slice rest(static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(rank), 1);
    // The mean variance of the components left out; with none left out the mean of an empty slice
    // would be NaN, hence the 0.
    pca.attr("noise_variance_") = py::float_(k < rank ? variance[rest].attr("mean")().cast<double>() : 0.0);
    return pca;
}

// Returns one error per row in row order, and an empty array for no rows.
py::object reconstruction_errors(py::handle rows_in, py::handle pca, const std::string& who, const RowNames& names) {
    py::object rows = rows_of(rows_in, who);
    const std::size_t n = count_of(rows, 0), d = width_of(rows);
    py::object mean = pca.attr("mean_");
    py::object components = pca.attr("components_");
    if (d != count_of(components, 1))
        raise(exc_ValueError(), who + ": X has " + std::to_string(d) + " columns, the components were fitted on " +
                                    std::to_string(count_of(components, 1)));
    DoubleArray out = new_doubles(n);
    double* o = out.mutable_data();
    const std::size_t step = rows_per_block(d);
    for (std::size_t s = 0; s < n; s += step) {
        const std::size_t e = std::min(n, s + step);
        py::object c = row_block(rows, s, e, who, names).attr("__sub__")(mean);
        // Projects and rebuilds the centred rows, which relies on the components being
        // orthonormal. The mean is not added back, since it would cancel in the difference that
        // follows.
        py::object back = np().attr("matmul")(np().attr("matmul")(c, components.attr("T")), components);
        py::object r = c.attr("__sub__")(back);
        DoubleArray err = as_doubles(r.attr("__mul__")(r).attr("mean")("axis"_a = 1));
        std::copy(err.data(), err.data() + err.size(), o + s);
    }
    return std::move(out);
}

}  // namespace velmora::bind
