// velmora.zarn.transformers.utils.haar_band_stats: a series decomposed by PyWavelets'
// multilevel Haar transform, each band of coefficients described by twelve statistics
// (entropy of its value frequencies, zero and mean crossings, four percentiles, median,
// mean, standard deviation, variance and mean absolute value).
#include "bind/toolkit.hpp"
#include "core/features/haar.hpp"

#include <initializer_list>

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cf = velmora::core::features;

namespace {

void append_band(py::list& out, py::handle band) {
    vb::DoubleArray v = vb::as_doubles(band);
    if (v.ndim() != 1) v = vb::as_doubles(v.attr("ravel")());
    const auto n = static_cast<std::size_t>(v.size());
    const cf::HaarBandStats s = vb::without_gil(n, [&] { return cf::haar_band_stats(v.data(), n); });
    out.append(vb::np_float(s.entropy));
    out.append(py::int_(s.zero_crossings));
    out.append(py::int_(s.mean_crossings));
    for (double stat : {s.p5, s.p25, s.p75, s.p95, s.p50, s.mean, s.std, s.var, s.mean_abs})
        out.append(vb::np_float(stat));
}

py::list calculate_haar_band_stats_for_band(py::handle list_values) {
    py::list out;
    append_band(out, list_values);
    return out;
}

py::list get_Haar_Wavelet(py::handle x) {
    // PyWavelets' defaults hold: symmetric extension, maximum level for the length.
    // PyWavelets reads through writeable buffers only: a read-only window is copied.
    py::object bands = vb::import_attr("pywt", "wavedec")(vb::writeable(x), "haar");
    py::list features;
    for (py::handle band : bands) append_band(features, band);
    return features;
}

}  // namespace

PYBIND11_MODULE(haar_band_stats, m) {
    m.attr("np") = vb::import("numpy");
    m.attr("pywt") = vb::import("pywt");
    m.attr("entropy") = vb::import_attr("scipy.stats", "entropy");

    vb::def(
        m, "get_Haar_Wavelet", {vb::arg("x")}, [](py::handle x) { return get_Haar_Wavelet(x); },
        "Computes the Haar wavelet band statistics of a series.\n\n"
        "Parameters:\n    x (numpy array, required): array of numbers.\n\n"
        "Return:\n    list: twelve statistics per band of the multilevel Haar decomposition, bands in the "
        "decomposition's order (coarsest approximation first, then details from coarsest to finest).");
    vb::def(
        m, "calculate_haar_band_stats_for_band", {vb::arg("list_values")},
        [](py::handle v) { return calculate_haar_band_stats_for_band(v); },
        "Computes the twelve statistics of one band of wavelet coefficients.\n\n"
        "Parameters:\n    list_values (numpy array, required): the band's coefficients.\n\n"
        "Return:\n    list: entropy, zero crossings, mean crossings, the 5th, 25th, 75th and 95th "
        "percentiles, median, mean, standard deviation, variance and mean absolute value.");
}
