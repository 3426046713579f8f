// Spectral features: Fourier and cosine coefficients, spectral moments (_fft_aggregated),
// Welch and periodogram spectral entropies, Haar band statistics.
#include "dependence_common.hpp"

#include "core/features/fft.hpp"
#include "core/features/spectral.hpp"

#include <cmath>
#include <vector>

namespace velmora::functions::dependence {

namespace cf = velmora::core::features;

namespace {

// Empty until register_spectral assigns them. The feature lambdas read these globals when they are
// called, not when they are registered, so is_native() is asked again on each call and a replaced
// name is followed.
vb::NativeName g_dct, g_welch, g_periodogram;

enum class Moment { Centroid, Variance, Skew, Kurtosis };

// A new enumerator needs a case of its own here: default stands for Kurtosis and would return the
// kurtosis for it without a word.
double moment_of(const std::vector<double>& a, Moment which) {
    switch (which) {
        case Moment::Centroid: return cf::spectral_centroid(a.data(), a.size());
        case Moment::Variance: return cf::spectral_variance(a.data(), a.size());
        case Moment::Skew: return cf::spectral_skew(a.data(), a.size());
        default: return cf::spectral_kurtosis(a.data(), a.size());
    }
}

// The type names of _fft_aggregated, matched exactly.
bool moment_named(py::handle type, Moment& which) {
    if (!PyUnicode_Check(type.ptr())) return false;
    const char* s = PyUnicode_AsUTF8(type.ptr());
    // A string that cannot be encoded, such as one with a lone surrogate, leaves a Python error
    // set. It is cleared so that the string counts as an unknown name and the caller can raise its
    // KeyError with no other error pending.
    if (s == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::string t(s);
    if (t == "centroid")
        which = Moment::Centroid;
    else if (t == "variance")
        which = Moment::Variance;
    else if (t == "skew")
        which = Moment::Skew;
    else if (t == "kurtosis")
        which = Moment::Kurtosis;
    else
        return false;
    return true;
}

py::object fft_aggregated(const Series& s, py::handle type) {
    // The public features answer an empty series with nan_guard; this function raises instead, in
    // the words of numpy's FFT. The check comes before the type is looked at, so an empty series
    // with an unknown type gives ValueError, not KeyError.
    if (s.n == 0) vb::raise(vb::exc_ValueError(), "Invalid number of FFT data points (0) specified.");
    const std::vector<double> amplitudes = cf::amplitude_spectrum(s.data, s.n);
    Moment which = Moment::Centroid;
    if (!moment_named(type, which)) {
        // Gives the errors of a dictionary lookup: a list as type is unhashable and raises
        // TypeError, while an unknown name such as "mean" hashes well and raises KeyError with the
        // type object itself as its argument.
        if (PyObject_Hash(type.ptr()) == -1) throw py::error_already_set();  // unhashable: TypeError
        vb::raise_with(vb::exc_KeyError(), type);
    }
    return vb::np_float(moment_of(amplitudes, which));
}

void def_moment(py::module_& m, const char* name, Moment which, const char* summary) {
    // The lambda outlives this call, so it holds which by value.
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [which](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            return vb::np_float(moment_of(cf::amplitude_spectrum(s.data, s.n), which));
        },
        doc(summary, {doc_x(), doc_ignore_nan()}, "float."));
}

py::object entropy_of(const std::vector<double>& psd, bool normalize) {
    return vb::np_float(cf::spectral_entropy(psd.data(), psd.size(), normalize));
}

// The spectrum element of the (frequencies, spectrum) pair a library estimate returns.
std::vector<double> spectrum_of(py::object pair) {
    py::object psd = pair[py::int_(1)];
    Series p = series_of(psd);
    // Copied into a vector of its own, so that the result does not depend on p or psd, which both
    // end here.
    return std::vector<double>(p.data, p.data + p.n);
}

DocParam doc_normalize() {
    return doc_param("normalize", "boolean", "if True, the entropy is divided by log2 of the number of bins.");
}

}  // namespace

void register_spectral(py::module_& m) {
    g_dct = vb::NativeName(m, "dct");
    g_welch = vb::NativeName(m, "welch");
    g_periodogram = vb::NativeName(m, "periodogram");

    def_feature(
        m, "fft_coefficient_real", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // n real values have n / 2 + 1 one-sided bins, in integer division: 8 values give 5
            // and 7 give 4. The buffer must have this size before rfft fills it.
            std::vector<cf::cplx> spec(s.n / 2 + 1);
            cf::rfft(s.data, s.n, spec.data());
            vb::DoubleArray out = vb::new_doubles(spec.size());
            double* o = out.mutable_data();
            for (std::size_t k = 0; k < spec.size(); ++k) o[k] = spec[k].real();
            return std::move(out);
        },
        doc("Computes the real parts of the one-sided Fourier transform of an array.", {doc_x(), doc_ignore_nan()},
            "numpy array."));

