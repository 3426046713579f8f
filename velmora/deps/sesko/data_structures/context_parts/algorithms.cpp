// The engine's algorithm classes: matrix profiles (SubsequenceSearch, PythonConnector),
// k-Shape (WaveCluster, InitializationStrategies) and the clustering model they return.
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/profile/matrix_profile.hpp"
#include "bind/choices.hpp"
#include "objects.hpp"
#include "core/numeric/number_text.hpp"

namespace velmora::context {

namespace {

namespace prof = core::profile;
namespace clu = core::cluster;

// Results do not depend on the run: every randomised algorithm starts from this seed (k-Shape
// takes another when its caller gives one).
constexpr std::uint64_t kSeed = 0x5e5c0ULL;

// The engine's IllegalArgumentException is the host's ValueError.
template <class F>
auto checked(F&& f) {
    // Only std::invalid_argument is translated here. Any other exception, including a Python error
    // already raised through vb::raise, passes through unchanged. Callers put this wrapper outside
    // the stretch that runs without the GIL, so the handler runs after that stretch has unwound.
    try {
        return f();
    } catch (const std::invalid_argument& e) {
        vb::raise(vb::exc_ValueError(), e.what());
    }
}

// Reads a whole number for the sizes, counts and seeds of the entry points below. Two tests must
// both pass: the parsed value has to be integral, and the object itself has to be of an integer
// kind. The range is not checked here, so each caller applies its own limits to the signed result
// before casting it.
long long int_arg(py::handle v, const char* name) {
    vb::Number n = vb::number_arg(v, name);
    // a bool is no count, size or seed (True would run as 1)
    if (!n.integral || !vb::is_integer(v))
        vb::raise(vb::exc_TypeError(), std::string(name) + " must be an integer, got " + vb::class_name(v) + " " +
                                           py::repr(v).cast<std::string>());
    return n.integer;
}

// Accepts 2 <= m < n, so a series needs at least 3 values before any window fits: with n = 3 the
// one legal m is 2, and with n = 2 even m = 2 is refused.
std::size_t window_arg(py::handle m, std::size_t n) {
    const long long w = int_arg(m, "m");
    if (w < 2) vb::raise(vb::exc_ValueError(), "the window length m must be at least 2, got " + std::to_string(w));
    // The cast to unsigned is sound because the test above has already turned away negative
    // values; in the other order, -1 would wrap to a huge number and be reported as too long.
    if (static_cast<unsigned long long>(w) >= n)
        vb::raise(vb::exc_ValueError(), "the window length m must be smaller than the series length " +
                                            std::to_string(n) + ", got " + std::to_string(w));
    return static_cast<std::size_t>(w);
}

unsigned threads_arg(py::handle v) {
    // None becomes 0, the same thread count that stomp and scrimp pass to the core. An explicit
    // number is capped at 256, so a request for 1000 threads runs as 256 instead of failing.
    if (v.is_none()) return 0;
    const long long t = int_arg(v, "num_threads");
    if (t < 0) vb::raise(vb::exc_ValueError(), "num_threads must not be negative");
    return static_cast<unsigned>(std::min<long long>(t, 256));
}

// Turns a profile into the pair (distances, indices). Both lists are created at full length with
// empty slots, so the loop has to fill every one of them; it counts by the distances and relies on
// the index being equally long.
py::object profile_pair(const prof::MatrixProfile& p) {
    py::list d(p.distance.size()), i(p.index.size());
    for (std::size_t k = 0; k < p.distance.size(); ++k) {
        d[k] = py::float_(p.distance[k]);
        i[k] = py::int_(p.index[k]);
    }
    return make_pair(make_list(d), make_list(i));
}

// Accepts either the engine's own list object, whose items are unwrapped first, or something
// vb::as_doubles can read directly. The values are copied into a vector, so the result does not
// depend on the lifetime of the array.
std::vector<double> doubles_of(py::handle list, const char* what) {
    py::object seq = is_list(list) ? py::object(list_of(list).items) : py::reinterpret_borrow<py::object>(list);
    vb::DoubleArray a = vb::as_doubles(seq);
    if (a.ndim() != 1) vb::raise(vb::exc_ValueError(), std::string(what) + " must be one-dimensional");
    return std::vector<double>(a.data(), a.data() + a.size());
}

// Integer counterpart of doubles_of. The element kind is inspected before the conversion to int64,
// because numpy would otherwise cut 1.7 down to 1 without complaint.
std::vector<std::int64_t> ints_of(py::handle list, const char* what) {
    py::object seq = is_list(list) ? py::object(list_of(list).items) : py::reinterpret_borrow<py::object>(list);
    py::object arr = vb::import_attr("numpy", "asarray")(seq);
    const std::string kind = arr.attr("dtype").attr("kind").cast<std::string>();
    // An empty input is let through whatever its kind, since numpy gives an empty Python list a
    // floating dtype. Booleans pass as 0 and 1.
    if (py::len(arr) > 0 && kind != "i" && kind != "u" && kind != "b")
        vb::raise(vb::exc_TypeError(), std::string(what) + " must hold integers");
    vb::Int64Array a = vb::as_int64s(vb::import_attr("numpy", "asarray")(arr, "int64"));
    if (a.ndim() != 1) vb::raise(vb::exc_ValueError(), std::string(what) + " must be one-dimensional");
    return std::vector<std::int64_t>(a.data(), a.data() + a.size());
}

// The window length behind a profile of `l` values over a series of `n` values.
std::size_t window_of_profile(std::size_t n, std::size_t l) {
    // A series of n values has n - m + 1 windows of length m, so m = n - l + 1. With n = 100 and l
    // = 91 that gives m = 10. Refusing l = 0 and l >= n keeps the result between 2 and n, and also
    // keeps the unsigned subtraction from wrapping.
    if (l == 0 || l + 1 > n)
        vb::raise(vb::exc_ValueError(), "the matrix profile has " + std::to_string(l) +
                                            " values, which does not fit a series of " + std::to_string(n));
    return n - l + 1;
}

// Common path of stamp, stomp and scrimp: prepares the windows and runs the given algorithm on
// them inside vb::without_gil. The algorithm must therefore not touch Python objects. The series
// is held by reference, so it has to outlive the call, which it does as a local of each caller.
template <class F>
prof::MatrixProfile compute(const JSeries& s, std::size_t m, F&& algorithm) {
    const std::size_t n = s.values.size();
    // The amount of work is estimated as n squared, in floating point because the product could
    // overflow an integer. A series of 1000 values counts as 1e6.
    const double work = static_cast<double>(n) * static_cast<double>(n);
    // Above 1e15 the largest size_t stands in for the estimate, since converting a double that
    // does not fit into size_t is undefined.
    return vb::without_gil(work > 1e15 ? std::size_t(-1) : static_cast<std::size_t>(work), [&] {
        prof::Windows w = prof::prepare(s.values.data(), n, m);
        return algorithm(w);
    });
}

py::object stamp(py::args args) {
    if (args.size() != 3 && args.size() != 5)
        vb::raise(vb::exc_TypeError(),
                  "SubsequenceSearch.stamp takes 3 or 5 arguments (" + std::to_string(args.size()) + " given)");
    const JSeries s = series_from(args[0], "series");
    const std::size_t m = window_arg(args[1], s.values.size());
    // The sampling fraction is the third of three arguments or the fourth of five; the thread
    // count exists only in the longer form, and the shorter one runs with a single thread.
    const double sampling = vb::number_arg(args.size() == 3 ? args[2] : args[3], "sampling").value;
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with zero and negative values. No upper limit is applied here.
    if (!(sampling > 0.0)) vb::raise(vb::exc_ValueError(), "sampling must be a positive fraction");
    const unsigned threads = args.size() == 5 ? threads_arg(args[4]) : 1;
    return profile_pair(checked([&] {
        return compute(s, m, [&](const prof::Windows& w) { return prof::stamp(w, sampling, threads, kSeed); });
    }));
}

py::object stomp(py::object ts, py::object m_arg) {
    const JSeries s = series_from(ts, "series");
    const std::size_t m = window_arg(m_arg, s.values.size());
    // Unlike stamp and scrimp, no seed is passed here. The 0 is the thread count that threads_arg
    // also yields for None.
    return profile_pair(
        checked([&] { return compute(s, m, [](const prof::Windows& w) { return prof::stomp(w, 0); }); }));
}

py::object scrimp(py::object ts, py::object m_arg, py::object step_arg, py::object runtime_arg) {
    const JSeries s = series_from(ts, "series");
    const std::size_t m = window_arg(m_arg, s.values.size());
    const double step = vb::number_arg(step_arg, "relative_step_size").value;
    if (!(step > 0.0)) vb::raise(vb::exc_ValueError(), "relative_step_size must be positive");
    const double runtime = vb::number_arg(runtime_arg, "runtime").value;
    // Only NaN is stopped at this point; negative and infinite runtimes go on to the core as they
    // are.
    if (std::isnan(runtime)) vb::raise(vb::exc_ValueError(), "runtime must be a number of seconds or -1");
    return profile_pair(checked([&] {
        return compute(s, m,
                       [&](const prof::Windows& w) { return prof::scrimp_plus_plus(w, step, runtime, 0, kSeed); });
    }));
}

// Positions blanked on either side of a found window: -1 is the default, ceil(m / 4);
// another negative count means nothing and is refused.
std::size_t exclusion_arg(py::handle v, std::size_t m) {
    const double e = vb::number_arg(v, "exclusion_zone").value;
    if (std::isnan(e)) vb::raise(vb::exc_ValueError(), "exclusion_zone must be a number");
    // This test has to come before the one for negative values, or the default marker itself would
    // be refused. With m = 10 the default is ceil(10 / 4) = 3.
    if (e == -1.0) return prof::exclusion_zone(m);
    if (e < 0)
        vb::raise(vb::exc_ValueError(), "exclusion_zone is a number of positions (0 or more), or -1 for the default "
                                        "ceil(m / 4); got " + py::repr(v).cast<std::string>());
    // Fractions are rounded up, so 2.3 blanks 3 positions. The cap at 1e15 keeps the cast defined
    // for huge or infinite input.
    return static_cast<std::size_t>(std::min(std::ceil(e), 1e15));
}

// A profile index: for each of its windows the position of the nearest match, or -1 when
// the window has none.  An entry past the windows (or below -1) points at no window, so
// the index does not fit its profile.
std::vector<std::int64_t> index_of(py::handle list, const char* what) {
    std::vector<std::int64_t> idx = ints_of(list, what);
    // The number of entries doubles as the number of windows, so the index is checked against its
    // own length: with 5 entries the legal values are -1 to 4. Whether that length agrees with a
    // profile is for the caller to test.
    const auto l = static_cast<std::int64_t>(idx.size());
    for (std::size_t i = 0; i < idx.size(); ++i) {
        if (idx[i] >= -1 && idx[i] < l) continue;
        vb::raise(vb::exc_ValueError(),
                  std::string("the ") + what + " does not fit its profile: entry " + std::to_string(i) + " is " +
                      std::to_string(idx[i]) + ", where entries are window positions 0 to " + std::to_string(l - 1) +
                      ", or -1 for a window without a match");
    }
    return idx;
}

py::object discords(py::object ts, py::object mp, py::object excl_arg, py::object k_arg) {
    const JSeries s = series_from(ts, "series");
    const std::vector<double> p = doubles_of(mp, "mp");
    // The window length is not an argument; it follows from the two lengths. It must be known
    // before the exclusion zone is read, because the default zone depends on it.
    const std::size_t m = window_of_profile(s.values.size(), p.size());
    const std::size_t excl = exclusion_arg(excl_arg, m);
    const long long k = int_arg(k_arg, "k");
    if (k < 0) vb::raise(vb::exc_ValueError(), "k must not be negative");
    const std::vector<std::size_t> found =
        prof::discords(p.data(), p.size(), excl, static_cast<std::size_t>(std::min<long long>(k, 1LL << 40)));
    py::list out;
    // Each result joins the tick at which the window starts with the profile distance there, not
    // with the value of the series. The profile is shorter than the series, so a position inside
    // the profile is also a valid position in ticks.
    for (std::size_t i : found) out.append(make_observation(s.ticks[i], py::float_(p[i])));
    return make_list(out);
}

py::object motifs(py::object ts, py::object mp, py::object index, py::object max_motifs_arg, py::object radius_arg,
                  py::object neighbors_arg, py::object excl_arg) {
    const JSeries s = series_from(ts, "series");
    const std::vector<double> p = doubles_of(mp, "mp");
    // The index goes through checks only: its entries must be window positions and its length must
    // equal that of the profile. The search below works from the series windows and the profile
    // distances.
    const std::vector<std::int64_t> idx = index_of(index, "mp index");
    if (idx.size() != p.size()) vb::raise(vb::exc_ValueError(), "the matrix profile and its index differ in length");
    const std::size_t m = window_of_profile(s.values.size(), p.size());
    const long long max_motifs = int_arg(max_motifs_arg, "max_motifs");
    if (max_motifs < 0) vb::raise(vb::exc_ValueError(), "max_motifs must not be negative");
    const double radius = vb::number_arg(radius_arg, "radius").value;
    // The negated form also refuses NaN. A radius of exactly 0 is accepted.
    if (!(radius >= 0.0)) vb::raise(vb::exc_ValueError(), "radius must not be negative");
    // A motif's members are counted with its own window: at least 1, or -1 for no cap.
    const long long neighbors = int_arg(neighbors_arg, "n_neighbors");
    if (neighbors < 1 && neighbors != -1)
        vb::raise(vb::exc_ValueError(), "n_neighbors caps the members of a motif, its own window included: it must be "
                                        "1 or more, or -1 for no cap; got " + std::to_string(neighbors));
    const std::size_t excl = exclusion_arg(excl_arg, m);
    // The windows are rebuilt from the series with the derived m. This call does not go through
    // compute, so nothing here releases the GIL around it, but checked still turns an invalid
    // argument from the core into a ValueError.
    prof::Motifs found = checked([&] {
        prof::Windows w = prof::prepare(s.values.data(), s.values.size(), m);
        return prof::motifs(w, p.data(), static_cast<std::size_t>(std::min<long long>(max_motifs, 1LL << 40)), radius,
                            neighbors, excl);
    });
    py::list groups, dists;
    // Groups and distances are parallel: entry g of the second list belongs to entry g of the
    // first. Members are window start positions, not ticks.
    for (std::size_t g = 0; g < found.groups.size(); ++g) {
        py::list members;
        for (std::size_t j : found.groups[g]) members.append(py::int_(j));
        groups.append(make_list(members));
        dists.append(py::float_(found.distances[g]));
    }
    return make_pair(make_list(groups), make_list(dists));
}

py::object fluss(py::object index, py::object m_arg) {
    // No series is passed to this function, so the window length cannot be derived as in discords
    // and motifs; the caller has to supply it. The entries are checked first because they are used
    // as positions within the profile.
    const std::vector<std::int64_t> idx = index_of(index, "mp index");
    // The window length of the profile sets the edge correction; -1 leaves the edges as they are.
    const long long m = int_arg(m_arg, "m");
    if (m < 2 && m != -1)
        vb::raise(vb::exc_ValueError(), "m is the window length of the profile (2 or more), or -1 for no edge "
                                        "correction; got " + std::to_string(m));
    const std::vector<double> cac = prof::fluss(idx.data(), idx.size(), m);
    py::list out(cac.size());
    for (std::size_t i = 0; i < cac.size(); ++i) out[i] = py::float_(cac[i]);
    return make_list(out);
}

// ---------------------------------------------------------------- k-Shape

struct JStrategy {
    // The value handed to the k-Shape core. The name beside it serves the text forms shown to
    // Python.
    clu::Init init;
    std::string name;
};

// Packs the series one after another into a single block, row by row, and reports its shape
// through count and length. Three series of 4 values give 12 numbers, with series 1 at positions 4
// to 7.
std::vector<double> rows_of(const JMultiSeries& mts, std::size_t& count, std::size_t& length) {
    count = mts.series.size();
    if (count == 0) vb::raise(vb::exc_ValueError(), "the multi-series holds no series");
    // The first series sets the length that the others must match. Reading it is possible only
    // because the empty case was refused just above.
    length = mts.series[0]->values.size();
    std::vector<double> X;
    X.reserve(count * length);
    for (const auto& s : mts.series) {
        // Checked before the values are appended, since a row of another length would shift all
        // the rows after it in the flat block.
        if (s->values.size() != length)
            vb::raise(vb::exc_ValueError(), "k-Shape needs series of one length; found lengths " +
                                                std::to_string(length) + " and " + std::to_string(s->values.size()));
        X.insert(X.end(), s->values.begin(), s->values.end());
    }
    if (length < 2) vb::raise(vb::exc_ValueError(), "k-Shape needs series of at least 2 values");
    return X;
}

// Validates the cluster and run counts, then runs one k-Shape fit. Both wave_run and wave_explore
// come through here, so the limits 1 <= k <= count and runs >= 1 hold for either. The checks raise
// Python errors and therefore stay ahead of the stretch without the GIL.
clu::KShapeModel cluster_once(const std::vector<double>& X, std::size_t count, std::size_t length, long long k,
                              long long runs, bool eigen, clu::Init init, std::uint64_t seed) {
    if (k < 1) vb::raise(vb::exc_ValueError(), "the number of clusters must be at least 1, got " + std::to_string(k));
    if (static_cast<unsigned long long>(k) > count)
        vb::raise(vb::exc_ValueError(), "the number of clusters (" + std::to_string(k) +
                                            ") exceeds the number of series (" + std::to_string(count) + ")");
    if (runs < 1) vb::raise(vb::exc_ValueError(), "the number of runs must be at least 1, got " + std::to_string(runs));
    // Work estimate in floating point, as in compute: 100 series of 200 values with k = 5 count as
    // 100000. It sizes a single pass and leaves the number of runs out.
    const double work = static_cast<double>(count) * static_cast<double>(length) * static_cast<double>(k);
    return checked([&] {
        return vb::without_gil(work > 1e15 ? std::size_t(-1) : static_cast<std::size_t>(work), [&] {
            return clu::kshape(X.data(), count, length, static_cast<std::size_t>(k), static_cast<std::size_t>(runs),
                               eigen, init, seed);
        });
    });
}

// Tests the type first, so a plain string such as "Random" gets a clear TypeError instead of a
// failed cast. The reference points into the Python object; the callers copy init out of it at
// once.
const JStrategy& strategy_of(py::handle v) {
    if (!py::isinstance<JStrategy>(v)) vb::raise(vb::exc_TypeError(), "expected an InitializationStrategies constant");
    return v.cast<const JStrategy&>();
}

// The seed of the random initialisations: the engine's fixed seed unless one is given.
std::uint64_t seed_arg(py::handle v) {
    if (v.is_none()) return kSeed;
    const long long s = int_arg(v, "seed");
    if (s < 0) vb::raise(vb::exc_ValueError(), "the seed must not be negative, got " + std::to_string(s));
    return static_cast<std::uint64_t>(s);
}

py::object wave_run(py::object mts_obj, py::object k_arg, py::object runs_arg, py::object eigen, py::object strategy,
                    py::object seed) {
    const JMultiSeries& mts = multi_series_of(mts_obj);
    std::size_t count = 0, length = 0;
    const std::vector<double> X = rows_of(mts, count, length);
    // C++ does not fix the order in which these arguments are evaluated, so when several are bad,
    // which of the errors is raised first is not defined. wave_explore reads them in separate
    // statements and has a fixed order.
    return make_cluster_model(cluster_once(X, count, length, int_arg(k_arg, "k"), int_arg(runs_arg, "num_runs"),
                                           vb::truth(eigen), strategy_of(strategy).init, seed_arg(seed)));
}

py::object wave_explore(py::object mts_obj, py::object runs_arg, py::object a_arg, py::object b_arg, py::object eigen,
                        py::object strategy, py::object seed) {
    const JMultiSeries& mts = multi_series_of(mts_obj);
    std::size_t count = 0, length = 0;
    const std::vector<double> X = rows_of(mts, count, length);
    const long long a = int_arg(a_arg, "k"), b = int_arg(b_arg, "k");
    // The two bounds may come in either order, and both belong to the range: 5 and 2 try k = 2, 3,
    // 4 and 5.
    const long long lo = std::min(a, b), hi = std::max(a, b);
    const long long runs = int_arg(runs_arg, "num_runs");
    const bool e = vb::truth(eigen);
    const clu::Init init = strategy_of(strategy).init;
    const std::uint64_t s = seed_arg(seed);
    // The best model over the range: the smallest sum of squared distances.
    std::optional<clu::KShapeModel> best;
    // An illegal k anywhere in the range makes the whole call fail and drops the models already
    // found. With 4 series and the range 2 to 5, the fits for 2, 3 and 4 run before k = 5 raises.
    // The same seed is used for each k.
    for (long long k = lo; k <= hi; ++k) {
        clu::KShapeModel model = cluster_once(X, count, length, k, runs, e, init, s);
        // The strict comparison keeps the smaller k when two sums are equal.
        if (!best || model.sum_squares < best->sum_squares) best = std::move(model);
    }
    // Since lo <= hi, the loop has run at least once, so best holds a model whenever this line is
    // reached.
    return make_cluster_model(std::move(*best));
}

std::vector<double> observation_values(py::handle obj, std::size_t length) {
    JSeries s = series_from(obj, "observations");
    // The core receives a bare pointer to these values without a length, so a shorter series would
    // be read past its end. This check must stay ahead of the calls in score and
    // scoreWithSilhouette.
    if (s.values.size() != length)
        vb::raise(vb::exc_ValueError(), "the observations hold " + std::to_string(s.values.size()) +
                                            " values; the model's series have " + std::to_string(length));
    for (double v : s.values)
        if (!std::isfinite(v)) vb::raise(vb::exc_ValueError(), "the observations must hold finite values only");
    return s.values;
}

py::object doubles_list(const std::vector<double>& v) {
    py::list out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = py::float_(v[i]);
    return make_list(out);
}

}  // namespace

// Moves the model into a holder and gives that holder to Python, which owns it from then on. The
// cast needs JClusterModel to be registered, which register_algorithms does. The distance and
// silhouette results are not computed here but on first request.
py::object make_cluster_model(core::cluster::KShapeModel model) {
    auto h = std::make_unique<JClusterModel>();
    h->model = std::move(model);
    return py::cast(std::move(h));
}

void register_algorithms(py::module_& m) {
    // The classes are registered before anything else because the strategy constants at the end
    // are cast from JStrategy, which fails for an unregistered type. No constructor is exposed, so
    // Python code works with the ready-made constants.
    py::class_<JStrategy>(m, "InitializationStrategy", "Initialisation of the k-Shape seed centroids.")
        .def("name", [](const JStrategy& s) { return s.name; })
        .def("toString", [](const JStrategy& s) { return s.name; })
        .def("__repr__", [](const JStrategy& s) { return "InitializationStrategies." + s.name; });

    py::class_<JClusterModel>(m, "WaveClusterEngineModel", "A k-Shape model of the engine.")
        .def("centroids",
             [](const JClusterModel& c) {
                 py::list out;
                 const auto& mo = c.model;
                 // Centroids lie one after another in a flat block, so centroid k covers k *
                 // length up to (k + 1) * length: with length 4, centroid 1 is values 4 to 7. They
                 // have no time axis of their own, so the ticks are simply 0, 1, 2 and so on. New
                 // series are built on each call.
                 for (std::size_t k = 0; k < mo.k; ++k) {
                     JSeries s;
                     s.values.assign(mo.centroids.begin() + static_cast<std::ptrdiff_t>(k * mo.length),
                                     mo.centroids.begin() + static_cast<std::ptrdiff_t>((k + 1) * mo.length));
                     s.ticks.resize(mo.length);
                     for (std::size_t t = 0; t < mo.length; ++t) s.ticks[t] = static_cast<std::int64_t>(t);
                     out.append(make_series(std::move(s)));
                 }
                 return make_list(out);
             })
        .def("intraClusterDistances",
             [](JClusterModel& c) {
                 // Computed on the first call and kept with the model, which is why this method
                 // takes it non-const. The stored result stays right only as long as the model
                 // itself is not changed.
                 if (!c.intra) c.intra = clu::intra_cluster_distances(c.model);
                 return doubles_list(*c.intra);
             })
        .def("interClusterDistances",
             [](JClusterModel& c) {
                 if (!c.inter) c.inter = clu::inter_cluster_distances(c.model);
                 py::list rows;
                 // The cached matrix is flat with k values per row, so row a starts at a * k: with
                 // k = 3, row 2 is values 6 to 8.
                 for (std::size_t a = 0; a < c.model.k; ++a)
                     rows.append(doubles_list(
                         std::vector<double>(c.inter->begin() + static_cast<std::ptrdiff_t>(a * c.model.k),
                                             c.inter->begin() + static_cast<std::ptrdiff_t>((a + 1) * c.model.k))));
                 return make_list(rows);
             })
        .def("silhouetteCoefficients",
             [](JClusterModel& c) {
                 if (!c.silhouettes) {
                     // Cost is estimated as the square of the number of series, and capped before
                     // the cast so that it fits in size_t. The result is cached like the
                     // distances, so later calls skip the work.
                     const double work = static_cast<double>(c.model.count) * static_cast<double>(c.model.count);
                     c.silhouettes = vb::without_gil(static_cast<std::size_t>(std::min(work, 1e15)),
                                                     [&] { return clu::silhouette_coefficients(c.model); });
                 }
                 return doubles_list(*c.silhouettes);
             })
        .def("sumSquares", [](const JClusterModel& c) { return c.model.sum_squares; })
        .def("labels",
             [](const JClusterModel& c) {
                 py::list out;
                 // One label per entry of the model, in the order in which the core stored them.
                 for (int l : c.model.labels) out.append(py::int_(l));
                 return make_list(out);
             })
        .def("numClusters", [](const JClusterModel& c) { return c.model.k; })
        .def("seriesLength", [](const JClusterModel& c) { return c.model.length; })
        .def("score",
             [](const JClusterModel& c, py::object obs) {
                 const std::vector<double> x = observation_values(obs, c.model.length);
                 // Returns the position of the cluster chosen for the observations. The model is
                 // left unchanged.
                 return clu::assign(c.model, x.data());
             })
        .def("scoreWithSilhouette",
             [](const JClusterModel& c, py::object obs) {
                 const std::vector<double> x = observation_values(obs, c.model.length);
                 // The cluster has to be found first, because the silhouette is then computed for
                 // the observations as a member of that cluster.
                 const std::size_t k = clu::assign(c.model, x.data());
                 const double s = clu::silhouette_of(c.model, x.data(), k);
                 return make_pair(py::int_(k), py::float_(s));
             })
        .def("toString", [](const JClusterModel& c) {
            return "WaveClusterModel(k=" + std::to_string(c.model.k) + ", series=" + std::to_string(c.model.count) +
                   ", length=" + std::to_string(c.model.length) +
                   ", sumSquares=" + velmora::core::numeric::fixed_text(c.model.sum_squares, 6) + ")";
        });

    // The functions are attached to objects in the time series tree rather than to the module m,
    // so callers reach them by path, such as ml.matrix_profile.SubsequenceSearch below the root.
    py::object root = time_series_root();
    py::object mp = child(child(root, "ml"), "matrix_profile");
    py::object search = child(mp, "SubsequenceSearch");
    // stamp takes py::args, so it accepts positional arguments only and checks their number
    // itself; the functions bound after it have fixed parameter lists.
    search.attr("stamp") = py::cpp_function(&stamp);
    search.attr("stomp") = py::cpp_function(&stomp);
    search.attr("scrimpPlusPlus") = py::cpp_function(&scrimp);
    py::object connector = child(mp, "PythonConnector");
    connector.attr("discords") = py::cpp_function(&discords);
    connector.attr("motifs") = py::cpp_function(&motifs);
    connector.attr("fluss") = py::cpp_function(&fluss);

    py::object wave = child(child(child(root, "ml"), "clustering"), "wave_cluster");
    py::object wc = child(wave, "WaveCluster");
    // An optional last argument, the seed of the random initialisations, lets a caller
    // draw other initialisations; without it every call gives the same model.
    wc.attr("run") = py::cpp_function(&wave_run, py::arg("mts"), py::arg("k"), py::arg("num_runs"),
                                      py::arg("use_eigen"), py::arg("strategy"), py::arg("seed") = py::none());
    // The argument order differs from run: here the number of runs comes before the two cluster
    // bounds, while run takes k first.
    wc.attr("explore") =
        py::cpp_function(&wave_explore, py::arg("mts"), py::arg("num_runs"), py::arg("k_a"), py::arg("k_b"),
                         py::arg("use_eigen"), py::arg("strategy"), py::arg("seed") = py::none());
    py::object strategies = child(child(wave, "containers"), "InitializationStrategies");
    // These three objects are the values that strategy_of accepts. A new initialisation needs both
    // an Init value in the core and a constant here.
    strategies.attr("PlusPlus") = py::cast(JStrategy{clu::Init::PlusPlus, "PlusPlus"});
    strategies.attr("Random") = py::cast(JStrategy{clu::Init::Random, "Random"});
    strategies.attr("Zero") = py::cast(JStrategy{clu::Init::Zero, "Zero"});
}

}  // namespace velmora::context
