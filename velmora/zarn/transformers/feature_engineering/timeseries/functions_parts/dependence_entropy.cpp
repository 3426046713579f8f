// Embedding entropies: the delay embedding _time_delay_embed, perm_entropy and
// svd_entropy.
#include "dependence_common.hpp"

#include "core/features/entropy.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora::functions::dependence {

namespace cf = velmora::core::features;

namespace {

// The text is looked up by its identifier in the module when the error is raised. Being noreturn,
// it lets check_embedding go from one test to the next without an else.
[[noreturn]] void raise_message(const char* id) {
    vb::raise_with(vb::exc_ValueError(), vb::get_message(this_module, id));
}

// The embedding checks, in their order: order * delay > n, then delay < 1, then order < 2.
// Integers are read exactly (clamped to the long long range); a value that is not an
// integer still takes part in the checks as a number and is refused after them.
void check_embedding(py::handle order, py::handle delay, std::size_t n, long long& o, long long& d) {
    // Both values are read before either result is tested, so o and d are both filled on the
    // integer path and the code below knows which one failed.
    const bool oi = vb::try_index(order, o), di = vb::try_index(delay, d);
    if (oi && di) {
        // Clamped values can each be near the limits of long long, so their product needs 128
        // bits. Casting n as well keeps the comparison signed, so a negative product is not taken
        // for a huge one. Order 3 with delay 2 on five values gives 6 > 5 and the first message.
        const __int128 product = static_cast<__int128>(o) * d;
        if (product > static_cast<__int128>(n)) raise_message("VELMORA0021E");
        if (d < 1) raise_message("VELMORA0022E");
        if (o < 2) raise_message("VELMORA0023E");
        return;
    }
    py::object ob = py::reinterpret_borrow<py::object>(order), de = py::reinterpret_borrow<py::object>(delay);
    py::object product = ob * de, count = py::int_(n);
    if (vb::gt(product, count)) raise_message("VELMORA0021E");
    if (vb::lt(delay, 1)) raise_message("VELMORA0022E");
    if (vb::lt(order, 2)) raise_message("VELMORA0023E");
    // Reached when the numbers pass the range checks but at least one is not an integer. On ten
    // values, order 2.5 with delay 1 ends here, while order 2.5 with delay 8 already failed on 20
    // > 10. If neither is an integer, order is the one reported.
    vb::raise_not_integer(oi ? delay : order);
}

// log2(order!) as the host computes it: the exact factorial, rounded to a double once.
double log2_factorial(long long order) {
    // 20! is the largest factorial that fits in 64 unsigned bits. Order 3 gives log2(6), about
    // 2.585.
    if (order <= 20) {
        std::uint64_t f = 1;
        for (long long k = 2; k <= order; ++k) f *= static_cast<std::uint64_t>(k);
        return std::log2(static_cast<double>(f));
    }
    py::object f = this_module.get("factorial")(py::int_(order));
    return vb::import_attr("numpy", "log2")(f).cast<double>();
}

DocParam doc_order() { return doc_param("order", "integer", "embedding dimension."); }
DocParam doc_delay() { return doc_param("delay", "integer", "time delay between the values of a delay vector."); }

// A feature of (x, order=3, delay=1, normalize=False, ignore_nan=True): the entropy of
// the delay embedding, entropy(series, order, delay, normalize), once the embedding is
// checked.
template <class Entropy>
void def_embedding_entropy(py::module_& m, const char* name, const char* summary, const char* normalize_text,
                           Entropy entropy) {
    def_feature(
        m, name,
        {p_x(), vb::arg("order", 3), vb::arg("delay", 1), vb::arg("normalize", py::bool_(false)), p_ignore_nan()},
        [entropy](py::handle x, py::handle order, py::handle delay, py::handle normalize,
                  py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            long long o = 0, d = 0;
            // Once this returns, o >= 2, d >= 1 and o * d <= n. The entropy functions rely on that
            // when they cast both to unsigned sizes.
            check_embedding(order, delay, s.n, o, d);
            return vb::np_float(entropy(s, o, d, normalize));
        },
        doc(summary,
            {doc_x(), doc_order(), doc_delay(), doc_param("normalize", "boolean", normalize_text), doc_ignore_nan()},
            "float."));
}

}  // namespace

void register_entropy(py::module_& m) {
    // Registered with plain def and without prepare: x can be any object with a length and slices,
    // and missing values stay in.
    vb::def(m, "_time_delay_embed", {vb::arg("x"), vb::arg("order", 3), vb::arg("delay", 1)},
            [](py::object x, py::object order, py::object delay) -> py::object {
                const Py_ssize_t len = PyObject_Length(x.ptr());
                if (len < 0) throw py::error_already_set();
                long long o = 0, d = 0;
                check_embedding(order, delay, static_cast<std::size_t>(len), o, d);
                // Ten values with order 3 and delay 2 give 10 - 4 = 6 columns, the rows starting
                // at 0, 2 and 4, and the last slice 4:10 ends exactly at the end. As o * d <= len,
                // there are at least d columns.
                const long long cols = static_cast<long long>(len) - (o - 1) * d;
                py::object zeros = vb::import_attr("numpy", "zeros")(py::make_tuple(o, cols));
                for (long long i = 0; i < o; ++i) {
                    py::object part = x[py::slice(py::int_(i * d), py::int_(i * d + cols), py::none())];
                    zeros[py::int_(i)] = part;
                }
                // The rows were filled one per lag; transposed, each row is one delay vector, such
                // as x[0], x[2], x[4] above.
                return zeros.attr("T");
            });

    def_embedding_entropy(m, "perm_entropy", "Computes the permutation entropy of an array.",
                          "if True, the entropy is divided by log2(order!).",
                          [](const Series& s, long long o, long long d, py::handle normalize) {
                              double pe = cf::permutation_entropy(s.data, s.n, static_cast<std::size_t>(o),
                                                                  static_cast<std::size_t>(d));
                              // The checked order is at least 2, so the divisor is at least
                              // log2(2!) = 1 and never zero.
                              if (vb::truth(normalize)) pe /= log2_factorial(o);
                              return pe;
                          });

    def_embedding_entropy(m, "svd_entropy", "Computes the singular value decomposition entropy of an array.",
                          "if True, the entropy is divided by log2(order).",
                          [](const Series& s, long long o, long long d, py::handle normalize) {
                              // The whole series is scanned first, so a NaN raises numpy's own
                              // LinAlgError before any decomposition starts.
                              for (std::size_t i = 0; i < s.n; ++i) {
                                  // the singular value decomposition does not converge on NaN values
                                  if (std::isnan(s.data[i]))
                                      vb::raise(vb::import_attr("numpy.linalg", "LinAlgError"), "SVD did not converge");
                              }
                              double e = cf::svd_entropy(s.data, s.n, static_cast<std::size_t>(o),
                                                         static_cast<std::size_t>(d));
                              if (vb::truth(normalize)) e /= std::log2(static_cast<double>(o));
                              return e;
                          });
}

}  // namespace velmora::functions::dependence