    def_feature(
        m, "fft_coefficient_abs", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            const std::vector<double> a = cf::amplitude_spectrum(s.data, s.n);
            return vb::to_array(a.data(), a.size());
        },
        doc("Computes the moduli of the one-sided Fourier transform of an array.", {doc_x(), doc_ignore_nan()},
            "numpy array."));

    // Has no ignore_nan parameter: series_of takes the series without the NaN handling of prepare,
    // and fft_aggregated deals with the empty case.
    vb::def(m, "_fft_aggregated", {vb::arg("x"), vb::arg("type")},
            [](py::object x, py::object type) -> py::object { return fft_aggregated(series_of(x), type); });

    def_moment(m, "fft_aggregated_centroid", Moment::Centroid, "Computes the spectral centroid of an array.");
    def_moment(m, "fft_aggregated_variance", Moment::Variance, "Computes the spectral variance of an array.");
    def_moment(m, "fft_aggregated_skew", Moment::Skew, "Computes the spectral skewness of an array.");
    def_moment(m, "fft_aggregated_kurtosis", Moment::Kurtosis, "Computes the spectral kurtosis of an array.");

    def_feature(
        m, "fft_spectral_entropy",
        {p_x(), vb::arg("fs", py::float_(2.0)), vb::arg("nperseg", py::none()), vb::arg("normalize", py::bool_(false)),
         p_ignore_nan()},
        [](py::handle x, py::handle fs, py::handle /*nperseg*/, py::handle normalize,
           py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            double f = 0.0;
            std::vector<double> psd;
            // f is filled by try_real and used in this branch only. An fs that is not a plain real
            // goes to the library as the caller gave it, so that the result or the error is the
            // library's.
            if (g_periodogram.is_native() && vb::try_real(fs, f)) {
                psd = cf::periodogram_psd(s.data, s.n, f);
            } else {
                // The argument list must end with nullptr. The call returns a new reference, or
                // null with a Python error set, hence the test before reinterpret_steal takes the
                // reference over without counting it again.
                PyObject* r = PyObject_CallFunctionObjArgs(g_periodogram.get().ptr(), s.array.ptr(), fs.ptr(), nullptr);
                if (r == nullptr) throw py::error_already_set();
                psd = spectrum_of(py::reinterpret_steal<py::object>(r));
            }
            return entropy_of(psd, vb::truth(normalize));
        },
        doc("Computes the spectral entropy of an array from its periodogram.",
            {doc_x(), doc_param("fs", "float", "sampling frequency."),
             doc_param("nperseg", "integer", "not used by the periodogram."), doc_normalize(), doc_ignore_nan()},
            "float."));

    def_feature(
        m, "welch_spectral_entropy",
        {p_x(), vb::arg("fs", py::float_(1.0)), vb::arg("nperseg", py::none()), vb::arg("normalize", py::bool_(false)),
         p_ignore_nan()},
        [](py::handle x, py::handle fs, py::handle nperseg, py::handle normalize, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            double f = 0.0;
            long long seg = 256;
            // None keeps the 256 set above, while a usable index overwrites seg. A length of 0, a
            // negative one or a non-integer makes this false and leaves the answer to the library.
            const bool plain_seg = nperseg.is_none() || (vb::try_index(nperseg, seg) && seg >= 1);
            std::vector<double> psd;
            if (g_welch.is_native() && vb::try_real(fs, f) && plain_seg) {
                // seg is not cut to the series here: 100 values with nperseg None still pass 256,
                // and the kernel gets both lengths.
                psd = cf::welch_psd(s.data, s.n, static_cast<std::size_t>(seg), f);
            } else {
                // Keywords are needed because the third positional parameter of scipy's welch is
                // the window, not nperseg. The caller's nperseg is passed on, None included,
                // rather than seg.
                py::dict kw;
                kw["fs"] = fs;
                kw["nperseg"] = nperseg;
                psd = spectrum_of(g_welch.get()(s.array, **kw));
            }
            return entropy_of(psd, vb::truth(normalize));
        },
        doc("Computes the spectral entropy of an array from its Welch power spectrum.",
            {doc_x(), doc_param("fs", "float", "sampling frequency."),
             doc_param("nperseg", "integer", "length of each segment; None for 256 or the array length."),
             doc_normalize(), doc_ignore_nan()},
            "float."));

    def_feature(
        m, "discrete_cosine", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // A replaced dct gets the array alone, so its own defaults decide the type and the
            // scaling, and whatever it returns is the result.
            if (!g_dct.is_native()) return vb::call(g_dct.get(), s.array);
            // The transform has as many coefficients as the series has values, unlike the n / 2 +
            // 1 of the Fourier features.
            vb::DoubleArray out = vb::new_doubles(s.n);
            cf::dct2(s.data, s.n, out.mutable_data());
            return std::move(out);
        },
        doc("Computes the type-II discrete cosine transform of an array.", {doc_x(), doc_ignore_nan()},
            "numpy array."));

    def_feature(
        m, "haar_band_stats", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // Looked up by name at each call, after the empty series has been answered.
            py::object stats = vb::call(this_module.get("get_Haar_Wavelet"), s.array);
            py::dict kw;
            // The explicit dtype turns the band statistics into one array of doubles whatever
            // number types they hold; bands with unequal counts of statistics would make numpy
            // raise.
            kw["dtype"] = vb::import_attr("numpy", "float64");
            return vb::import_attr("numpy", "array")(stats, **kw);
        },
        doc("Computes twelve statistics of every band of the Haar wavelet decomposition of an array.",
            {doc_x(), doc_ignore_nan()}, "numpy array."));
}

}  // namespace velmora::functions::dependence
