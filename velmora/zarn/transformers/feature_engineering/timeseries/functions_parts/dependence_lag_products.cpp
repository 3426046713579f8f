// Lag-product statistics: c3, time_reversal_asymmetry_statistic, cid_ce and the rotation
// helper _roll.
#include "dependence_common.hpp"

#include "core/features/lag_products.hpp"
#include "core/numeric/npexact.hpp"

namespace velmora::functions::dependence {

namespace cf = velmora::core::features;
namespace cn = velmora::core::numeric;

namespace {

DocParam doc_lag() { return doc_param("lag", "integer", "lag of the products; None for half the length."); }

// The lag of c3 and time_reversal_asymmetry_statistic for a series of n >= 1 values, or -1
// when the guard 2 * lag >= n returns the integer 0.  A lag that is not an integer fails
// only once the guard lets it through (where the rotation would slice with it); a negative
// lag is refused.
long long product_lag(py::handle lag, std::size_t n) {
    if (lag.is_none()) {
        const long long l = static_cast<long long>(n / 2);
        return 2 * l >= static_cast<long long>(n) ? -1 : l;
    }
    long long l = 0;
    if (!vb::try_index(lag, l)) {
        // the guard as the host evaluates it: 2 * lag >= n
        py::object twice = py::int_(2) * py::reinterpret_borrow<py::object>(lag);
        py::object count = py::int_(n);
        if (vb::ge(twice, count)) return -1;
        vb::raise_slice_index();
    }
    if (l < 0) raise_negative("lag", lag);
    if (l >= static_cast<long long>((n + 1) / 2)) return -1;  // 2 * lag >= n, without overflow
    return l;
}

}  // namespace

void register_lag_products(py::module_& m) {
    def_feature(
        m, "time_reversal_asymmetry_statistic", {p_x(), vb::arg("lag", py::none()), p_ignore_nan()},
        [](py::handle x, py::handle lag, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return zero_guard();
            const long long l = product_lag(lag, s.n);
            if (l < 0) return zero_guard();
            return vb::np_float(cf::time_reversal_asymmetry(s.data, s.n, static_cast<std::size_t>(l)));
        },
        doc("Computes the time reversal asymmetry statistic of an array.\n\n"
            "With the default lag, n // 2, a series of even length has no term and gives 0: pass\n"
            "a lag below n / 2.",
            {doc_x(), doc_lag(), doc_ignore_nan()}, "float."));

    vb::def(m, "_roll", {vb::arg("a"), vb::arg("shift")}, [](py::object a, py::object shift) -> py::object {
        // numpy.concatenate of the last (shift mod len(a)) elements and the rest
        const Py_ssize_t len = PyObject_Length(a.ptr());
        if (len < 0) throw py::error_already_set();
        py::object length = py::int_(len);
        PyObject* rem = PyNumber_Remainder(shift.ptr(), length.ptr());
        if (rem == nullptr) throw py::error_already_set();
        py::object idx = py::reinterpret_steal<py::object>(rem);
        py::object cut = length - idx;
        py::object tail = a[py::slice(cut, py::none(), py::none())];
        py::object head = a[py::slice(py::none(), cut, py::none())];
        return vb::import_attr("numpy", "concatenate")(py::make_tuple(tail, head));
    });

    def_feature(
        m, "c3", {p_x(), vb::arg("lag", py::none()), p_ignore_nan()},
        [](py::handle x, py::handle lag, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return zero_guard();
            const long long l = product_lag(lag, s.n);
            if (l < 0) return zero_guard();
            return vb::np_float(cf::c3(s.data, s.n, static_cast<std::size_t>(l)));
        },
        doc("Computes the c3 non-linearity statistic of an array.\n\n"
            "With the default lag, n // 2, a series of even length has no product and gives 0:\n"
            "pass a lag below n / 2.",
            {doc_x(), doc_lag(), doc_ignore_nan()}, "float."));

    def_feature(
        m, "cid_ce", {p_x(), vb::arg("normalize", py::bool_(false)), p_ignore_nan()},
        [](py::handle x, py::handle normalize, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            const bool z = vb::truth(normalize);
            const double sd = z ? cn::std_dev(s.data, s.n) : 1.0;
            if (z && sd == 0.0) return vb::host_float(0.0);
            return vb::np_float(cf::cid_ce(s.data, s.n, z, sd));
        },
        doc("Computes the complexity estimate of an array: the length of its successive differences.",
            {doc_x(), doc_param("normalize", "boolean", "if True, the array is z-normalised first."), doc_ignore_nan()},
            "float."));
}

}  // namespace velmora::functions::dependence
