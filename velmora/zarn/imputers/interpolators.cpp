// velmora.zarn.imputers.interpolators: imputers that fill the gaps of each column by
// interpolating its observations over the row positions (the timestamp column, or the
// row numbers).
//
// Gaps between two observations are interpolated; gaps before the first or after the
// last observation are left to `enable_fillna` (the nearest observation), since
// extrapolating a polynomial or spline gives values far outside the data.  Linear
// interpolation runs natively; the other kinds use scipy's interpolators, the same ones
// pandas' `interpolate` uses for them.  A column with too few observations for the kind
// is interpolated linearly.
#include <cmath>

#include "bind/choices.hpp"
#include "bind/releases.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::interpolators {
namespace {

py::object np() { return vb::import("numpy"); }
py::object base_attr(const char* name) { return vb::import_attr("velmora.zarn.imputers.imputer_base", name); }

enum class Kind { Polynomial, Spline, Cubic, Quadratic, Akima, Barycentric };

// Observations needed by the kind, and the scipy interpolator through them.
long long needed_points(Kind kind, long long order) {
    switch (kind) {
        case Kind::Polynomial:
        case Kind::Spline: return order + 1;
        case Kind::Cubic: return 4;
        case Kind::Quadratic: return 3;
        case Kind::Akima: return 3;
        case Kind::Barycentric: return 1;
    }
    return 2;
}

py::object interpolator(Kind kind, long long order, py::object xs, py::object ys) {
    const char* mod = "scipy.interpolate";
    switch (kind) {
        case Kind::Polynomial: return vb::import_attr(mod, "interp1d")(xs, ys, py::arg("kind") = order);
        case Kind::Spline:
            // s=0: the spline passes through every observation (scipy's default smooths).
            return vb::import_attr(mod, "UnivariateSpline")(xs, ys, py::arg("k") = order, py::arg("s") = 0);
        case Kind::Cubic: return vb::import_attr(mod, "interp1d")(xs, ys, py::arg("kind") = "cubic");
        case Kind::Quadratic: return vb::import_attr(mod, "interp1d")(xs, ys, py::arg("kind") = "quadratic");
        case Kind::Akima: return vb::import_attr(mod, "Akima1DInterpolator")(xs, ys);
        case Kind::Barycentric:
            // A fixed generator for scipy's ordering of the points: the same gaps always get
            // the same values.  scipy before 1.15 names the keyword random_state; a
            // Generator seeded with 0 orders the points alike under either name.
            return vb::import_attr(mod, "BarycentricInterpolator")(
                xs, ys,
                py::arg(vb::accepted_keyword(mod, "BarycentricInterpolator", "rng", "random_state")) =
                    vb::import_attr("numpy.random", "default_rng")(0));
    }
    return py::none();
}

long long order_of(py::handle self, Kind kind) {
    if (kind != Kind::Polynomial && kind != Kind::Spline) return 0;
    long long order = vb::to_index(self.attr("order"));
    if (kind == Kind::Spline && (order < 1 || order > 5))
        vb::raise(vb::exc_ValueError(), "order must be between 1 and 5 for a spline, got " + std::to_string(order));
    if (kind == Kind::Polynomial && order < 1)
        vb::raise(vb::exc_ValueError(), "order must be at least 1, got " + std::to_string(order));
    return order;
}

// The barycentric fills with those that carry no trustworthy digit made infinite (the
// base refuses them by column and row).  One polynomial through every observation is
// evaluated from sums of weights of very different sizes: the Lebesgue function,
//   L(x) = sum |w_j / (x - x_j)| / |sum w_j / (x - x_j)|,
// bounds how much rounding the observations to doubles moves the value at x, relative to
// their size (L(x) times 2.2e-16).  On evenly spaced rows it grows as 2^n near the ends:
// beyond 2^42 rounding alone may move the fill by more than a thousandth of the
// observations' size, and the polynomial's swings between the observations there are of
// the same kind (Runge's phenomenon), so the fill is no fill.
py::object unsound_as_infinite(py::handle f, py::handle at, py::object fills) {
    constexpr double kLimit = 4398046511104.0;  // 2^42: 1e-3 / machine epsilon
    vb::DoubleArray xi = vb::as_doubles(np().attr("ravel")(f.attr("xi")));
    vb::DoubleArray wi = vb::as_doubles(np().attr("ravel")(f.attr("wi")));
    vb::DoubleArray x = vb::as_doubles(at);
    vb::DoubleArray out = vb::owned_doubles(np().attr("ravel")(fills));
    const auto m = static_cast<std::size_t>(xi.size()), q = static_cast<std::size_t>(x.size());
    if (static_cast<std::size_t>(wi.size()) != m || static_cast<std::size_t>(out.size()) != q) return fills;
    const double* xs = xi.data();
    const double* ws = wi.data();
    const double* xq = x.data();
    double* o = out.mutable_data();
    vb::without_gil(m * q, [&] {
        for (std::size_t i = 0; i < q; ++i) {
            double num = 0.0, den = 0.0;
            bool at_point = false;
            for (std::size_t j = 0; j < m && !at_point; ++j) {
                const double d = xq[i] - xs[j];
                if (d == 0.0) at_point = true;  // the value of that observation
                const double t = ws[j] / d;
                num += std::fabs(t);
                den += t;
            }
            if (!at_point && !(num <= kLimit * std::fabs(den))) o[i] = INFINITY;
            if (std::isnan(o[i])) o[i] = INFINITY;  // inf / inf in the evaluation
        }
        return 0;
    });
    return std::move(out);
}

py::object impute_kind(Kind kind, py::object self, py::object values, py::object positions) {
    const long long order = order_of(self, kind);
    // Linear first: columns the kind cannot serve keep these values.
    py::object linear = base_attr("interpolate_inside")(values, positions);
    py::object out = vb::owned_array(values, np().attr("float64"));  // written column by column below
    const long long cols = vb::to_index(out.attr("shape")[py::int_(1)]);
    py::object all = py::slice(py::none(), py::none(), py::none());
    for (long long j = 0; j < cols; ++j) {
        py::object col = out.attr("__getitem__")(py::make_tuple(all, j));
        py::object gap = np().attr("isnan")(col);
        py::object seen = np().attr("logical_not")(gap);
        const long long count = vb::to_index(seen.attr("sum")());
        if (count == 0) continue;
        py::object xs = positions.attr("__getitem__")(seen);
        py::object inside = np().attr("logical_and")(
            gap, np().attr("logical_and")(positions.attr("__gt__")(xs.attr("__getitem__")(0)),
                                          positions.attr("__lt__")(xs.attr("__getitem__")(-1))));
        if (!vb::truth(inside.attr("any")())) continue;
        if (count < needed_points(kind, order)) {
            py::object lin = linear.attr("__getitem__")(py::make_tuple(all, j));
            col.attr("__setitem__")(inside, lin.attr("__getitem__")(inside));
            continue;
        }
        py::object at = positions.attr("__getitem__")(inside);
        py::object fills;
        try {
            py::object f = interpolator(kind, order, xs, col.attr("__getitem__")(seen));
            fills = f(at);
            if (kind == Kind::Barycentric) fills = unsound_as_infinite(f, at, fills);
        } catch (py::error_already_set& e) {
            // scipy's words for weights that overflow are "points must be distinct", of
            // points that are: no fill of this column can be computed
            if (kind != Kind::Barycentric || !e.matches(PyExc_ValueError)) throw;
            fills = np().attr("full")(py::len(at), np().attr("inf"));
        }
        col.attr("__setitem__")(inside, fills);
    }
    // A column with an infinite fill is refused by the base, by name, with the class's
    // `_unfilled_reason`.
    return out;
}

void add_interpolator(py::module_& m, py::object base, const char* name, Kind kind, bool with_order, const char* doc) {
    vb::Params params{vb::arg("time_column", -1), vb::arg("missing_values", py::object(np().attr("nan"))),
                      vb::arg("enable_fillna", true)};
    if (with_order) params.push_back(vb::arg("order", kind == Kind::Spline ? 3 : 5));
    vb::ClassBuilder(m, name, {base})
        .doc(doc)
        .init(params)
        .method("_impute_values", {vb::arg("values"), vb::arg("positions")},
                [kind](py::object self, py::object values, py::object positions) -> py::object {
                    return impute_kind(kind, self, values, positions);
                })
        .finish();
}

}  // namespace
}  // namespace velmora::interpolators

