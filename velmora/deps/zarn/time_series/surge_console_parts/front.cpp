// surge_console (the file front and the result file), main (the command line) and
// _program (the console script's entry).
//
// Reading catches ordinary errors only (an interrupt is not a bad path), and the result
// file is written with numpy scalars and arrays as JSON numbers and lists, so that a
// finished run with integer labels is written, not turned into an error.  The command
// line offers only choices that name members of its enumerations and exits with status 1
// when the result is an error, which it also writes as one line on standard error.  Before
// any work, an output path that is a folder, lies in a missing folder, is the input file
// itself or cannot be created or replaced is refused; an input file that cannot be read is
// answered with a message naming the problem, also written as the result file.  The
// result file is written whole or not at all (whole_files.hpp).
// Rows the run fills are said in a warning, printed by the command line on standard error.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bind/reading.hpp"
#include "bind/whole_files.hpp"
#include "bind/within.hpp"
#include "common.hpp"

using namespace pybind11::literals;

namespace velmora::surge_console {
namespace {

// json's `default`: numpy scalars and arrays as numbers and lists; anything else is
// refused with json's own message.
py::object json_default(py::object value) {
    py::object np = mod("np");
    if (py::isinstance(value, np.attr("generic")) || py::isinstance(value, np.attr("ndarray")))
        return value.attr("tolist")();
    vb::raise(vb::exc_TypeError(), "Object of type " +
                                       py::str(py::type::of(value).attr("__name__")).cast<std::string>() +
                                       " is not JSON serializable");
}

// The records of a long list encoded at once: enough for the encoder's own speed, few
// enough that the text held at a time stays a few MB.
constexpr py::ssize_t kRecordsPerPiece = 8192;

// `value` as json.dump writes it (the same separators and key order), encoded by json's
// one-shot encoder (its C form) and written in a few large pieces: a dict with text keys
// key by key, a long list a block of items at a time, anything else whole.
void write_encoded(py::handle encode, py::handle value, py::handle write) {
    if (PyDict_CheckExact(value.ptr())) {
        bool text_keys = true;
        for (auto item : py::reinterpret_borrow<py::dict>(value))
            text_keys = text_keys && PyUnicode_Check(item.first.ptr());
        if (text_keys) {
            write(py::str("{"));
            bool first = true;
            for (auto item : py::reinterpret_borrow<py::dict>(value)) {
                write(py::str(first ? "" : ", ") + encode(item.first) + py::str(": "));
                write_encoded(encode, item.second, write);
                first = false;
            }
            write(py::str("}"));
            return;
        }
    }
    if (PyList_CheckExact(value.ptr()) && PyList_GET_SIZE(value.ptr()) > kRecordsPerPiece) {
        const py::ssize_t n = PyList_GET_SIZE(value.ptr());
        write(py::str("["));
        for (py::ssize_t lo = 0; lo < n; lo += kRecordsPerPiece) {
            py::object piece = py::reinterpret_steal<py::object>(
                PyList_GetSlice(value.ptr(), lo, std::min(n, lo + kRecordsPerPiece)));
            if (!piece) throw py::error_already_set();
            py::str text = encode(piece);
            // the items of the piece, without its brackets
            write(py::str(lo == 0 ? "" : ", ") + text[py::slice(1, -1, 1)]);
        }
        write(py::str("]"));
        return;
    }
    write(encode(value));
}

// The result file is written whole or not at all: a run stopped while it is written, or a
// result that fails to encode, leaves the file that was there.
void write_json(py::handle result, py::handle name) {
    py::object encoder =
        py::module_::import("json").attr("JSONEncoder")("default"_a = this_module.get("_json_default"));
    py::object encode = encoder.attr("encode");
    vb::write_whole_file(name, "w", nullptr,
                         [&](py::handle file) { write_encoded(encode, result, file.attr("write")); });
}

// A data file larger than MAX_DATA_FILE_BYTES (a compressed one once decompressed): refused
// in words before it is read whole.
struct TooLarge {
    py::object limit;
};

// The whole content of a file, in bytes (a gzip-compressed file decompressed), read only
// from a regular file and only up to MAX_DATA_FILE_BYTES: a pipe or a device is refused
// (vb::open_for_reading), and a file past the limit is refused (TooLarge) having held at
// most that many bytes, so that a small file that inflates to gigabytes is not inflated.
py::object file_bytes(py::handle name, bool compressed) {
    py::object limit = mod("MAX_DATA_FILE_BYTES");
    const long long most = vb::to_index(limit);
    py::object file = vb::open_for_reading(name, "rb");
    py::object raw;
    {
        vb::Within closed(file);  // closed however the read ends, without hiding its error
        if (!compressed) {
            py::object status = py::module_::import("os").attr("fstat")(file.attr("fileno")());
            const long long size = vb::to_index(status.attr("st_size"));
            if (size > most) throw TooLarge{limit};
            raw = file.attr("read")();
        } else {
            py::object stream = py::module_::import("gzip").attr("GzipFile")("fileobj"_a = file, "mode"_a = "rb");
            py::list chunks;
            long long total = 0;
            for (;;) {
                py::bytes chunk = stream.attr("read")(1 << 20);
                const Py_ssize_t n = PyBytes_GET_SIZE(chunk.ptr());
                if (n == 0) break;
                total += n;
                if (total > most) throw TooLarge{limit};
                chunks.append(chunk);
            }
            raw = py::bytes("").attr("join")(chunks);
        }
    }
    if (static_cast<long long>(PyBytes_GET_SIZE(raw.ptr())) > most) throw TooLarge{limit};  // grew while read
    return raw;
}

// The data file as a frame.  A CSV file's bytes (decompressed, for a gzip-compressed one)
// are read once and kept in `raw`, for the check of its lines.
py::object read_input(py::object dataName, bool& refused, py::object& raw) {
    py::object pd = mod("pd");
    refused = false;
    if (py::isinstance(dataName, pd.attr("DataFrame"))) return dataName;
    py::object bytes_io = py::module_::import("io").attr("BytesIO");
    if (vb::truth(dataName.attr("endswith")(".json")))
        return pd.attr("read_json")(bytes_io(file_bytes(dataName, false)));
    const bool csv = vb::truth(dataName.attr("endswith")(".csv"));
    if (!csv && !vb::truth(dataName.attr("endswith")(".csv.gz"))) {
        refused = true;
        return py::none();
    }
    raw = file_bytes(dataName, !csv);
    return pd.attr("read_csv")(bytes_io(raw));
}

py::object os_path() { return py::module_::import("os").attr("path"); }

// The lines of a data file's bytes, as text (line 1 is element 0).
py::list lines_of(py::handle raw) {
    py::object text = raw.attr("decode")("utf-8-sig", "replace");
    return py::module_::import("re").attr("split")("\\r\\n|\\r|\\n", text);
}

// "line 12: '...', line 40: '...' and 3 more": the first lines of `numbers`.
std::string some_lines(const std::vector<long long>& numbers, py::handle lines) {
    constexpr std::size_t kShown = 3;
    std::string out;
    for (std::size_t i = 0; i < std::min(numbers.size(), kShown); ++i) {
        const long long n = numbers[i];
        py::object text = n - 1 < static_cast<long long>(py::len(lines)) ? py::object(lines[py::int_(n - 1)])
                                                                         : py::object(py::str(""));
        out += (i ? ", line " : "line ") + std::to_string(n) + ": " + vb::text_excerpt(text, true);
    }
    if (numbers.size() > kShown) out += " and " + std::to_string(numbers.size() - kShown) + " more";
    return out;
}

// A CSV file's records against the frame the reader made of it: the line each row begins
// on, and the rows with fewer fields than the frame's columns (a cut-off line), which the
// reader fills with missing values.  The records are told apart as the reader does: fields
// split by commas outside double quotes ("" within quotes is one quote), lines ending in
// \n, \r\n or \r, lines empty or of blanks only skipped.
struct CsvLines {
    bool matched = false;  // one record per row of the frame, so rows have line numbers
    std::vector<long long> first_line;
    std::vector<long long> short_lines;
    long long fields = 0;  // the fields of a row
};

CsvLines csv_lines(py::handle raw, py::handle frame) {
    CsvLines out;
    py::object pd = mod("pd");
    py::object index = frame.attr("index");
    // A header one field short makes the reader take the first field of every row as the index.
    out.fields = static_cast<long long>(py::len(frame.attr("columns"))) +
                 (py::isinstance(index, pd.attr("RangeIndex")) ? 0 : vb::to_index(index.attr("nlevels")));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(raw.ptr(), &data, &size) != 0) throw py::error_already_set();
    const char* p = data;
    const char* const end = data + size;
    if (size >= 3 && std::string(p, 3) == "\xEF\xBB\xBF") p += 3;
    long long line = 1, start = 1, fields = 1;
    bool quoted = false, field_start = true, content = false, header = true;
    auto finish = [&] {
        if (content) {
            if (header) {
                header = false;
            } else {
                if (fields < out.fields) out.short_lines.push_back(start);
                out.first_line.push_back(start);
            }
        }
        fields = 1;
        field_start = true;
        content = false;
    };
    // Without quotes and carriage returns (the common file), a line is a record: its fields
    // are its commas plus one.
    if (std::memchr(p, '"', static_cast<std::size_t>(end - p)) == nullptr &&
        std::memchr(p, '\r', static_cast<std::size_t>(end - p)) == nullptr) {
        while (p < end) {
            const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (stop == nullptr) stop = end;
            content = std::find_if(p, stop, [](char c) { return c != ' ' && c != '\t'; }) != stop;
            fields = 1 + std::count(p, stop, ',');
            finish();
            start = ++line;
            p = stop + 1;
        }
        out.matched = static_cast<long long>(out.first_line.size()) == static_cast<long long>(py::len(frame));
        return out;
    }
    for (; p < end; ++p) {
        const char c = *p;
        if (quoted) {
            if (c == '"') {
                if (p + 1 < end && p[1] == '"')
                    ++p;
                else
                    quoted = false;
            } else if (c == '\n' || c == '\r') {
                if (c == '\r' && p + 1 < end && p[1] == '\n') ++p;
                ++line;
            }
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (c == '\r' && p + 1 < end && p[1] == '\n') ++p;
            finish();
            start = ++line;
            continue;
        }
        if (c == ',') {
            ++fields;
            field_start = true;
            content = true;
        } else if (c == '"' && field_start) {
            quoted = true;
            field_start = false;
            content = true;
        } else {
            field_start = false;
            if (c != ' ' && c != '\t') content = true;
        }
    }
    finish();
    out.matched = static_cast<long long>(out.first_line.size()) == static_cast<long long>(py::len(frame));
    return out;
}

// A CSV file's lines that are no reading: a line with fewer fields than a row (a cut-off
// last line would become a reading filled with the value before it), and a line whose time
// stamp is missing or not read by the time format; each named by its number and text.  A
// null object when there is none (or the time column is not in the file: the schema check
// says so).
py::object line_refusal(py::handle dataName, py::handle raw, py::handle frame, py::handle time_column,
                        py::handle time_format) {
    CsvLines scan = csv_lines(raw, frame);
    if (!scan.matched) return py::object();
    if (!scan.short_lines.empty()) {
        const std::size_t k = scan.short_lines.size();
        return py::str(
                   "{} of the data file '{}' {} fewer fields than the {} of a row (a line cut off is no "
                   "reading): {}. Complete or remove {} and try again.")
            .format(k == 1 ? "One line" : std::to_string(k) + " lines", dataName, k == 1 ? "holds" : "hold",
                    scan.fields, some_lines(scan.short_lines, lines_of(raw)), k == 1 ? "it" : "them");
    }
    bool present = false;
    try {
        present = vb::contains(frame.attr("columns"), time_column);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    if (!present) return py::object();
    py::object column = frame[time_column];
    std::vector<std::size_t> at;
    try {
        at = unread_stamps(column, time_format);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::object();  // a format that reads nothing: the run's time check says so
    }
    if (at.empty()) return py::object();
    std::vector<long long> numbers;
    for (std::size_t row : at) numbers.push_back(scan.first_line[row]);
    return unread_stamps_message(
        column, time_column, time_format, at,
        "the data file '" + vb::message_text(dataName) + "', " + some_lines(numbers, lines_of(raw)));
}

// The refusal of a data file that is not UTF-8 (an export saved as Windows-1252 or Latin-1,
// "Temperatur (\xb0C)" written as one byte), naming its first line that UTF-8 cannot read;
// a null object when the file's bytes cannot be read again or all lines are UTF-8.
py::object not_utf8(py::handle dataName, bool compressed) {
    py::object raw;
    try {
        raw = file_bytes(dataName, compressed);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::object();
    } catch (const TooLarge&) {
        return py::object();
    }
    py::list lines = py::module_::import("re").attr("split")(py::bytes("\r\n|\r|\n"), raw);
    for (std::size_t i = 0; i < py::len(lines); ++i) {
        try {
            lines[i].attr("decode")(i == 0 ? "utf-8-sig" : "utf-8");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_UnicodeDecodeError)) throw;
            py::object error = e.value();
            const unsigned byte = vb::to_index(py::bytes(error.attr("object"))[error.attr("start")]);
            char hex[8];
            const char* digits = "0123456789abcdef";
            hex[0] = '0', hex[1] = 'x', hex[2] = digits[(byte >> 4) & 15u], hex[3] = digits[byte & 15u], hex[4] = 0;
            py::object text = lines[i].attr("decode")("utf-8", "replace");
            return py::str("the data file '" + vb::message_text(dataName) + "' is not UTF-8 text, which the runner "
                           "reads: line " + std::to_string(i + 1) + " holds the byte " + hex +
                           ", which UTF-8 does not take (" + vb::text_excerpt(text, true) +
                           "). Save the file as UTF-8 (in a spreadsheet: \"CSV UTF-8\") and try again.");
        }
    }
    return py::object();
}

