#include "core/stats/acf.hpp"

#include "core/numeric/npexact.hpp"

namespace velmora::core::stats {

double acf_numerator(const double* x, std::size_t n, std::size_t k, double m) {
    double s1 = 0.0;
    for (std::size_t i = k; i < n; ++i) s1 += (x[i] - m) * (x[i - k] - m);
    return s1;
}

double acf_denominator(const double* x, std::size_t n, double m) {
    double s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - m;
        s2 += d * d;
    }
    return s2;
}

AcfTerms acf_terms(const double* x, std::size_t n, std::size_t k, double m) {
    return AcfTerms{acf_numerator(x, n, k, m), acf_denominator(x, n, m)};
}

SeasonalityTerms seasonality_terms(const double* x, std::size_t n, std::size_t ppy) {
    const double m = numeric::mean(x, n);
    const double s2 = acf_denominator(x, n, m);
    SeasonalityTerms out;
    out.s = acf_numerator(x, n, 1, m) / s2;
    for (std::size_t i = 2; i < ppy; ++i) {
        const double r = acf_numerator(x, n, i, m) / s2;
        out.s += r * r;
    }
    out.acf_at_ppy = acf_numerator(x, n, ppy, m) / s2;
    return out;
}

}  // namespace velmora::core::stats
