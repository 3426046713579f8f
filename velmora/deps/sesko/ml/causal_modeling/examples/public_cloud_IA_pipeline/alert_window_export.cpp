// velmora.deps.sesko.ml.causal_modeling.examples.public_cloud_IA_pipeline.alert_window_export:
// the command-line program that turns alert files into windowed feature arrays, split in
// time order into train, dev and test partitions, in one HDF5 feature file.
//
// The run (main) keeps its state in module-level names (args, alerts, ... D), as a
// script run as __main__ would: the time-ordering keys read `args` from the module while
// the alerts are sorted.  The three adapters (encoding, bucketing, windowing) and the
// library modules are read from the module's namespace when the run uses them.
//
// Pickled alert files can run code when loaded.  They are read only when the command
// line allows it (--allowPickle), and then through an unpickler that admits plain data
// alone (dictionaries, lists, tuples, sets, texts, bytes, numbers, truth values, None).
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/json_text.hpp"
#include "bind/reading.hpp"
#include "bind/toolkit.hpp"
#include "bind/whole_files.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::alert_window_export {
vb::ModuleRef this_module;

namespace {

// The key constants of the feature file, in the order the module binds them.
const std::vector<std::pair<const char*, const char*>> kKeys = {
    {"TRAINSET_X_KEY", "X_train"},
    {"TRAINSET_Y_KEY", "Y_train"},
    {"TRAINSET_Y_ORIG_KEY", "Y_train_original"},
    {"TRAINSET_FILENAMES", "trainset_filenames"},
    {"TRAINSET_DESCR_KEY", "X_train_descr"},
    {"TRAINSET_SIMID", "trainset_simid"},
    {"TRAINSET_UNQID", "trainset_info"},
    {"DEVSET_X_KEY", "X_dev"},
    {"DEVSET_Y_KEY", "Y_dev"},
    {"DEVSET_Y_ORIG_KEY", "Y_dev_original"},
    {"DEVSET_FILENAMES", "devset_filenames"},
    {"DEVSET_SIMID", "devset_simid"},
    {"DEVSET_UNQID", "devset_info"},
    {"METASET_X_KEY", "X_meta"},
    {"METASET_Y_KEY", "Y_meta"},
    {"METASET_Y_ORIG_KEY", "Y_meta_original"},
    {"METASET_FILENAMES", "metaset_filenames"},
    {"METASET_SIMID", "metaset_simid"},
    {"METASET_UNQID", "metaset_info"},
    {"TESTSET_X_KEY", "X_test"},
    {"TESTSET_Y_KEY", "Y_test"},
    {"TESTSET_Y_ORIG_KEY", "Y_test_original"},
    {"TESTSET_FILENAMES", "testset_filenames"},
    {"TESTSET_SIMID", "testset_simid"},
    {"TESTSET_UNQID", "testset_info"},
    {"X_STDSCALER", "x_stdscalerobj"},
    {"INP_STDSCALER", "inp_stdscalerobj"},
    {"INP_STDDIMS", "inp_stddims"},
};

py::object key(const char* name) { return this_module.get(name); }
py::object mod(const char* name) { return this_module.get(name); }
void set_state(const char* name, py::handle value) { py::setattr(this_module.handle(), name, value); }

py::object builtin(const char* name) { return vb::import_attr("builtins", name); }

[[noreturn]] void fail_assert() { vb::raise_with(vb::import_attr("builtins", "AssertionError"), py::tuple()); }

// ---------------------------------------------------------------- partitioning

py::object rows_of(py::object F, py::object block) {
    py::object rows = F[builtin("list")(block)];
    // Fancy indexing of an array already copies; anything else is copied here so that no
    // partition shares storage with F or with another partition.
    if (!py::isinstance(rows, vb::import_attr("numpy", "ndarray"))) rows = mod("deepcopy")(rows);
    return rows;
}

py::object partition_features(py::object F, py::object rd, py::object rt, py::object verbose) {
    const double dev_fraction = vb::to_real(rd), test_fraction = vb::to_real(rt);
    // A negative fraction would make blocks overlap (a dev block ending after it starts).
    if (!(dev_fraction >= 0.0) || !(test_fraction >= 0.0))
        vb::raise(vb::exc_ValueError(), "ERROR: the dev and test fractions must be 0 or more, got " +
                                            py::repr(rd).cast<std::string>() + " and " +
                                            py::repr(rt).cast<std::string>());
    const long long n = static_cast<long long>(py::len(F));
    const long long devsize = static_cast<long long>(dev_fraction * static_cast<double>(n));
    const long long testsize = static_cast<long long>(test_fraction * static_cast<double>(n));
    if (testsize + devsize > n) fail_assert();
    // A test fraction that truncates to 0 rows gives an empty test block at the end, as
    // a dev fraction of 0 gives an empty dev block.
    const long long s = n - testsize;
    py::object range = builtin("range");
    py::object test = range(s, n);
    py::object dev = range(s - devsize, s);
    py::object train = range(0, s - devsize);
    py::dict D;
    D[key("TRAINSET_X_KEY")] = rows_of(F, train);
    D[key("TRAINSET_Y_KEY")] = rows_of(F, train);
    D[key("DEVSET_X_KEY")] = rows_of(F, dev);
    D[key("DEVSET_Y_KEY")] = rows_of(F, dev);
    D[key("TESTSET_X_KEY")] = rows_of(F, test);
    D[key("TESTSET_Y_KEY")] = rows_of(F, test);
    if (vb::truth(verbose))
        py::print(py::str("INFO: Partitions: |train| = {}, |dev| = {}, |test| = {} samples.")
                      .format(s - devsize, devsize, testsize));
    D[key("TRAINSET_SIMID")] = train;
    D[key("DEVSET_SIMID")] = dev;
    D[key("TESTSET_SIMID")] = test;
    return D;
}

// ---------------------------------------------------------------- filtering and ordering

py::object filter_alerts(py::object alerts, py::object constraints, py::object verbose) {
    if (constraints.is_none()) return mod("deepcopy")(alerts);
    py::list kept;
    py::list pairs = builtin("list")(constraints.attr("items")());
    for (py::handle alert : alerts) {
        bool all = true;
        for (py::handle pair : pairs) {  // every pair is evaluated, also after one failed
            py::object field = pair[py::int_(0)], sub = pair[py::int_(1)];
            if (!vb::contains(alert[field], sub)) all = false;
        }
        if (all) kept.append(alert);
    }
    if (vb::truth(verbose)) {
        py::print(py::str("INFO: Filtered alerts using constraints={}\n --> got {} out of {}")
                      .format(constraints, py::len(kept), py::len(alerts)));
        py::object counter = mod("collections").attr("Counter");
        for (py::handle pair : pairs) {
            py::object field = pair[py::int_(0)];
            py::list values;
            for (py::handle alert : kept) values.append(alert[field]);
            py::list shown;
            for (py::handle entry : counter(values).attr("most_common")(1000)) shown.append(entry[py::int_(0)]);
            py::print(py::str("INFO: --> after filtering the field {} has unique values {}. Check if that is ok.")
                          .format(field, py::str(", ").attr("join")(shown)));
        }
    }
    return kept;
}

// Seconds since the epoch of a v1 time text.  A time without a zone is UTC (the default
// pattern ends in a literal Z); a pattern with %z honours the offset.
py::object v1_seconds(py::object alert) {
    py::object args = mod("args");
    py::object dt_mod = mod("datetime");
    py::object stamp =
        dt_mod.attr("datetime").attr("strptime")(alert[args.attr("timefield")], args.attr("timeparsestr"));
    if (stamp.attr("tzinfo").is_none())
        stamp = stamp.attr("replace")(py::arg("tzinfo") = dt_mod.attr("timezone").attr("utc"));
    return stamp.attr("timestamp")();
}

// Many exports write numbers as text ("1700000600"): such a time is ordered by the number
// it reads as, as the grid reads it, never compared as text (nor with the numbers of other
// alerts, which fails).  A number is returned as it is.
py::object epoch_key(py::object alert) {
    py::object t = alert[mod("args").attr("timefield")][py::str("epoch_time")];
    return PyUnicode_Check(t.ptr()) ? vb::float_of(t) : t;
}

// ---------------------------------------------------------------- safe unpickling

const char* const kPlainTypes[] = {"dict",  "list",      "tuple", "set",   "frozenset", "str",
                                   "bytes", "bytearray", "int",   "float", "complex",   "bool"};

py::object plain_find_class(py::object, py::object module, py::object name) {
    if (vb::is_text(module, "builtins") || vb::is_text(module, "__builtin__"))
        for (const char* t : kPlainTypes)
            if (vb::is_text(name, t)) return builtin(t);
    vb::raise(vb::import_attr("pickle", "UnpicklingError"),
              "ERROR: alert files may hold plain data only; refused the global " + py::str(module).cast<std::string>() +
                  "." + py::str(name).cast<std::string>());
}

py::object read_alert_file(py::object args, py::object fn) {
    if (vb::truth(fn.attr("endswith")(".pkl"))) {
        if (!vb::truth(args.attr("allowpickle")))
            vb::raise(vb::exc_ValueError(), "ERROR: refusing to unpickle " + vb::message_text(fn) +
                                                ": pickle files can run code when loaded; give --allowPickle to read "
                                                "them as plain data");
        py::object buffer = vb::import_attr("io", "BytesIO")(vb::read_binary_file(fn));
        return mod("_PlainDataUnpickler")(buffer).attr("load")();
    }
    if (vb::truth(fn.attr("endswith")(".json"))) return vb::json_loads(vb::read_binary_file(fn), fn);
    vb::raise(vb::exc_ValueError(), "ERROR: donno how to handle this file type: " + vb::message_text(fn));
}

// ---------------------------------------------------------------- command line

// The input formats that -v takes, all four (its help text names the first three).
constexpr const char* kFormatsEpilog =
    "Input formats (-v): v1 = REST-API (the time field is a text read with -tpstr), v2 = dbdump, v3 = "
    "dbdump-simplified, v4 = as v2 and v3 (the time field holds \"epoch_time\"). The *_info datasets of the "
    "output hold pickled bytes: an array (windows x positions) of the id of the alert behind each position, or "
    "the padding marker -1 in the ids' type (the text '-1' when the ids are texts), read with "
    "pickle.loads(f['trainset_info'][()].tobytes()) from files you trust.";

py::object make_parser() {
    py::object parser =
        mod("argparse")
            .attr("ArgumentParser")(py::arg("description") = "Extract windowed features from Tavrin json file list.",
                                    py::arg("epilog") = kFormatsEpilog);
    py::object add = parser.attr("add_argument");
    add("-i", "--inFile", py::arg("dest") = "infof", py::arg("required") = true, py::arg("metavar") = "<fof>",
        py::arg("default") = py::none(), py::arg("help") = "list of json files (file of files)");
    add("-o", "--outFile", py::arg("dest") = "outfn", py::arg("required") = true, py::arg("metavar") = "<outfn>",
        py::arg("help") = "h5 file with preprocessed features, sequenced by time");
    add("-t", "--timeRes", py::arg("dest") = "timeres", py::arg("required") = true, py::arg("metavar") = "<float>",
        py::arg("help") =
            "Time resolution in seconds: the step of the time grid the alerts are laid on (steps "
            "without an alert hold the padding code). A step holds one alert: alerts that fall "
            "on a step another alert already holds are left out, with a warning naming them.");
    add("-tpstr", "--tpstr", py::arg("dest") = "timeparsestr", py::arg("required") = false,
        py::arg("metavar") = "<str>", py::arg("default") = "%Y-%m-%dT%H:%M:%SZ",
        py::arg("help") = "Time parsing string.");
    add("-tfield", "--tfield", py::arg("dest") = "timefield", py::arg("required") = false, py::arg("metavar") = "<str>",
        py::arg("default") = "lastReceiveTime", py::arg("help") = "Key within alert carrying timestamp");
    add("-r", "--ratioDevTest", py::arg("dest") = "rdevtest", py::arg("required") = false,
        py::arg("metavar") = "<float,float>", py::arg("default") = "0.1,0.1",
        py::arg("help") = "comma-separated: fractions of data to be used for dev and test, e.g., \"0.2,0.2\"");
    add("-C", "--C", py::arg("dest") = "constraints", py::arg("required") = false, py::arg("metavar") = "<str,str,...>",
        py::arg("default") = py::none(),
        py::arg("help") =
            "Comma-separated list of fieldname:substring pairs, e.g., \"datacenter:fra02\"to be used to "
            "filter alerts. Multiple fields are AND-connected.");
    add("-win", "--win", py::arg("dest") = "winlen", py::arg("required") = true, py::arg("metavar") = "<int>",
        py::arg("help") = "Window length.");
    add("-owin", "--owin", py::arg("dest") = "outwinlen", py::arg("required") = false, py::arg("metavar") = "<int>",
        py::arg("default") = py::none(), py::arg("help") = "Output window length, if different from -win");
    add("-dropz", "--dropz", py::arg("dest") = "dropzeros", py::arg("required") = false,
        py::arg("action") = "store_true", py::arg("help") = "Drop windows with all-zeros vectors.");
    add("-v", "--v", py::arg("dest") = "format_version", py::arg("required") = true,
        py::arg("metavar") = "<v1|v2|v3|v4>",
        py::arg("help") = "Input data format: 'v1'=REST-API, 'v2'=dbdump, 'v3'=dbdump-simplified, 'v4'=as v2 and v3");
    add("-LD", "--loadDicts", py::arg("dest") = "readdicts", py::arg("required") = false, py::arg("metavar") = "<fn>",
        py::arg("default") = py::none(), py::arg("help") = "Will attempt to read dictionaries from <fn> file (json).");
    add("-s", "--silent", py::arg("dest") = "silent", py::arg("required") = false, py::arg("action") = "store_true",
        py::arg("default") = false,
        py::arg("help") =
            "Fewer progress lines: the lines of what was read (per file and in total), of the -C "
            "filter, of the partition sizes and 'INFO: Saving...' still print; errors go to standard "
            "error either way.");
    add("-allowpkl", "--allowPickle", py::arg("dest") = "allowpickle", py::arg("required") = false,
        py::arg("action") = "store_true", py::arg("default") = false,
        py::arg("help") =
            "Read .pkl alert files, as plain data only (dictionaries, lists, texts, numbers); "
            "without it they are refused, since loading a pickle can run code.");
    return parser;
}

py::object percent(const char* fmt, py::tuple values) { return py::str(fmt).attr("__mod__")(values); }

std::string text(py::handle v) { return py::str(v).cast<std::string>(); }

// ---------------------------------------------------------------- failures of a run
//
// A mistake on the command line ends the run through the parser's usage error (status
// 2) before anything is read.  A problem with an input or output file, or input that
// gives nothing to write, ends it with one line on standard error naming the file and
// the problem (status 1).  The two output files are written beside their paths and put
// in place together once both are whole (whole_files.hpp): a failed or stopped run leaves
// the files of an earlier run as they were, and never a partial file.

struct RunError {
    std::string message;
};
[[noreturn]] void run_error(std::string message) { throw RunError{std::move(message)}; }

// The problem an exception reports, for a one-line message: a file error's own reason,
// a missing key named, any other error by its class and text ("ERROR: " prefixes of
// this module's own texts dropped).
std::string problem_of(const py::error_already_set& e) {
    py::object value = e.value();
    if (e.matches(PyExc_OSError)) {
        py::object reason = vb::getattr(value, "strerror", py::none());
        if (!reason.is_none()) return text(reason);
    }
    if (e.matches(PyExc_KeyError)) {
        py::tuple a = value.attr("args");
        return "no field " + (a.size() == 1 ? py::repr(a[0]).cast<std::string>() : text(value));
    }
    std::string t = text(value);
    if (t.rfind("ERROR: ", 0) == 0) t = t.substr(7);
    return vb::class_name(value) + (t.empty() ? "" : ": " + t);
}

// Our own refusals name their file already: their text is the message.
std::string own_or(const py::error_already_set& e, const std::string& otherwise) {
    if (e.matches(PyExc_ValueError)) {
        const std::string t = text(e.value());
        if (t.rfind("ERROR: ", 0) == 0) return t;
    }
    return otherwise;
}

// ---------------------------------------------------------------- command-line checks

[[noreturn]] void usage_error(py::handle parser, const std::string& message) {
    parser.attr("error")(message);
    vb::raise(vb::exc_RuntimeError(), "the argument parser returned from its error");
}

// The option values that the run converts, converted and checked at once, so that a
// mistake ends the run before any file is read.
void check_arguments(py::handle parser, py::handle args) {
    auto number = [&](const char* dest, const char* option, bool integer) -> py::object {
        py::object v = args.attr(dest);
        try {
            return integer ? vb::int_of(v) : vb::float_of(v);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            usage_error(parser, std::string("argument ") + option + ": expected " +
                                    (integer ? "an integer" : "a number") + ", got " + py::repr(v).cast<std::string>());
        }
    };
    const double timeres = vb::to_real(number("timeres", "-t/--timeRes", false));
    if (!(timeres > 0.0) || !std::isfinite(timeres))
        usage_error(parser, "argument -t/--timeRes: the time resolution must be a number of seconds above 0, got " +
                                text(args.attr("timeres")));
    py::object winlen = number("winlen", "-win/--win", true);
    if (vb::lt(winlen, 1))
        usage_error(parser, "argument -win/--win: the window length must be at least 1, got " + text(winlen));
    if (!args.attr("outwinlen").is_none()) {
        py::object owinlen = number("outwinlen", "-owin/--owin", true);
        if (vb::lt(owinlen, winlen))
            usage_error(parser, "argument -owin/--owin: the output window length (" + text(owinlen) +
                                    ") must not be less than the window length -win (" + text(winlen) + ")");
    }
    py::object version = args.attr("format_version");
    if (!vb::is_text(version, "v1") && !vb::is_text(version, "v2") && !vb::is_text(version, "v3") &&
        !vb::is_text(version, "v4"))
        usage_error(parser, "argument -v/--v: unknown input format " + py::repr(version).cast<std::string>() +
                                " (choose from v1, v2, v3, v4)");
    py::list parts = args.attr("rdevtest").attr("split")(",");
    const std::string r_text = "argument -r/--ratioDevTest: ";
    if (parts.size() != 2)
        usage_error(parser, r_text + "expected two comma-separated fractions (dev,test), got " +
                                py::repr(args.attr("rdevtest")).cast<std::string>());
    double total = 0.0;
    for (py::handle part : parts) {
        double f = 0.0;
        try {
            f = vb::to_real(vb::float_of(part));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            usage_error(parser, r_text + "expected two comma-separated fractions (dev,test), got " +
                                    py::repr(args.attr("rdevtest")).cast<std::string>());
        }
        if (!(f >= 0.0 && f <= 1.0))
            usage_error(parser, r_text + "each fraction must lie between 0 and 1, got " + text(args.attr("rdevtest")));
        total += f;
    }
    if (total > 1.0)
        usage_error(parser,
                    r_text + "the dev and test fractions add up to more than 1: " + text(args.attr("rdevtest")));
    if (!args.attr("constraints").is_none()) {
        for (py::handle token : args.attr("constraints").attr("split")(",")) {
            py::list pair = token.attr("strip")().attr("split")(":");
            if (pair.size() != 2 || !vb::truth(pair[0].attr("strip")()) || !vb::truth(pair[1].attr("strip")()))
                usage_error(parser, "argument -C/--C: expected comma-separated fieldname:substring pairs, got " +
                                        py::repr(token).cast<std::string>());
        }
    }
}

// An output path that cannot be written is refused before the run does any work.
void check_output(py::handle path, const char* what) {
    py::object os_path = vb::import("os.path");
    if (vb::truth(os_path.attr("isdir")(path)))
        run_error(std::string("ERROR: ") + what + " " + text(path) + ": is a directory");
    py::object folder = vb::missing_folder_of(path);
    if (folder)
        run_error(std::string("ERROR: ") + what + " " + text(path) + ": its folder " + text(folder) +
                  " does not exist");
    if (auto refusal = vb::write_refusal(path)) {
        run_error(std::string("ERROR: ") + what + " " + text(path) + ": " +
                  (refusal->folder ? "no file can be created in its folder " : "the file ") + text(refusal->place) +
                  (refusal->folder ? "" : " may not be replaced") + " (" + text(refusal->reason) + ")");
    }
}

// An output that would replace one of the run's inputs (the list file, an alert file or
// the dictionaries file to load) is refused before anything is written.
void check_not_input(py::handle path, const char* what, py::handle args, py::handle fof) {
    auto refuse_if_same = [&](py::handle input, const std::string& kind) {
        if (vb::same_file(input, path))
            run_error(std::string("ERROR: ") + what + " " + text(path) + " is the " + kind + " " + text(input) +
                      ": name another file for the output");
    };
    refuse_if_same(args.attr("infof"), "file list");
    for (py::handle fn : fof) refuse_if_same(fn, "alert file");
    if (!args.attr("readdicts").is_none()) refuse_if_same(args.attr("readdicts"), "dictionaries file");
}

// Every alert of a file must be a record whose time field the format's ordering key,
// and the bucketing after it, can read: checked file by file, so that the message can
// name the file and the alert.
void check_alerts(py::handle items, py::handle fn, py::handle args, bool v1) {
    py::object key = mod(v1 ? "_v1_key" : "_epoch_key");
    py::object field = args.attr("timefield");
    py::object mapping = vb::import_attr("collections.abc", "Mapping");
    std::size_t i = 0;
    for (py::handle alert : items) {
        const std::string where = "ERROR: alert file " + text(fn) + ": alert " + std::to_string(i);
        if (!py::isinstance(alert, mapping))
            run_error(where + " is not a record (a mapping) but " + vb::class_name(alert));
        if (!vb::contains(alert, field))
            run_error(where + " has no time field " + py::repr(field).cast<std::string>() + " (see -tfield)");
        bool usable = true;
        try {
            // Seconds on the time grid: a NaN or an infinite time has no bucket.  Formats v2 to
            // v4 take a number, or a text that reads as one; a truth value or None is no time.
            if (v1) {
                usable = std::isfinite(vb::to_real(key(alert)));
            } else {
                py::object t = alert[field][py::str("epoch_time")];
                const bool number = (PyLong_Check(t.ptr()) && !PyBool_Check(t.ptr())) || PyFloat_Check(t.ptr()) ||
                                    PyUnicode_Check(t.ptr());
                usable = number && std::isfinite(vb::to_real(key(alert)));
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            usable = false;
        }
        if (!usable) {
            const std::string expected =
                v1 ? "a time text in the layout " + py::repr(args.attr("timeparsestr")).cast<std::string>()
                   : std::string("a mapping with a finite numeric \"epoch_time\"");
            run_error(where + ": its time field " + py::repr(field).cast<std::string>() + " holds " +
                      py::repr(alert[field]).cast<std::string>() + ", not " + expected + " as format " +
                      text(args.attr("format_version")) + " needs (see -v)");
        }
        ++i;
    }
}

// The two output files being written: removed unless both were put in place.
struct Outputs {
    std::optional<vb::ReplacingFile> dicts, features;
};

// The file each alert of the run came from: the files in the order read, with the number
// of alerts each gave, so that a message about the k-th alert read can name its file.
struct Origins {
    std::vector<std::pair<std::string, std::size_t>> files;
    std::string of(std::size_t k) const {
        for (const auto& [fn, count] : files) {
            if (k < count) return "alert file " + fn + ": alert " + std::to_string(k);
            k -= count;
        }
        return "alert " + std::to_string(k);
    }
};

// The constraints of -C search a substring in a text field of every alert: the first alert
// without such a field, or whose value there is not text, named with its file; empty when
// every alert has them.
std::string untestable_alert(py::handle alerts, py::handle constraints, const Origins& origins) {
    py::list pairs = builtin("list")(constraints.attr("items")());
    std::size_t k = 0;
    for (py::handle alert : alerts) {
        for (py::handle pair : pairs) {
            py::object field = pair[py::int_(0)];
            const std::string named = py::repr(field).cast<std::string>();
            if (!vb::contains(alert, field))
                return "ERROR: " + origins.of(k) + " has no field " + named + " to filter on (see -C)";
            py::object value = alert[field];
            if (!PyUnicode_Check(value.ptr()))
                return "ERROR: " + origins.of(k) + ": its field " + named + " holds " +
                       py::repr(value).cast<std::string>() + ", not a text that -C can search for " +
                       py::repr(pair[py::int_(1)]).cast<std::string>();
        }
        ++k;
    }
    return "";
}

// The grid holds one alert a step: the alerts that fell on a step another alert holds are in
// no window.  They are named on standard error (whatever -s says), so that none is lost
// without a word.
void warn_left_out(py::handle origin, py::handle M, py::handle alert_ids, py::handle timeres) {
    py::object np = mod("np");
    const std::size_t n = py::len(alert_ids);
    py::object o = np.attr("asarray")(origin);
    py::object held = np.attr("zeros")(n, py::arg("dtype") = "bool");
    held.attr("__setitem__")(o[o.attr("__ne__")(M)], true);
    py::object left = np.attr("flatnonzero")(np.attr("logical_not")(held));
    const std::size_t count = py::len(left);
    if (count == 0) return;
    constexpr std::size_t kShown = 20;
    std::string ids;
    for (std::size_t i = 0; i < count && i < kShown; ++i) ids += (i ? ", " : "") + text(alert_ids[left[py::int_(i)]]);
    if (count > kShown) ids += " and " + std::to_string(count - kShown) + " more";
    py::print("WARNING: " + std::to_string(count) + " of " + std::to_string(n) +
                  " alerts are in no window: each falls on a step of the " + text(timeres) +
                  " s time grid that another alert holds (a step holds one alert; a smaller -t keeps them "
                  "apart): " +
                  (count == 1 ? "id " : "ids ") + ids,
              py::arg("file") = vb::import("sys").attr("stderr"));
}

// The alerts' identifiers followed by the padding marker, as one array to index: numpy's
// array of them, in their common type, when every identifier is a scalar (a text, a
// number); an array of objects otherwise, since numpy would spread an identifier that is a
// list over several places (every later position then naming the wrong alert) or refuse
// lists of unequal length.
py::object ids_with_marker(py::handle alert_ids, py::handle M) {
    py::object np = mod("np");
    bool scalars = true;
    for (py::handle id : alert_ids)
        if (!(id.is_none() || PyUnicode_Check(id.ptr()) || PyBytes_Check(id.ptr()) || PyLong_Check(id.ptr()) ||
              PyFloat_Check(id.ptr())))
            scalars = false;
    if (scalars) return np.attr("append")(alert_ids, M);
    const std::size_t n = py::len(alert_ids);
    py::object out = np.attr("empty")(n + 1, py::arg("dtype") = "object");
    std::size_t i = 0;
    for (py::handle id : alert_ids) out.attr("__setitem__")(i++, id);
    out.attr("__setitem__")(n, M);
    return out;
}

void run(py::object argv, Outputs& outputs) {
    py::object np = mod("np");
    // Steps 1 to 3: the command line.
    py::object parser = make_parser();
    py::object args = parser.attr("parse_args")(argv);
    check_arguments(parser, args);
    set_state("args", args);
    const bool verbose = !vb::truth(args.attr("silent"));
    set_state("verbose", py::bool_(verbose));
    py::object timeres = vb::float_of(args.attr("timeres"));
    py::object winlen = vb::int_of(args.attr("winlen"));
    set_state("timeres", timeres);
    set_state("winlen", winlen);
    py::object owinlen = winlen;
    if (!args.attr("outwinlen").is_none()) {
        owinlen = vb::int_of(args.attr("outwinlen"));
        if (vb::ne(owinlen, winlen))
            py::print(percent("INFO: Setting the output window length to %d", py::make_tuple(owinlen)));
    }
    set_state("owinlen", owinlen);

    // The outputs, refused at once when they cannot be written.
    check_output(args.attr("outfn"), "output file");
    if (args.attr("readdicts").is_none())
        check_output(py::object(args.attr("outfn")) + py::str(".dicts.json"), "dictionaries file");

    // Step 4: the list file, one alert file path a line, taken as written.
    py::object listed;
    try {
        py::object list_file = vb::open_for_reading(args.attr("infof"), "r");
        try {
            listed = list_file.attr("read")();
        } catch (...) {
            list_file.attr("close")();
            throw;
        }
        list_file.attr("close")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        run_error("ERROR: file list " + text(args.attr("infof")) + ": " + problem_of(e));
    }
    py::object fof = listed.attr("splitlines")();
    set_state("fof", fof);
    check_not_input(args.attr("outfn"), "output file", args, fof);
    if (args.attr("readdicts").is_none())
        check_not_input(py::object(args.attr("outfn")) + py::str(".dicts.json"), "dictionaries file", args, fof);
    if (verbose) py::print(percent("INFO: Got %d input files to read from.", py::make_tuple(py::len(fof))));

    // Steps 5 to 8: the alert files.
    py::list alerts;
    set_state("alerts", alerts);
    py::object load_dicts = args.attr("readdicts");
    py::object outfn = args.attr("outfn");
    py::object dicts_ofn = outfn + py::str(".dicts.json");
    set_state("load_dicts", load_dicts);
    set_state("alerts_ofn", outfn);
    set_state("dicts_ofn", dicts_ofn);
    if (!load_dicts.is_none() && !vb::truth(mod("os").attr("path").attr("exists")(load_dicts)))
        run_error(percent("ERROR: loading dicts requested but file %s does not exist.", py::make_tuple(load_dicts))
                      .cast<std::string>());
    py::object version = args.attr("format_version");
    const bool v1 = vb::is_text(version, "v1");
    Origins origins;
    for (py::handle fn_h : fof) {
        py::object fn = py::reinterpret_borrow<py::object>(fn_h);
        py::object items;
        try {
            items = read_alert_file(args, fn);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            run_error(own_or(e, "ERROR: alert file " + text(fn) + ": " + problem_of(e)));
        }
        if (!py::isinstance<py::list>(items))
            run_error("ERROR: " + vb::message_text(fn) + " does not hold a list of alert records");
        check_alerts(items, fn, args, v1);
        origins.files.emplace_back(text(fn), py::len(items));
        py::print(py::str("INFO: Read {} alerts from {}").format(py::len(items), fn));
        alerts.attr("extend")(items);
    }
    py::print(percent("INFO: Total alerts: %d", py::make_tuple(py::len(alerts))));
    if (py::len(alerts) == 0)
        run_error("ERROR: no alerts to export: the files listed in " + text(args.attr("infof")) + " hold none");

    // Step 9: field constraints.
    py::object constraints = py::none();
    if (!args.attr("constraints").is_none()) {
        py::dict pairs;
        for (py::handle token : args.attr("constraints").attr("split")(",")) {
            std::vector<py::object> parts = vb::unpack(token.attr("strip")().attr("split")(":"), 2);
            pairs[parts[0].attr("strip")()] = parts[1].attr("strip")();
        }
        constraints = pairs;
        py::print(percent("INFO: User-supplied constraints: %s", py::make_tuple(constraints)));
        py::print("INFO: Now filtering alerts...");
        const std::size_t read = py::len(alerts);
        py::object filtered;
        try {
            filtered = mod("filter_alerts")(alerts, constraints);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            const std::string at = untestable_alert(alerts, constraints, origins);
            run_error(!at.empty() ? at
                                  : "ERROR: cannot filter the alerts with -C " + text(args.attr("constraints")) + ": " +
                                        problem_of(e));
        }
        if (py::len(filtered) == 0)
            run_error("ERROR: no alert matches the constraints " + text(constraints) + " (" + std::to_string(read) +
                      " alerts read): nothing to export");
        alerts = filtered;
        set_state("alerts", alerts);
    }
    set_state("constraints", constraints);

    // Step 10: time order, by the key of the input format.
    if (verbose) py::print("INFO: Sorting alerts by timestamp...");
    py::object sort_key;
    if (v1)
        sort_key = mod("_v1_key");
    else if (vb::is_text(version, "v2") || vb::is_text(version, "v3") || vb::is_text(version, "v4"))
        sort_key = mod("_epoch_key");
    else
        vb::raise(vb::exc_ValueError(), "ERROR: unknown input format...");
    alerts = builtin("sorted")(alerts, py::arg("key") = sort_key);
    set_state("alerts", alerts);

    // Step 11: dev and test fractions.
    std::vector<py::object> fractions = vb::unpack(args.attr("rdevtest").attr("split")(","), 2);
    py::object rd = vb::float_of(fractions[0]), rt = vb::float_of(fractions[1]);
    set_state("rd", rd);
    set_state("rt", rt);
    if (verbose) py::print(py::str("INFO: Ratio dev={:f} / test={:f}").format(rd, rt));

    // Steps 12 and 13: encoding.
    if (verbose) py::print("INFO: Encoding features...");
    py::object fe = mod("appAdapterTavrinFeatures")(py::arg("feature_version") = version, py::arg("verbose") = verbose);
    set_state("fe", fe);
    if (!load_dicts.is_none()) {
        try {
            fe.attr("load")(load_dicts);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            run_error("ERROR: dictionaries file " + text(load_dicts) + ": " + problem_of(e));
        }
    } else {
        // Fitted here; written (below) once the windows are known to fit the grid, so that
        // a refused window leaves no file behind.
        fe.attr("fit")(py::arg("alerts") = alerts);
    }
    std::vector<py::object> encoded = vb::unpack(fe.attr("encode")(py::arg("alerts") = alerts), 3);
    py::object alert_feavecs = encoded[0], alert_ids = encoded[1], descr = encoded[2];
    set_state("alert_feavecs", alert_feavecs);
    set_state("alert_ids", alert_ids);
    set_state("alert_encoding_descr", descr);
    if (py::len(alert_feavecs) != py::len(alerts)) fail_assert();

    // Step 14: the alerts' times.  Format v1 keeps its times as text: its seconds are
    // those its ordering key parsed.
    py::list timestamps;
    py::object field = args.attr("timefield");
    for (py::handle alert : alerts) {
        if (v1)
            timestamps.append(v1_seconds(py::reinterpret_borrow<py::object>(alert)));
        else
            timestamps.append(vb::float_of(alert[field][py::str("epoch_time")]));
    }
    set_state("alert_timestamps", timestamps);

    // Step 15: the padding code and the description counting it.
    py::list zero_pad_code, new_descr;
    for (py::handle pair : descr) {
        zero_pad_code.append(pair[py::int_(1)]);
        new_descr.append(py::make_tuple(pair[py::int_(0)], py::object(pair[py::int_(1)]) + py::int_(1)));
    }
    set_state("zero_pad_code", zero_pad_code);
    set_state("new_alert_encoding_descr", new_descr);

    // Step 16: the equidistant time grid.
    py::object ts_cls = mod("timeStampedToTimeEquidistant");
    py::object ts2te = ts_cls(
        py::arg("time_resolution") = timeres, py::arg("padding_object") = zero_pad_code,
        py::arg("bucket_assignment_func") = ts_cls.attr("_min_distance_bucket_assignment_function"),
        py::arg("reconciliation_func") = ts_cls.attr("_default_reconciliation_function"), py::arg("verbose") = verbose);
    set_state("ts2te", ts2te);
    std::vector<py::object> grid;
    try {
        grid = vb::unpack(
            ts2te.attr("transform")(py::arg("events") = alert_feavecs, py::arg("timestamp_list") = timestamps,
                                    py::arg("drop_n_consecutive_paddings") = py::int_(2) * winlen),
            3);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        run_error("ERROR: time grid of -t " + text(args.attr("timeres")) + " s for the " +
                  std::to_string(py::len(alerts)) + " alerts of " + text(args.attr("infof")) + ": " + text(e.value()));
    }
    py::object feavecs = grid[0], feavecs_origidx = grid[2];
    warn_left_out(feavecs_origidx, mod("timeEquidistantToWindowed").attr("PADDING_INDEX_MARKER"), alert_ids,
                  args.attr("timeres"));
    set_state("feavecs", feavecs);
    set_state("feavecs_timestamps", grid[1]);
    set_state("feavecs_origidx", feavecs_origidx);

    // Step 17: windows.
    if (verbose) py::print("INFO: Windowing features...");
    py::object win_cls = mod("timeEquidistantToWindowed");
    py::object te2win =
        win_cls(py::arg("wlen") = winlen, py::arg("padding_mode") = win_cls.attr("PADDING_MODE_TAILPADDING"),
                py::arg("verbose") = verbose);
    set_state("te2win", te2win);
    // A window longer than the grid would be mostly padding in every window (and the
    // file grows with windows x window length): refused, as is one the windows cannot hold.
    const std::size_t buckets = py::len(feavecs_origidx);
    const std::string grid_text = std::to_string(buckets) + " bucket" + (buckets == 1 ? "" : "s") + " of " +
                                  text(args.attr("timeres")) + " s for the " + std::to_string(py::len(alerts)) +
                                  " alerts of " + text(args.attr("infof"));
    if (vb::gt(winlen, py::int_(buckets)))
        run_error("ERROR: window length -win " + text(winlen) + " is longer than the time grid (" + grid_text +
                  "): choose -win of at most " + std::to_string(buckets) + ", or a smaller -t");
    py::object winfeavecs;
    try {
        winfeavecs = te2win.attr("fit")(feavecs, py::arg("zeroobj") = zero_pad_code,
                                        py::arg("dropz") = py::bool_(vb::truth(args.attr("dropzeros"))));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        run_error("ERROR: window length -win " + text(winlen) + " over the time grid (" + grid_text +
                  "): " + text(e.value()));
    }
    if (load_dicts.is_none()) {
        try {
            outputs.dicts.emplace(dicts_ofn);
            fe.attr("save")(outputs.dicts->path());
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            run_error("ERROR: cannot write the dictionaries file " + text(dicts_ofn) + ": " + problem_of(e));
        }
    }
    if (py::len(winfeavecs) == 0)
        run_error("ERROR: the alerts give no windows to export (" + std::to_string(py::len(alerts)) +
                  " alerts, window length " + text(winlen) + (vb::truth(args.attr("dropzeros")) ? ", -dropz" : "") +
                  ")");
    py::object indexes = te2win.attr("getOriginalIndexes")();
    set_state("winfeavecs", winfeavecs);
    set_state("winfeavecs_indexes", indexes);

    // Step 18: every window position traced back to its bucket's alert and identifier.
    py::object M = win_cls.attr("PADDING_INDEX_MARKER");
    py::object where = np.attr("where"), append = np.attr("append");
    py::object aux = where(indexes.attr("__eq__")(M), py::len(feavecs_origidx), indexes);
    py::object orig_idx = append(feavecs_origidx, M)[aux];
    py::object aux2 = where(orig_idx.attr("__eq__")(M), py::len(alert_ids), orig_idx);
    py::object orig_ids = ids_with_marker(alert_ids, M)[aux2];
    set_state("aux", aux);
    set_state("winfeavecs_orig_idx", orig_idx);
    set_state("aux2", aux2);
    set_state("winfeavecs_orig_ids", orig_ids);

    // Steps 19 and 20: partitions, the description and the identifiers of each.
    if (verbose) py::print("INFO: Partitioning...");
    py::object D = mod("partition_features")(winfeavecs, rd, rt);
    set_state("D", D);
    D[key("TRAINSET_DESCR_KEY")] = new_descr;
    D[key("TRAINSET_UNQID")] = orig_ids[builtin("list")(D[key("TRAINSET_SIMID")])];
    for (const char* part : {"DEVSET", "METASET", "TESTSET"}) {
        py::object simid = key((std::string(part) + "_SIMID").c_str());
        if (vb::contains(D, simid))
            D[key((std::string(part) + "_UNQID").c_str())] = orig_ids[builtin("list")(D[simid])];
    }

    // Step 21: the feature file.
    py::object file;
    try {
        outputs.features.emplace(outfn);
        file = mod("h5").attr("File")(outputs.features->path(), "w");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        run_error("ERROR: cannot write the feature file " + text(outfn) + ": " + problem_of(e));
    }
    try {
        py::print("INFO: Saving...");
        for (auto item : py::reinterpret_borrow<py::dict>(D)) {
            py::str name = py::str(item.first);
            py::object value = py::reinterpret_borrow<py::object>(item.second);
            if (vb::contains(name, py::str("descr"))) {
                file.attr("create_dataset")(name, py::arg("data") = mod("json").attr("dumps")(value));
            } else if (vb::contains(name, py::str("info"))) {
                py::object bytes = mod("pickle").attr("dumps")(value);
                file.attr("create_dataset")(
                    name, py::arg("data") = np.attr("frombuffer")(bytes, py::arg("dtype") = np.attr("uint8")));
            } else if (!value.is_none() && py::len(value) > 0) {
                file.attr("create_dataset")(name, py::arg("data") = value);
            }
        }
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    // Both files whole: the dictionaries go in place first, then the feature file that
    // they belong to.
    try {
        if (outputs.dicts) outputs.dicts->commit();
        outputs.features->commit();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        run_error("ERROR: cannot write the feature file " + text(outfn) + ": " + problem_of(e));
    }

    // Step 22.
    if (verbose) {
        py::object names = py::str(",").attr("join")(builtin("list")(D));
        py::print(py::str("INFO: New data saved in {} (keys={})").format(outfn, names));
    }
}

py::object main(py::object argv) {
    try {
        Outputs outputs;  // what it has not put in place is removed on the way out
        run(argv, outputs);
    } catch (RunError& e) {
        // sys.stderr as it is now: tests and notebooks redirect it between runs.
        py::print(e.message, py::arg("file") = vb::import("sys").attr("stderr"));
        vb::raise_with(builtin("SystemExit"), py::int_(1));
    }
    return py::none();
}

}  // namespace
}  // namespace velmora::alert_window_export

PYBIND11_MODULE(alert_window_export, m) {
    using namespace velmora::alert_window_export;
    this_module.set(m);
    m.doc() =
        "Alert files turned into windowed feature arrays (train, dev and test) in one HDF5 file.\n\n"
        "Command line: velmora-alert-window-export -h";
    m.attr("collections") = vb::import("collections");
    m.attr("np") = vb::import("numpy");
    m.attr("h5") = vb::import("h5py");
    m.attr("json") = vb::import("json");
    m.attr("argparse") = vb::import("argparse");
    m.attr("os") = vb::import("os");
    vb::import("os.path");
    m.attr("datetime") = vb::import("datetime");
    m.attr("deepcopy") = vb::import_attr("copy", "deepcopy");
    m.attr("pickle") = vb::import("pickle");
    const char* adapters = "velmora.deps.sesko.ml.causal_modeling.algorithms.csd_input_adapters";
    m.attr("timeEquidistantToWindowed") = vb::import_from(adapters, "timeEquidistantToWindowed");
    m.attr("timeStampedToTimeEquidistant") = vb::import_from(adapters, "timeStampedToTimeEquidistant");
    m.attr("appAdapterTavrinFeatures") = vb::import_from(
        "velmora.deps.sesko.ml.causal_modeling.examples.public_cloud_IA_pipeline.app_adapter_tavrin_features",
        "appAdapterTavrinFeatures");
    for (const auto& [name, value] : kKeys) m.attr(name) = py::str(value);

    vb::def(m, "partition_features", {vb::arg("F"), vb::arg("rd"), vb::arg("rt"), vb::arg("verbose", true)},
            &partition_features,
            "Cuts the windows F (rows in time order) into train, dev and test blocks laid end to\n"
            "end: the last int(rt * n) rows test, the int(rd * n) rows before them dev, the rest\n"
            "train.  Returns the X and Y arrays (independent copies) and the row ranges of each.");
    vb::def(m, "filter_alerts", {vb::arg("alerts"), vb::arg("constraints"), vb::arg("verbose", true)}, &filter_alerts,
            "The alerts whose every constraint field contains its substring (a deep copy of all\n"
            "alerts when constraints is None), with a report of the values kept.");
    vb::def(m, "_v1_key", {vb::arg("alert")}, &v1_seconds,
            "Ordering key of format v1: seconds since the epoch of the time text (UTC unless the\n"
            "pattern reads an offset).");
    vb::def(m, "_epoch_key", {vb::arg("alert")}, &epoch_key,
            "Ordering key of formats v2 to v4: the time field's \"epoch_time\" (a text as the number\n"
            "it reads as).");
    vb::ClassBuilder(m, "_PlainDataUnpickler", {vb::import_attr("pickle", "Unpickler")})
        .doc("An unpickler that builds plain data only and refuses every other global.")
        .method("find_class", {vb::arg("module"), vb::arg("name")}, &plain_find_class)
        .finish();
    vb::def(m, "main", {vb::arg("argv", py::none())}, &main,
            "Runs the export on the command line `argv` (sys.argv[1:] when None).");
}