// Why a data file could not be read, in the user's terms.  Only a value that is no file
// name at all keeps the bare "provide valid data path".
py::object read_failure(py::handle dataName, py::error_already_set& e) {
    if (!py::isinstance<py::str>(dataName)) return py::str("provide valid data path");
    py::object path = os_path();
    auto text = [&](const char* pattern, py::handle detail) { return py::str(pattern).format(dataName, detail); };
    if (!vb::truth(path.attr("exists")(dataName)))
        return text("provide valid data path: the data file '{}' does not exist", py::str(""));
    if (vb::truth(path.attr("isdir")(dataName)))
        return text("provide valid data path: '{}' is a folder, not a data file", py::str(""));
    if (!vb::truth(path.attr("isfile")(dataName)))
        return text("provide valid data path: '{}' is a named pipe or a device, not a data file", py::str(""));
    if (vb::eq(path.attr("getsize")(dataName), py::int_(0))) return text("the data file '{}' is empty", py::str(""));
    if (e.matches(mod("pd").attr("errors").attr("EmptyDataError")))
        return text("the data file '{}' holds no data", py::str(""));
    const char* kind = vb::truth(dataName.attr("endswith")(".json"))  ? "JSON"
                       : vb::truth(dataName.attr("endswith")(".csv")) ? "CSV"
                                                                      : "gzip-compressed CSV";
    if (e.matches(PyExc_UnicodeDecodeError)) {
        py::object shown = not_utf8(dataName, kind[0] == 'g');
        if (shown) return shown;
    }
    py::object detail = py::str("{}: {}").format(py::type::of(e.value()).attr("__name__"), e.value());
    // A line with more fields than a row is named by the reader by its number: its text too.
    py::object line = py::module_::import("re").attr("search")("in line (\\d+), saw", py::str(e.value()));
    if (kind[0] != 'J' && !line.is_none()) {
        try {
            py::list lines = lines_of(file_bytes(dataName, kind[0] == 'g'));
            const long long n = vb::to_index(py::int_(line.attr("group")(1)));
            if (n >= 1 && n <= static_cast<long long>(py::len(lines)))
                detail = py::str("{} (line {}: {})")
                             .format(py::str(detail).attr("strip")(), n, vb::text_excerpt(lines[n - 1], true));
        } catch (py::error_already_set& inner) {
            if (!inner.matches(PyExc_Exception)) throw;
        } catch (const TooLarge&) {}
    }
    return py::str("the data file '{}' could not be read as {}: {}").format(dataName, kind, detail);
}

