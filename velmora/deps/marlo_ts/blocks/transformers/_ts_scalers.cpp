// velmora.deps.marlo_ts.blocks.transformers._ts_scalers: TSStandardScaler, the block that
// standardises the columns of a series (feature_columns, else every column) by the mean
// and standard deviation of the rows it was fitted on; other columns pass unchanged, a
// constant column is only centred, and NaN stays NaN.  A frame after a fit on a frame is
// read by its column names, in any order and among others.
#include <cmath>
#include <vector>

#include "bind/block_layer.hpp"
#include "bind/choices.hpp"
#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/reading_numbers.hpp"
#include "bind/toolkit.hpp"
#include "bind/windows.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::ts_scalers {
namespace {

std::vector<long long> chosen(py::handle self, long long m) {
    std::vector<long long> cols;
    py::object given = self.attr("feature_columns");
    if (given.is_none()) {
        for (long long c = 0; c < m; ++c) cols.push_back(c);
        return cols;
    }
    for (py::handle item : given) {
        cols.push_back(vb::column_position(vb::to_index(item), m, "feature column", ""));
    }
    return cols;
}

// X's rows as numbers: a value that is no number (text, a time stamp) is named by its column
// and row instead of numpy's words.
vb::DoubleArray numbers_of(py::handle self, py::handle X) {
    const std::string who = vb::class_name(self);
    return vb::reading_numbers(X, {}, vb::RowNames(X), who,
                               who + " reads numbers (text that reads as one, such as '12.5', is taken as that "
                                     "number); convert the column first, or leave it out of X (time stamps too)",
                               [&] { return vb::as_doubles(vb::row_matrix(X)); });
}

py::object fit(py::object self, py::object X, py::object) {
    vb::refuse_column_names_of(self, {"feature_columns"}, X);
    vb::record_feature_names(self, X);
    vb::DoubleArray a = numbers_of(self, X);
    const long long n = a.shape(0), m = a.shape(1);
    py::list means, scales, cols;
    for (long long c : chosen(self, m)) {
        double sum = 0, ss = 0;
        long long k = 0;
        for (long long r = 0; r < n; ++r) {
            const double v = a.data()[r * m + c];
            if (std::isnan(v)) continue;
            sum += v;
            ++k;
        }
        const double mean = k ? sum / static_cast<double>(k) : 0.0;
        for (long long r = 0; r < n; ++r) {
            const double v = a.data()[r * m + c];
            if (!std::isnan(v)) ss += (v - mean) * (v - mean);
        }
        const double sd = k ? std::sqrt(ss / static_cast<double>(k)) : 0.0;
        cols.append(c);
        means.append(mean);
        scales.append(sd > 0 ? sd : 1.0);
    }
    self.attr("columns_") = cols;
    self.attr("mean_") = means;
    self.attr("scale_") = scales;
    self.attr("n_features_in_") = py::int_(m);
    return self;
}

py::object transform(py::object self, py::object X) {
    if (!vb::hasattr(self, "mean_")) vb::raise_not_fitted(self);
    // A frame after a fit on a frame is read by its column names, in any order and among
    // others, as the other blocks read it; a fitted column it lacks is refused, named.
    py::object names = vb::getattr(self, "feature_names_in_", py::none());
    if (!names.is_none() && !vb::frame_feature_names(X).is_none())
        X = vb::columns_as_fitted(self, X, names.attr("tolist")());
    else
        vb::check_feature_names(self, X);
    vb::DoubleArray a = numbers_of(self, X);
    const long long n = a.shape(0), m = a.shape(1);
    if (m != self.attr("n_features_in_").cast<long long>())
        vb::raise(vb::exc_ValueError(), "X has " + std::to_string(m) + " columns; TSStandardScaler was fitted on " +
                                            std::to_string(self.attr("n_features_in_").cast<long long>()));
    py::object out = a.attr("copy")();
    vb::DoubleArray o = out;
    double* p = o.mutable_data();
    py::list cols = self.attr("columns_"), means = self.attr("mean_"), scales = self.attr("scale_");
    for (std::size_t j = 0; j < cols.size(); ++j) {
        const long long c = cols[j].cast<long long>();
        const double mean = means[j].cast<double>(), sd = scales[j].cast<double>();
        for (long long r = 0; r < n; ++r) p[r * m + c] = (p[r * m + c] - mean) / sd;
    }
    return out;
}

}  // namespace
}  // namespace velmora::ts_scalers

PYBIND11_MODULE(_ts_scalers, m) {
    using namespace velmora::ts_scalers;
    vb::ClassBuilder(
        m, "TSStandardScaler",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc("Standardises feature_columns (every column when None) by the fitted rows' mean and standard deviation.")
        .init({vb::arg("feature_columns", py::none()), vb::arg("target_columns", py::none())})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &fit, "Learn each column's mean and spread.")
        .method("transform", {vb::arg("X")}, &transform, "The standardised copy of X.")
        .finish();
}
