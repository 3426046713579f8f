// Drift and stationarity features: the Friedrich drift fit (_estimate_friedrich_coefficients,
// friedrich_coefficients, max_langevin_fixed_point) and the augmented Dickey-Fuller figures.
#include "dependence_common.hpp"

#include "bind/adf.hpp"
#include "core/features/friedrich.hpp"
#include "core/stats/adf.hpp"

#include <cmath>
#include <vector>

namespace velmora::functions::dependence {

namespace cf = velmora::core::features;

namespace {

vb::NativeName g_adfuller;  // statsmodels' adfuller while the module's name still holds it

// The current error in flight is one of `types`: it is cleared and true is returned.
bool caught(py::error_already_set& e, std::initializer_list<py::handle> types) {
    for (py::handle t : types)
        if (e.matches(t)) return true;
    return false;
}

// The drift polynomial: m + 1 coefficients, highest power first, or `failed` when the
// binning or the fit fails (the caller then sees m + 1 NaN).
struct DriftFit {
    bool failed = true;
    long long degree = 0;
    py::object coeffs;           // numpy array from the fit
    std::vector<double> values;  // the same values
};

DriftFit estimate_drift(const Series& s, py::handle m, py::handle r) {
    // An explicit check (not an assertion, which may be switched off): a degree below 1
    // has no drift to fit.
    if (!vb::gt(m, 0)) {
        py::str text("Order of polynomial need to be positive integer, found {}");
        vb::raise_with(vb::exc_ValueError(), text.format(m));
    }
    DriftFit fit;
    if (!vb::try_index(m, fit.degree)) vb::raise_not_integer(m);
    long long bins = 0;
    if (!vb::try_index(r, bins)) vb::raise_not_integer(r);
    // Powers of a double beyond this degree overflow or underflow for every bin mean
    // except +-1, and the fit loops over degree x bins: refused before any work.
    constexpr long long kMaxDegree = 1000;
    if (fit.degree > kMaxDegree) vb::raise_too_large("m", m, kMaxDegree);
    if (bins > vb::count_limit(s.n)) vb::raise_too_large("r", r, vb::count_limit(s.n));
    if (bins < 1) return fit;  // no quantile bins: the binning fails
    std::vector<double> xm, ym;
    if (!cf::friedrich_bin_means(s.data, s.n, static_cast<std::size_t>(bins), xm, ym)) return fit;
    // No bin with both means (possible only when NaN values stay in the series): there is
    // no point to fit, and the result is NaN rather than an error of the fit.
    if (xm.empty()) return fit;
    // numpy's fit scales every power column of the Vandermonde matrix by its norm; a column
    // of zeros (all bin means 0, or powers that underflow) turns into 0/0 and the least
    // squares solver fails with LinAlgError.  Known in advance, that failure is not run
    // (LAPACK would also print a complaint about the NaN matrix to the process's stderr).
    std::vector<double> power(xm.size(), 1.0);
    for (long long p = 1; p <= fit.degree; ++p) {
        double norm2 = 0.0;
        for (std::size_t i = 0; i < xm.size(); ++i) {
            power[i] *= xm[i];
            norm2 += power[i] * power[i];
        }
        if (norm2 == 0.0) return fit;
    }
    try {
        py::dict kw;
        kw["deg"] = py::int_(fit.degree);
        fit.coeffs = vb::import_attr("numpy", "polyfit")(vb::to_array(xm.data(), xm.size()),
                                                         vb::to_array(ym.data(), ym.size()), **kw);
    } catch (py::error_already_set& e) {
        if (caught(e, {this_module.get("LinAlgError"), vb::exc_ValueError()})) return fit;
        throw;
    }
    Series c = series_of(fit.coeffs);
    fit.values.assign(c.data, c.data + c.n);
    fit.failed = false;
    return fit;
}

py::object nan_list(long long degree) {
    py::list out;
    for (long long i = 0; i <= degree; ++i) out.append(py::float_(std::nan("")));
    return std::move(out);
}

// What the unit-root test costs, said in each of its three features.
constexpr const char* kAdfCost =
    "\n\nThe test (constant term, lag chosen by AIC among 0 .. 12 (n/100)^(1/4)) costs about n\n"
    "times the number of lags examined: about a tenth of a second for a million values.";

void def_adf(py::module_& m, const char* name, int element, const char* summary, const char* result) {
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [element](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            if (g_adfuller.is_native()) {
                const core::stats::AdfResult r = vb::native_adfuller(s.data, s.n);
                if (r.ok) return vb::adfuller_element(r, element);
            }
            py::object res;
            try {
                res = vb::stattools_tuple(g_adfuller.get(), s.array);
            } catch (py::error_already_set& e) {
                const vb::ModuleRef& mod = this_module;
                if (caught(e, {mod.get("LinAlgError"), vb::exc_ValueError(), mod.get("MissingDataError")}))
                    return nan_guard();
                throw;
            }
            return res[py::int_(element)];
        },
        doc(std::string(summary) + kAdfCost, {doc_x(), doc_ignore_nan()}, result));
}

DocParam doc_m() { return doc_param("m", "integer", "degree of the drift polynomial."); }
DocParam doc_r() { return doc_param("r", "integer", "number of quantile bins."); }

}  // namespace