// An output file that cannot be written is refused before the run, and so is the input
// file itself (which the result would replace).
py::object output_refusal(py::handle dataName, py::handle outputdataName) {
    py::object path = os_path();
    if (vb::truth(path.attr("isdir")(outputdataName)))
        return py::str("the output path '{}' is a folder: name a file for the result").format(outputdataName);
    py::object folder = vb::missing_folder_of(outputdataName);
    if (folder) return py::str("the folder '{}' of the output path '{}' does not exist").format(folder, outputdataName);
    if (py::isinstance<py::str>(dataName) && vb::truth(path.attr("exists")(dataName)) &&
        vb::same_file(dataName, outputdataName))
        return py::str("the output path '{}' is the input file '{}': name another file for the result")
            .format(outputdataName, dataName);
    if (auto refusal = vb::write_refusal(outputdataName)) {
        if (refusal->folder)
            return py::str("the output path '{}' cannot be written: no file can be created in its folder '{}' ({})")
                .format(outputdataName, refusal->place, refusal->reason);
        return py::str("the output path '{}' cannot be written: the file '{}' may not be replaced ({})")
            .format(outputdataName, refusal->place, refusal->reason);
    }
    return py::object();
}

py::object front(py::object dataName, py::object execution_mode, py::object train_test_split_ratio,
                 py::object feature_columns, py::object target_columns, py::object time_column, py::object time_format,
                 py::object algorithm_type, py::object num_estimators, py::object dag_type,
                 py::object total_execution_time, py::object execution_time_per_pipeline, py::object execution_type,
                 py::object lookback_win, py::object observation_window, py::object scoring_method,
                 py::object scoring_threshold, py::object prediction_type, py::object anomaly_estimator,
                 py::object outputdataName, py::object n_jobs) {
    // The result file's name as text: a path object (pathlib.Path) or bytes name the file
    // they hold; anything else is refused before the run.
    if (!py::isinstance<py::str>(outputdataName)) {
        py::object os = vb::import("os");
        if (PyBytes_Check(outputdataName.ptr()) || py::isinstance(outputdataName, os.attr("PathLike")))
            outputdataName = os.attr("fsdecode")(outputdataName);
        else
            return error_dict(py::str("the output path must be text (a str) or a path object, not {}")
                                  .format(py::type::handle_of(outputdataName).attr("__name__")));
    }
    const bool write = py::len(outputdataName) > 0;
    if (write) {
        py::object refusal = output_refusal(dataName, outputdataName);
        if (refusal) return error_dict(refusal);
    }
    // A refused input is answered like a refused run: the error is also the result file.
    auto refuse = [&](py::object text) {
        py::dict out = error_dict(text);
        if (write) write_json(out, outputdataName);
        return out;
    };
    py::object data;
    try {
        bool refused = false;
        py::object raw;
        data = read_input(dataName, refused, raw);
        if (refused) return refuse(py::str("provide a csv or a json file path"));
        if (raw) {
            py::object lines = line_refusal(dataName, raw, data, time_column, time_format);
            if (lines) return refuse(lines);
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return refuse(read_failure(dataName, e));
    } catch (const TooLarge& large) {
        return refuse(py::str("the data file '{}' is too large: over {} bytes{}, more than a run of at most {} data "
                              "points reads. Give fewer rows and try again.")
                          .format(dataName, large.limit,
                                  vb::truth(dataName.attr("endswith")(".gz")) ? " once decompressed" : "",
                                  mod("MAX_DATA_SIZE")));
    }
    try {
        py::object result = mod("surge_console_wrapper")(
            data, "execution_mode"_a = execution_mode, "train_test_split_ratio"_a = train_test_split_ratio,
            "feature_columns"_a = feature_columns, "target_columns"_a = target_columns, "time_column"_a = time_column,
            "time_format"_a = time_format, "algorithm_type"_a = algorithm_type, "num_estimators"_a = num_estimators,
            "dag_type"_a = dag_type, "total_execution_time"_a = total_execution_time,
            "execution_time_per_pipeline"_a = execution_time_per_pipeline, "execution_type"_a = execution_type,
            "lookback_win"_a = lookback_win, "observation_window"_a = observation_window,
            "scoring_method"_a = scoring_method, "scoring_threshold"_a = scoring_threshold,
            "prediction_type"_a = prediction_type, "anomaly_estimator"_a = anomaly_estimator, "n_jobs"_a = n_jobs);
        if (write) write_json(result, outputdataName);
        return result;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        print_traceback(e);
        py::object text = py::str(e.value());
        if (write) write_json(error_dict(text), outputdataName);
        return error_dict(text);
    }
}

py::list names_of(std::initializer_list<const char*> names) {
    py::list out;
    for (const char* n : names) out.append(n);
    return out;
}

// An error's text on one line: its line breaks as blanks.
py::str one_line(py::handle error) { return py::str(" ").attr("join")(py::str(error).attr("splitlines")()); }

constexpr const char* kEpilog =
    "Defaults: -df ./price.csv, -em BATCH, -sp 0.7, -fc sensor_1, -tc sensor_1, -tmc Time, "
    "-tf '%Y-%m-%d %H:%M:%S', -al DEEPAD, -n 4, -dt EXT_ML, -te 240 (seconds of pipeline search), "
    "-et single_node_random_search, -lb auto, -ob 10, -sc CHISQUARE, -st 10, -pt RECENT, -ae ISOLATION_FOREST; "
    "no result file without -output_df. -em chooses the rows that train and the rows that are tested: in BATCH "
    "mode every row does both, and -sp is not used; with -em STREAM the leading rows train and the trailing ones "
    "are tested, -sp giving the test part (a share below 1, or a number of rows: -sp 0.7 tests the last 70%). "
    "-pt chooses the rows that are scored, one record per window of -lb rows, stamped with its last row: RECENT "
    "(the default) scores only the last -ob windows of the tested rows (10 records with -ob 10, however long the "
    "file); SLIDING every window of the tested rows; BATCH every window of the training rows. To score every row "
    "of a file, give -pt SLIDING or -pt BATCH (in BATCH mode both score every window of the file). -lb takes a "
    "number of rows or 'auto', which chooses the lookback window from the data. -te bounds the forecasting "
    "search of -al DEEPAD: no candidate pipeline is started after -te seconds (one started runs to its end). "
    "After the search, up to five of the pipelines found are fitted on every training row and score the rows, "
    "which -te does not bound: on 15,000 hourly rows a whole run took 6 to 19 times -te 5 and 2.5 to 5 times "
    "-te 20. "
    "A given -lb, a smaller -te or -al WINDOWAD shortens a run. Exit status 1 when the "
    "run ends in an error, which is also written as one line on standard error; 130 when interrupted. The "
    "result file is replaced only by a whole new one.";

py::object main_impl() {
    py::object argparse = mod("argparse");
    // The options' own help texts stay as they are; what they leave unsaid (the defaults, how
    // the mode and the split ratio go together, which rows each prediction type scores and
    // what -te bounds) is said once, after the options.
    py::object parser = argparse.attr("ArgumentParser")("epilog"_a = kEpilog);
    // Each setting's option, so that a refusal names the option the setting came from.
    CommandLineNames::Options given_by;
    auto add = [&](const char* s, const char* l, py::dict options) {
        parser.attr("add_argument")(s, l, **options);
        given_by.emplace_back(l + 2, s);  // the parameter is the long option's name
    };
    py::object str_type = py::object(vb::import_attr("builtins", "str")),
               int_type = py::object(vb::import_attr("builtins", "int")),
               float_type = py::object(vb::import_attr("builtins", "float"));
    auto member = [&](const char* e, const char* name) { return mod(e).attr(name); };
    add("-df", "--dataName",
        py::dict("type"_a = str_type, "default"_a = "./price.csv",
                 "help"_a = "Name or full path of time series datafile"));
    add("-output_df", "--outputdataName",
        py::dict("type"_a = str_type, "default"_a = "", "help"_a = "Name or full path of output place"));
    add("-em", "--execution_mode",
        py::dict("action"_a = mod("AnomalyExecutionModeAction"), "choices"_a = names_of({"STREAM", "BATCH"}),
                 "default"_a = member("AnomalyExecutionModeType", "BATCH"),
                 "help"_a = "Run in 'BATCH','STREAM' or '...' mode"));
    add("-sp", "--train_test_split_ratio",
        py::dict("type"_a = float_type, "default"_a = "0.7", "help"_a = "Ratio of train-test split"));
    add("-fc", "--feature_columns",
        py::dict("type"_a = str_type, "nargs"_a = "+", "default"_a = names_of({"sensor_1"}),
                 "help"_a = "List of names of the feature columns"));
    add("-tc", "--target_columns",
        py::dict("type"_a = str_type, "nargs"_a = "+", "default"_a = names_of({"sensor_1"}),
                 "help"_a = "List of names of the target columns"));
    add("-tmc", "--time_column",
        py::dict("type"_a = str_type, "default"_a = "Time",
                 "help"_a = "Name of the time column (required: every run needs a time column of the data)"));
    add("-tf", "--time_format",
        py::dict("type"_a = this_module.get("_time_format_type"), "default"_a = "%Y-%m-%d %H:%M:%S",
                 "help"_a = "Format of the time column; None for integer time stamps (or a format pandas infers)"));
    add("-al", "--algorithm_type",
        py::dict("action"_a = mod("AnomalyAlgoAction"), "choices"_a = names_of({"DEEPAD", "WINDOWAD"}),
                 "default"_a = member("AnomalyAlgorithmType", "DEEPAD"),
                 "help"_a = "Type of algorithm to use among [DEEPAD, WINDOWAD]"));
    add("-n", "--num_estimators",
        py::dict("type"_a = int_type, "default"_a = 4, "help"_a = "Number of models/estimators to use"));
    add("-dt", "--dag_type",
        py::dict("action"_a = mod("DagAction"), "choices"_a = names_of({"EXT_ML", "STATS", "BENCHMARK_ML"}),
                 "default"_a = member("TSPDAGType", "EXT_ML"),
                 "help"_a = "Type of algorithm to use among [EXT_ML, STATS, BENCHMARK_ML]"));
    add("-te", "--total_execution_time",
        py::dict("type"_a = int_type, "default"_a = 240,
                 "help"_a = "Total execution time allowed to explore models/estimators"));
    add("-et", "--execution_type",
        py::dict("type"_a = str_type, "choices"_a = names_of({"single_node_random_search"}),
                 "default"_a = "single_node_random_search",
                 "help"_a = "Execution type to use to explore models/estimators among [single_node_random_search]"));
    add("-lb", "--lookback_win",
        py::dict("type"_a = mod("lookback_win_type"), "default"_a = "auto",
                 "help"_a = "Lookback window or steps of previous indices to consider"));
    add("-ob", "--observation_window",
        py::dict("type"_a = int_type, "default"_a = 10,
                 "help"_a = "Observation window to use during anomaly detection"));
    add("-sc", "--scoring_method",
        py::dict("action"_a = mod("AnomalyScoringAlgoAction"),
                 "choices"_a = names_of(
                     {"CHISQUARE", "IID", "QSCORE", "SLIDING_WINDOW", "ADAPTIVE_SLIDING_WINDOW", "CONTEXTUAL_ANOMALY"}),
                 "default"_a = member("AnomalyScoringAlgorithmType", "CHISQUARE"),
                 "help"_a = "Scoring method to use among [\"CHISQUARE\", \"IID\", \"QSCORE\", \"SLIDING_WINDOW\", "
                            "\"ADAPTIVE_SLIDING_WINDOW\", \"CONTEXTUAL_ANOMALY\",]"));
    add("-st", "--scoring_threshold",
        py::dict("type"_a = float_type, "default"_a = 10, "help"_a = "Threshold to use for scoring anomalies"));
    add("-pt", "--prediction_type",
        py::dict("action"_a = mod("PredTypeAction"), "choices"_a = names_of({"RECENT", "BATCH", "SLIDING"}),
                 "default"_a = member("AnomalyScoringPredictionType", "RECENT"),
                 "help"_a = "Prediction type to use among [\"RECENT\", \"BATCH\", \"SLIDING\"]"));
    add("-ae", "--anomaly_estimator",
        py::dict("action"_a = mod("AnomalyEstimatorAction"),
                 "choices"_a = names_of({"ISOLATION_FOREST", "PROXIMITY_SCORER", "MIN_COV_DET", "ANOMALY_ENSEMBLER"}),
                 "default"_a = member("WindowADAlgorithmType", "ISOLATION_FOREST"),
                 "help"_a = "Anomaly model estimator to perform windowAD, among "
                            "['ISOLATION_FOREST','PROXIMITY_SCORER','MIN_COV_DET','ANOMALY_ENSEMBLER']"));
    py::object args = parser.attr("parse_args")();
    py::dict params = py::module_::import("builtins").attr("vars")(args);
    py::print(py::str("run parameters are: ") + py::str(params));
    py::object sys = mod("sys");
    py::object result;
    // The warnings of rows the run filled are printed as lines of their own on standard
    // error, whatever the process's warning filters; other warnings are shown as they
    // would have been, once the run is over.
    py::object warnings = py::module_::import("warnings");
    py::object recording = warnings.attr("catch_warnings")("record"_a = true);
    py::object caught = recording.attr("__enter__")();
    try {
        warnings.attr("filterwarnings")("always", "message"_a = kFillsWarning);
        const CommandLineNames options(given_by);
        result = mod("surge_console")(**params);
        recording.attr("__exit__")(py::none(), py::none(), py::none());
    } catch (py::error_already_set& e) {
        recording.attr("__exit__")(py::none(), py::none(), py::none());
        // Only writing the error result can fail here.
        if (!e.matches(PyExc_Exception)) throw;
        py::print(
            py::str("error: the result could not be written to '{}': {}").format(params["outputdataName"], e.value()),
            "file"_a = sys.attr("stderr"));
        sys.attr("exit")(1);
        throw;
    }
    for (py::handle w : caught) {
        py::object text = py::str(w.attr("message"));
        if (vb::truth(text.attr("startswith")(kFillsWarning)))
            py::print(py::str("warning: ") + text, "file"_a = sys.attr("stderr"));
        else
            warnings.attr("showwarning")(w.attr("message"), w.attr("category"), w.attr("filename"), w.attr("lineno"),
                                         w.attr("file"), w.attr("line"));
    }
    py::print(py::str("results: {}").format(result));
    // A refused or failed run is a failure of the program: its error is also one line on
    // standard error, which a job that watches only that stream reports.
    const bool failed = py::isinstance<py::dict>(result) && vb::contains(result, py::str("error"));
    if (failed) py::print(py::str("error: ") + one_line(result[py::str("error")]), "file"_a = sys.attr("stderr"));
    py::object cpus = py::module_::import("multiprocessing").attr("cpu_count")();
    py::print(py::str("num cpus: ") + py::str(cpus));
    if (failed) sys.attr("exit")(1);
    return py::none();
}

}  // namespace

