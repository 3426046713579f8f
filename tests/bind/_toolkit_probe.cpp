// Test-only extension: small classes and functions made with the binding toolkit, so
// that the tests can hold the toolkit to the behaviour of classes written in Python.
#include "bind/chained.hpp"
#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"
#include "bind/truth_values.hpp"
#include "bind/within.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

// Loading the module builds its classes and functions through the toolkit, and a call from Python
// then runs a small body that hands its arguments to a toolkit helper and gives back, stores or
// raises something a test can observe. The scaler passes state from fit to transform through
// attributes on the estimator itself. The generator classes keep their position in C++ objects
// that are asked for one item at a time. The module reference below is set first thing at load,
// because some bodies look up the module again when they are called.
vb::ModuleRef this_module;

// Learns the column means and spreads, stores them on the estimator and returns the estimator, so
// calls can be chained. With factor 1.0, a column holding 1 and 3 gets mean_ 2 and scale_ 1, and
// probe_transform then turns it into -1 and 1.
py::object probe_fit(py::object est, py::object X, py::object /*y*/) {
    py::object validate = vb::import_attr("sklearn.utils.validation", "validate_data");
    py::object Xv = validate(est, X, py::arg("dtype") = vb::import_attr("numpy", "float64"));
    py::object np = vb::import("numpy");
    py::object mean = np.attr("mean")(Xv, py::arg("axis") = 0);
    // numpy's default divides by n, not n - 1: for 1 and 3 the spread is 1.0, not 1.414.
    py::object scale = np.attr("std")(Xv, py::arg("axis") = 0);
    // A constant column keeps its values centred rather than dividing by zero.
    scale = np.attr("where")(scale.attr("__eq__")(0.0), 1.0, scale);
    est.attr("mean_") = mean;
    // The factor is read at fit time and folded into scale_, so changing it later has no effect on
    // transform until the next fit.
    est.attr("scale_") = scale * est.attr("factor");
    return est;
}

py::object probe_transform(py::object est, py::object X) {
    // Runs first, so that a fresh estimator gets scikit-learn's NotFittedError and not an
    // AttributeError for mean_ further down.
    vb::import_attr("sklearn.utils.validation", "check_is_fitted")(est);
    py::object validate = vb::import_attr("sklearn.utils.validation", "validate_data");
    // With reset false, X is compared with the feature count and names recorded by fit. Leaving it
    // out would record those of the new X instead, as probe_fit does on purpose.
    py::object Xv = validate(est, X, py::arg("reset") = false, py::arg("dtype") = vb::import_attr("numpy", "float64"));
    return (Xv - est.attr("mean_")) / est.attr("scale_");
}

// Counts from 0 to n - 1, reading n only when the first value is asked for.
class Counter final : public vb::GeneratorSource {
public:
    Counter(py::object owner, py::object n) : owner_(std::move(owner)), n_(std::move(n)) {}
    py::object next() override {
        // The first call marks the owner as started and converts n. The flag is set before the
        // conversion, so if that raises, a later call finds limit_ still 0 and ends at once, like
        // a Python generator that has failed.
        if (!started_) {
            started_ = true;
            owner_.attr("started") = py::bool_(true);
            limit_ = vb::to_index(n_);
        }
        // An empty object marks the end. For n = 2 the calls give 0, 1 and then the end, and since
        // i_ stays at the limit, further calls end too. Zero or a negative n yields nothing.
        if (i_ >= limit_) return py::object();
        return vb::host_int(i_++);
    }

private:
    // Strong references: the owner and the unread n stay alive as long as the generator does.
    py::object owner_, n_;
    bool started_ = false;
    long long i_ = 0, limit_ = 0;
};