PYBIND11_MODULE(interpolators, m) {
    using namespace velmora::interpolators;
    py::object base = base_attr("TimeSeriesImputerBase");
    const auto linear = [](py::object, py::object values, py::object positions) -> py::object {
        return base_attr("interpolate_inside")(values, positions);
    };
    vb::ClassBuilder(m, "PreMLImputer", {base})
        .doc(
            "Fills every gap: straight lines between observations, the nearest observation at the ends.\n"
            "The first fill of the imputers that learn from the series.")
        .init({})
        .method("_impute_values", {vb::arg("values"), vb::arg("positions")},
                [](py::object, py::object values, py::object positions) -> py::object {
                    return base_attr("fill_all")(values, positions);
                })
        .finish();
    vb::ClassBuilder(m, "LinearImputer", {base})
        .doc("Fills the gaps between observations by straight lines over the row positions.")
        .init({vb::arg("time_column", -1), vb::arg("missing_values", py::object(np().attr("nan"))),
               vb::arg("enable_fillna", true)})
        .method("_impute_values", {vb::arg("values"), vb::arg("positions")}, linear)
        .finish();
    add_interpolator(m, base, "PolynomialImputer", Kind::Polynomial, true,
                     "Fills the gaps by a spline of degree `order` through every observation.");
    add_interpolator(m, base, "SplineImputer", Kind::Spline, true,
                     "Fills the gaps by the interpolating spline of degree `order` (1 to 5) through the observations.");
    add_interpolator(m, base, "CubicImputer", Kind::Cubic, false, "Fills the gaps by a cubic spline.");
    add_interpolator(m, base, "QuadraticImputer", Kind::Quadratic, false, "Fills the gaps by a quadratic spline.");
    add_interpolator(m, base, "AkimaImputer", Kind::Akima, false, "Fills the gaps by Akima's piecewise cubic.");
    add_interpolator(m, base, "BaryCentricImputer", Kind::Barycentric, false,
                     "Fills the gaps by the polynomial through every observation (barycentric form).");
    m.attr("BaryCentricImputer").attr("_unfilled_reason") = py::str(
        "one polynomial through every observation of the column gives no trustworthy value there (its weights "
        "overflow, or rounding the observations alone moves its value by more than a thousandth of their size, as "
        "near the ends of sixty evenly spaced rows); it serves a short, smooth stretch of a handful of observations: "
        "fill longer series with cubic, akima or spline");
}