void register_stationarity(py::module_& m) {
    g_adfuller = vb::NativeName(m, "adfuller");
    def_feature(
        m, "friedrich_coefficients", {p_x(), vb::arg("m", 2), vb::arg("r", 4), vb::arg("coeff", 1), p_ignore_nan()},
        [](py::handle x, py::handle m_, py::handle r, py::handle coeff, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            long long k = 0;
            const bool integer = vb::try_index(coeff, k);
            if (integer ? k < 0 : vb::lt(coeff, 0)) return nan_guard();  // never counted from the end
            DriftFit fit = estimate_drift(s, m_, r);
            // a coefficient that does not exist (an index past m, or not an index) is NaN
            if (fit.failed || !integer || k > fit.degree) return nan_guard();
            return vb::np_float(fit.values[static_cast<std::size_t>(k)]);
        },
        doc("Computes one coefficient of the polynomial drift fitted to an array (Friedrich).",
            {doc_x(), doc_m(), doc_r(),
             doc_param("coeff", "integer", "index of the coefficient, 0 for the highest power."), doc_ignore_nan()},
            "float."));

    vb::def(m, "_estimate_friedrich_coefficients", {vb::arg("x"), vb::arg("m"), vb::arg("r")},
            [](py::object x, py::object m_, py::object r) -> py::object {
                DriftFit fit = estimate_drift(series_of(x), m_, r);
                if (fit.failed) return nan_list(fit.degree);
                return fit.coeffs;
            });

    def_adf(m, "augmented_dickey_fuller_teststat", 0,
            "Computes the augmented Dickey-Fuller test statistic of an array.", "float.");
    def_adf(m, "augmented_dickey_fuller_p_value", 1, "Computes the augmented Dickey-Fuller p-value of an array.",
            "float.");
    def_adf(m, "augmented_dickey_fuller_used_lag", 2,
            "Computes the number of lags used by the augmented Dickey-Fuller test of an array.", "integer.");

    def_feature(
        m, "max_langevin_fixed_point", {p_x(), vb::arg("r", 4), vb::arg("m", 2), p_ignore_nan()},
        [](py::handle x, py::handle r, py::handle m_, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            DriftFit fit = estimate_drift(s, m_, r);
            if (fit.failed) return nan_guard();
            for (double v : fit.values)
                if (!std::isfinite(v)) return nan_guard();  // the root finder refuses them
            py::object roots;
            try {
                roots = vb::call(vb::import_attr("numpy", "roots"), fit.coeffs);
            } catch (py::error_already_set& e) {
                if (caught(e, {this_module.get("LinAlgError"), vb::exc_ValueError()})) return nan_guard();
                throw;
            }
            py::object real = vb::call(vb::import_attr("numpy", "real"), roots);
            Series re = series_of(real);
            if (re.n == 0) return nan_guard();  // a constant polynomial has no root
            double best = re.data[0];
            for (std::size_t i = 0; i < re.n; ++i) {
                if (std::isnan(re.data[i])) {
                    best = re.data[i];
                    break;
                }
                if (re.data[i] > best) best = re.data[i];
            }
            return vb::np_float(best);
        },
        doc("Computes the largest fixed point of the polynomial drift fitted to an array (Langevin).",
            {doc_x(), doc_r(), doc_m(), doc_ignore_nan()}, "float."));
}

}  // namespace velmora::functions::dependence