// Yields fn(i) for i from 0 to n - 1, calling fn from C++ as each item is asked for.
class Calling final : public vb::GeneratorSource {
public:
    Calling(py::object owner, py::object fn, py::object n)
        : owner_(std::move(owner)), fn_(std::move(fn)), n_(std::move(n)) {}
    py::object next() override {
        // Unlike Counter, this converts n again at every step and keeps no limit, so a bad n
        // raises at each request.
        if (i_ >= vb::to_index(n_)) return py::object();
        // The index moves on before fn runs. If fn(1) raises, i_ is already 2 and the same index
        // is not tried again.
        return fn_(i_++);
    }

private:
    py::object owner_, fn_, n_;
    long long i_ = 0;
};

}  // namespace

PYBIND11_MODULE(_toolkit_probe, m) {
    this_module.set(m);
    py::object base = vb::import_attr("sklearn.base", "BaseEstimator");
    py::object tmixin = vb::import_attr("sklearn.base", "TransformerMixin");
    // One tuple object is handed both to the module attribute and to the default of items below,
    // so a test can compare the two by identity as well as by value.
    py::object sentinel = py::make_tuple(py::str("a"), py::str("b"));
    m.attr("DEFAULT_ITEMS") = sentinel;

    // The mixin stands before BaseEstimator, the order scikit-learn asks for, so that its methods
    // come first in the method resolution order. The classmethod calls the cls it receives, so a
    // subclass gets an instance of its own type.
    vb::ClassBuilder(m, "ProbeScaler", {tmixin, base})
        .doc("Scales columns to zero mean and unit spread, times `factor`.")
        .init({vb::arg("factor", 1.0), vb::arg("items", sentinel), vb::arg("inner", py::none()),
               vb::kwonly("label", "probe")})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &probe_fit)
        .method("transform", {vb::arg("X")}, &probe_transform)
        .classmethod("named", {vb::arg("label")},
                     [](py::object cls, py::object label) { return cls(py::arg("label") = label); })
        .staticmethod("twice", {vb::arg("x")}, [](py::object x) -> py::object { return x * py::int_(2); })
        .property("doubled_factor",
                  [](py::object s) -> py::object { return py::object(s.attr("factor")) * py::int_(2); })
        .setstate_defaults({{"label", py::str("probe")}, {"added_later_", py::int_(7)}})
        .finish();

    // Abstract base from the standard library.
    vb::ClassBuilder(m, "ProbeSized", {vb::import_attr("collections.abc", "Sized")})
        .init({vb::arg("n", 3)})
        .method("__len__", {}, [](py::object s) { return s.attr("n"); })
        .finish();

    // Enumeration: members set in the enum's own namespace.
    vb::ClassBuilder(m, "ProbeColour", {vb::import_attr("enum", "Enum")})
        .attr("RED", py::int_(1))
        .attr("BLUE", py::int_(2))
        .finish();

    // Covers the five kinds of parameter in one signature. Called with just 1 it gives (1, 2, (),
    // 1.5, {}); called with 1, 5, 6 and x=7 it gives (1, 5, (6,), 1.5, {'x': 7}).
    vb::def(
        m, "probe_function",
        {vb::arg("a"), vb::arg("b", 2), vb::star("rest"), vb::kwonly("scale", 1.5), vb::starstar("options")},
        [](py::object a, py::object b, py::tuple rest, py::object scale, py::dict options) {
            return py::make_tuple(a, b, rest, scale, options);
        },
        "Returns its arguments as received.");

    // The kind picks one way of failing; the "type" case passes the integer 3 where a str is
    // demanded. An unknown kind matches no branch and returns None.
    vb::def(m, "probe_raise", {vb::arg("kind")}, [](py::str kind) -> py::object {
        std::string k = kind;
        if (k == "value") vb::raise(vb::exc_ValueError(), "bad value");
        if (k == "exception") vb::raise(vb::exc_Exception(), "plain exception");
        if (k == "type") vb::check_exact_type(py::int_(3), "col_role", reinterpret_cast<PyObject*>(&PyUnicode_Type));
        return py::none();
    });
    vb::def(m, "probe_check_str", {vb::arg("value")}, [](py::object value) {
        vb::check_exact_type(value, "learning_type", reinterpret_cast<PyObject*>(&PyUnicode_Type));
        return true;
    });
    // The temporary string lives until the end of the full expression, so the character pointer
    // stays valid throughout the get_message call.
    vb::def(m, "probe_message", {vb::arg("message_id"), vb::star("values")}, [](py::str message_id, py::tuple values) {
        return vb::get_message(this_module, std::string(message_id).c_str(), values);
    });
    // Imported while this module loads, so a failure to import the messages module also makes the
    // import of this one fail.
    m.attr("Messages") = py::module_::import("velmora.utils.messages.messages").attr("Messages");

    // Fast calls, numbers at the boundary, generator methods.
    vb::def(m, "probe_sum", {vb::arg("values")}, [](py::handle values) -> py::object {
        vb::DoubleArray a = vb::as_doubles(values);
        double total = 0.0;
        // Adds strictly from left to right, starting at 0.0, which is also the result for empty
        // input. numpy sums pairwise, so the last bits can differ on long arrays.
        for (py::ssize_t i = 0; i < a.size(); ++i) total += a.data()[i];
        return vb::np_float(total);
    });
    // An array to write into: every value of it set to -1, so that a test sees whether the
    // caller's object was written.
    vb::def(m, "probe_owned", {vb::arg("values"), vb::arg("as_float", true)},
            [](py::handle values, py::handle as_float) -> py::object {
                // as_float chooses between the two helpers that give an array to write into. Both
                // branches must have the type py::array for the conditional to compile.
                py::array a = vb::truth(as_float) ? py::array(vb::owned_doubles(values)) : vb::owned_array(values);
                a.attr("fill")(-1);
                return std::move(a);
            });
    // Throws a C++ exception, not a Python one, so turning it into an error the caller can catch
    // is left to the binding layer.
    vb::def(m, "probe_fail", {vb::arg("what")}, [](py::handle what) -> py::object {
        if (vb::truth(what)) throw std::invalid_argument("refused by C++");
        return py::none();
    });
    // Warnings at the caller's line, also from a wrapper called by another through C++.
    vb::def(m, "probe_warn", {vb::arg("message")}, [](py::handle message) -> py::object {
        vb::warn(PyExc_UserWarning, py::str(message).cast<std::string>());
        return py::none();
    });
    // Calls probe_warn as a Python object, not as a C++ function, so two wrappers lie between the
    // caller's line and the warning.
    vb::def(m, "probe_warn_nested", {vb::arg("message")},
            [](py::handle message) -> py::object { return vb::call(this_module.get("probe_warn"), message); });
    // Calls fn(arg) from C++: what fn's frame sees as its caller (warnings, sys._getframe).
    vb::def(m, "probe_call", {vb::arg("fn"), vb::arg("arg")},
            [](py::handle fn, py::handle arg) -> py::object { return vb::call(fn, arg); });
    // The same through pybind11's dispatcher (a typed parameter: not a fast call).
    vb::def(m, "probe_call_typed", {vb::arg("fn"), vb::arg("times")}, [](py::object fn, int times) {
        py::object out = py::none();
        for (int i = 0; i < times; ++i) out = fn(i);
        return out;
    });
    // numpy's own RuntimeWarning from C (stack level 1) while C++ runs.
    vb::def(m, "probe_numpy_warning", {vb::arg("x")}, [](py::handle x) -> py::object {
        return vb::import_attr("numpy", "log")(py::reinterpret_borrow<py::object>(x));
    });
    // module.attr as the toolkit reads it: at each call, never from a cache.
    vb::def(m, "probe_import_attr", {vb::arg("module"), vb::arg("attr")}, [](py::handle module, py::handle attr) {
        // Both strings are kept in locals because import_attr gets bare character pointers into
        // them.
        const std::string dotted = py::str(module), name = py::str(attr);
        return vb::import_attr(dotted.c_str(), name.c_str());
    });
    // Code that answers failures itself, for stops (KeyboardInterrupt) to go through.
    vb::def(m, "probe_within", {vb::arg("manager"), vb::arg("body")}, [](py::handle manager, py::handle body) {
        {
            // The inner block destroys the scope before the result is made, so "went on" can only
            // be returned once the manager has been left.
            vb::Within scope(py::reinterpret_borrow<py::object>(manager));
            body();
        }
        return py::str("went on");
    });
    vb::def(m, "probe_try_real", {vb::arg("value")}, [](py::handle value) -> py::object {
        double x = 0.0;
        return py::bool_(vb::try_real(value, x));
    });
    vb::def(m, "probe_read_numbers", {vb::arg("value")}, [](py::handle value) -> py::object {
        // (try_real's value or None, try_index's value or None, is_bool)
        double x = 0.0;
        long long k = 0;
        // The number is read only if the helper reported success, otherwise None stands in its
        // place. The casts give both branches one common type.
        py::object real = vb::try_real(value, x) ? py::object(py::float_(x)) : py::object(py::none());
        py::object index = vb::try_index(value, k) ? py::object(py::int_(k)) : py::object(py::none());
        return py::make_tuple(real, index, py::bool_(vb::is_bool(value)));
    });
    vb::def(m, "probe_positions_read_once", {vb::arg("value")},
            [](py::handle value) -> py::object { return vb::positions_read_once(value); });
    // Only Python errors are caught, and the original is passed along with the new ValueError. A
    // body that returns normally gives None.
    vb::def(m, "probe_raise_from", {vb::arg("body")}, [](py::handle body) -> py::object {
        try {
            body();
        } catch (py::error_already_set& e) {
            vb::raise_from(e, vb::exc_ValueError(), "failed");
        }
        return py::none();
    });
    vb::def(m, "probe_hasattr", {vb::arg("obj"), vb::arg("name")},
            [](py::handle obj, py::handle name) -> py::object { return py::bool_(vb::hasattr(obj, name)); });
    vb::def(m, "probe_record_names", {vb::arg("obj"), vb::arg("X")}, [](py::handle obj, py::handle X) -> py::object {
        vb::record_feature_names(obj, X);
        return py::none();
    });
    // Counterpart of probe_record_names: a test records the names of one X on obj, then checks
    // another X against the same obj. None means that nothing was raised.
    vb::def(m, "probe_check_names", {vb::arg("obj"), vb::arg("X")}, [](py::handle obj, py::handle X) -> py::object {
        vb::check_feature_names(obj, X);
        return py::none();
    });
    vb::def(m, "probe_is_integer", {vb::arg("value")},
            [](py::handle value) -> py::object { return py::bool_(vb::is_integer(value)); });
    vb::def(m, "probe_plain_integer", {vb::arg("value")},
            [](py::handle value) -> py::object { return vb::plain_integer(value); });
    vb::def(m, "probe_refuse_names", {vb::arg("value"), vb::arg("X", py::none())},
            [](py::handle value, py::handle X) -> py::object {
                vb::refuse_column_names(value, "Probe", "feature_columns", X);
                return py::none();
            });
    vb::ClassBuilder(m, "ProbeCounter")
        .init({})
        .generator("count", {vb::arg("n")},
                   [](py::object s, py::object n) -> py::object {
                       // Only builds the source and hands over its ownership. No counting happens
                       // here, so `started` appears on the instance when the first item is
                       // requested, not when count is called.
                       return vb::generator_step(std::make_unique<Counter>(s, n));
                   })
        .generator("each", {vb::arg("fn"), vb::arg("n")},
                   [](py::object s, py::object fn, py::object n) -> py::object {
                       return vb::generator_step(std::make_unique<Calling>(s, fn, n));
                   })
        .finish();
}
