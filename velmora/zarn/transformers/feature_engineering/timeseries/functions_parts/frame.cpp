#include "frame.hpp"

#include <cmath>

namespace velmora::functions {

vb::ModuleRef this_module;

namespace {

// The series helpers as bound at load (our own, from feature_engineering_utils): while the
// module's names still hold them, their work is done natively.
vb::NativeName check_name, remove_nan_name, remove_zero_name;

Series from_plain(py::object arr) {
    const vb::VectorView v = vb::plain_vector_view(arr);
    Series s;
    s.data = v.data;
    s.n = v.n;
    s.array = std::move(arr);
    return s;
}

// What a helper returned (ours: always a plain vector; a replacement: whatever it gives) as
// a Series: converted to a float64 contiguous array when it is not one already.
Series from_result(py::object result) {
    if (vb::is_plain_vector(result)) return from_plain(std::move(result));
    vb::DoubleArray arr = vb::as_doubles(result);
    if (arr.ndim() != 1)
        vb::raise(vb::exc_ValueError(),
                  "the series helper returned an array of " + std::to_string(arr.ndim()) + " dimensions, expected 1");
    return from_plain(std::move(arr));
}

}  // namespace

// ---------------------------------------------------------------- module handle

void init_frame(py::module_ m) {
    this_module.set(m);
    check_name = vb::NativeName(m, "check_single_dimensional_array");
    remove_nan_name = vb::NativeName(m, "remove_nan_single_dimensional_array");
    remove_zero_name = vb::NativeName(m, "remove_zero_single_dimensional_array");
}

// ---------------------------------------------------------------- the series

Series validate(py::handle x) {
    if (check_name.is_native() && vb::is_plain_vector(x)) return from_plain(py::reinterpret_borrow<py::object>(x));
    return from_result(vb::call(check_name.current(), x));
}

Series drop_nan(const Series& s) {
    if (remove_nan_name.is_native()) return from_plain(vb::without_nan(s.array, s.data, s.n));
    return from_result(vb::call(remove_nan_name.current(), s.array));
}

Series prepare(py::handle x, py::handle ignore_nan) {
    Series s = validate(x);
    if (vb::truth(ignore_nan)) return drop_nan(s);
    return s;
}

bool nan_removal_is_native() { return remove_nan_name.is_native(); }

Series drop_zero(const Series& s) {
    if (remove_zero_name.is_native()) return from_plain(vb::without_zero(s.array, s.data, s.n));
    return from_result(vb::call(remove_zero_name.current(), s.array));
}

Series series_of(py::handle array_like) {
    if (vb::is_plain_vector(array_like)) return from_plain(py::reinterpret_borrow<py::object>(array_like));
    vb::DoubleArray arr = vb::as_doubles(array_like);
    if (arr.ndim() != 1) {
        // A scalar or a flat matrix: its values in order.
        arr = vb::as_doubles(arr.attr("ravel")());
    }
    return from_plain(std::move(arr));
}

// ---------------------------------------------------------------- results

py::object nan_guard() { return vb::host_float(std::nan("")); }

py::object zero_guard() { return vb::host_int(0); }

// ---------------------------------------------------------------- documentation text

DocParam doc_x() { return {"x", "numpy array", true, "array of numbers."}; }

DocParam doc_ignore_nan() { return {"ignore_nan", "boolean", false, "if True, then NaN are ignored."}; }

DocParam doc_ignore_nan_aggregates() {
    return {"ignore_nan", "boolean", false, "if True, then NaN are ignored and aggregates."};
}

DocParam doc_param(const char* name, const char* kind, const char* text) { return {name, kind, false, text}; }

std::string doc(const std::string& summary, const std::vector<DocParam>& params, const std::string& result) {
    std::string out = summary + "\n\nParameters:\n";
    for (const DocParam& p : params)
        out += "    " + p.name + " (" + p.kind + ", " + (p.required ? "required" : "optional") + "): " + p.text + "\n";
    out += "\nReturn:\n    " + result + "\n";
    return out;
}

// ---------------------------------------------------------------- registration

vb::Param p_x() { return vb::arg("x"); }

vb::Param p_ignore_nan() { return vb::arg("ignore_nan", py::bool_(true)); }

}  // namespace velmora::functions