void register_front(py::module_& m) {
    py::object types = py::module_::import("velmora.deps.zarn.time_series.utils.types");
    auto member = [&](const char* e, const char* name) { return types.attr(e).attr(name); };
    vb::def(m, "_json_default", {vb::arg("value")}, &json_default,
            "The result file's encoding of numpy scalars and arrays.");
    vb::def(m, "surge_console",
            {vb::arg("dataName"),
             vb::arg("execution_mode", py::object(member("AnomalyExecutionModeType", "STREAM"))),
             vb::arg("train_test_split_ratio", 1),
             vb::arg("feature_columns", py::none()),
             vb::arg("target_columns", py::none()),
             vb::arg("time_column", py::none()),
             vb::arg("time_format", "%Y-%m-%d %H:%M:%S"),
             vb::arg("algorithm_type", py::object(member("AnomalyAlgorithmType", "DEEPAD"))),
             vb::arg("num_estimators", 1),
             vb::arg("dag_type", py::object(member("TSPDAGType", "BENCHMARK_ML"))),
             vb::arg("total_execution_time", 240),
             vb::arg("execution_time_per_pipeline", -1),
             vb::arg("execution_type", "single_node_random_search"),
             vb::arg("lookback_win", py::none()),
             vb::arg("observation_window", 10),
             vb::arg("scoring_method", py::object(member("AnomalyScoringAlgorithmType", "CHISQUARE"))),
             vb::arg("scoring_threshold", 10),
             vb::arg("prediction_type", py::object(member("AnomalyScoringPredictionType", "RECENT"))),
             vb::arg("anomaly_estimator", py::object(member("WindowADAlgorithmType", "ISOLATION_FOREST"))),
             vb::arg("outputdataName", ""),
             vb::arg("n_jobs", 4)},
            &front,
            "Run anomaly detection on a frame or a CSV, JSON or gzip-compressed CSV file; the result\n"
            "dictionary is returned and, with outputdataName, written as one JSON file.");
    vb::def(
        m, "_time_format_type", {vb::arg("text")},
        [](py::object text) -> py::object { return vb::is_text(text, "None") ? py::none() : text; },
        "The time-format option's conversion: the text None stands for no format.");
    vb::def(m, "main", {}, &main_impl,
            "The command line of the anomaly runner; exits with status 1 when the result is an error.");
    vb::def(
        m, "_program", {},
        []() -> py::object {
            py::object now = mod("time").attr("time");
            py::reinterpret_borrow<py::object>(this_module.handle()).attr("start_time") = now();
            mod("main")();
            py::object elapsed = now() - mod("start_time");
            py::print(py::str("\n\n== DONE with TOTAL TIME: %d seconds").attr("__mod__")(elapsed));
            return py::none();
        },
        "The program: main, then the elapsed time.");
}

}  // namespace velmora::surge_console
