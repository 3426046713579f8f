// velmora.deps.sesko.ml.causal_modeling.examples.public_cloud_IA_pipeline.app_adapter_tavrin_features:
// alert records encoded as vectors of category codes (appAdapterTavrinFeatures).
//
// The components are the alert fields that hold text, in name order, except the
// identifier field "id" and fields whose name contains "time" (timestamps are not
// categories).  fit learns, per component, the values seen, in order of first
// appearance; a value encodes as 1 + its position there, and anything else (a value not
// seen, a missing field, a value that is not text) as 0.  A component of c values seen
// thus has c + 1 codes, its count in the description; the count itself is free for the
// caller's padding code.  The dictionaries are saved and loaded as JSON.
#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bind/json_text.hpp"
#include "bind/reading.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::app_adapter_tavrin_features {
// Turns alert dictionaries into rows of integer codes, with one list of known text values per
// field. An encoder starts without dictionaries; fit builds them from alerts or load reads them
// from a file, and both fill the same pair of attributes, fields_ (the component order) and
// values_ (field to list of values). save and encode read that pair and raise RuntimeError while
// fields_ is None. A code is a position in a stored list, so reordering a list or the fields
// changes the meaning of vectors already encoded.
vb::ModuleRef this_module;

namespace {

// The two tests treat case differently: "id" is matched exactly, so "ID" is a component, while
// "time" is searched anywhere in a lowercased copy, so "StartTime" and "runtime" are both left
// out.
bool is_component(const std::string& name) {
    if (name == "id") return false;
    std::string lower = name;
    // tolower is undefined for negative arguments other than EOF, and bytes of a non-ASCII name
    // can be negative as plain char, hence the cast.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("time") == std::string::npos;
}

// None in fields_ marks an encoder without dictionaries; an empty list means instead a fit that
// met no text field, which save and encode accept.
py::object init(py::object self, py::object feature_version, py::object verbose) {
    self.attr("feature_version") = feature_version;
    self.attr("verbose") = verbose;
    self.attr("fields_") = py::none();
    self.attr("values_") = py::none();
    return py::none();
}

// Passes over alerts once, so an iterator works but is used up afterwards. The attributes are set
// only after the whole pass, so an alert that is no dictionary leaves earlier dictionaries in
// place; a successful fit replaces them and does not add to them.
py::object fit(py::object self, py::object alerts) {
    py::list fields;
    py::dict values;  // field -> list of values seen, in order of first appearance
    std::unordered_map<std::string, std::unordered_map<std::string, bool>> seen;
    for (py::handle alert : alerts) {
        if (!py::isinstance<py::dict>(alert)) vb::raise(vb::exc_TypeError(), "every alert must be a dictionary");
        for (auto item : py::reinterpret_borrow<py::dict>(alert)) {
            if (!py::isinstance<py::str>(item.first) || !py::isinstance<py::str>(item.second)) continue;
            const std::string name = item.first.cast<std::string>();
            if (!is_component(name)) continue;
            // The list is created at the first text value, so a field that never holds text gets
            // no component.
            if (!values.contains(item.first)) values[item.first] = py::list();
            // emplace reports true only for a value new to this field, which keeps duplicates out:
            // low, high, low gives [low, high].
            if (seen[name].emplace(item.second.cast<std::string>(), true).second)
                values[item.first].cast<py::list>().append(item.second);
        }
    }
    // Sorting makes the component order independent of the order in which alerts mention their
    // fields.
    py::list names = py::list(values.attr("keys")());
    names.attr("sort")();
    for (py::handle n : names) fields.append(n);
    py::dict ordered;
    for (py::handle n : fields) ordered[n] = values[n];
    self.attr("fields_") = fields;
    self.attr("values_") = ordered;
    if (vb::truth(self.attr("verbose")))
        py::print(py::str("INFO: Encoding {} alert fields: {}").format(py::len(fields), fields));
    return self;
}

py::object save(py::object self, py::object path) {
    if (self.attr("fields_").is_none()) vb::raise(vb::exc_RuntimeError(), "nothing to save: fit or load first");
    py::dict doc;
    doc["feature_version"] = self.attr("feature_version");
    doc["fields"] = self.attr("fields_");
    doc["values"] = self.attr("values_");
    // The text is built before write_text_file is called, so a feature_version that JSON cannot
    // express raises before any writing starts.
    vb::write_text_file(path, vb::import_attr("json", "dumps")(doc));
    return py::none();
}

// Both attributes are assigned after the last check, so a refused file leaves the encoder as it
// was. The feature_version in the file is neither compared nor restored.
py::object load(py::object self, py::object path) {
    py::object doc = vb::read_json_file(path);
    // The checks below rely on bad not returning: the code after each one uses the entries it has
    // just tested.
    auto bad = [&] {
        vb::raise(vb::exc_ValueError(),
                  "not a dictionaries file of the alert encoder: " + vb::message_text(path));
    };
    if (!py::isinstance<py::dict>(doc) || !doc.contains("fields") || !doc.contains("values")) bad();
    py::object fields = doc["fields"], values = doc["values"];
    if (!py::isinstance<py::list>(fields) || !py::isinstance<py::dict>(values)) bad();
    // Rebuilding from fields drops entries of values that no component names. The component order
    // is the file's own; it is not sorted again.
    py::dict ordered;
    for (py::handle f : fields) {
        if (!py::isinstance<py::str>(f) || !values.contains(f) || !py::isinstance<py::list>(values[f])) bad();
        for (py::handle v : values[f])
            if (!py::isinstance<py::str>(v)) bad();
        ordered[f] = values[f];
    }
    self.attr("fields_") = fields;
    self.attr("values_") = ordered;
    return self;
}

py::object encode(py::object self, py::object alerts) {
    py::object fields = self.attr("fields_");
    if (fields.is_none()) vb::raise(vb::exc_RuntimeError(), "the encoder has no dictionaries: fit or load first");
    py::dict values = self.attr("values_");
    std::vector<py::object> names;
    std::vector<std::unordered_map<std::string, long long>> codes;
    py::list descr;
    for (py::handle f : fields) {
        names.push_back(py::reinterpret_borrow<py::object>(f));
        std::unordered_map<std::string, long long> table;
        long long code = 1;
        // With [low, high], low gets 1, high gets 2 and code ends at 3, the count put in the
        // description. A value repeated in a loaded list keeps its first code, since emplace does
        // not overwrite.
        for (py::handle v : values[f]) table.emplace(v.cast<std::string>(), code++);
        codes.push_back(std::move(table));
        descr.append(py::make_tuple(f, code));  // code = values seen + 1 (the 0 of "other")
    }
    const std::size_t width = names.size();
    std::vector<std::int64_t> out;
    py::list ids;
    long long position = 0;
    for (py::handle alert : alerts) {
        if (!py::isinstance<py::dict>(alert)) vb::raise(vb::exc_TypeError(), "every alert must be a dictionary");
        py::dict a = py::reinterpret_borrow<py::dict>(alert);
        // Exactly one code is pushed per component, whatever the alert holds, so component c of
        // alert i lands at i * width + c. Skipping a push would shift all later rows.
        for (std::size_t c = 0; c < width; ++c) {
            long long code = 0;
            if (a.contains(names[c])) {
                py::object v = a[names[c]];
                if (py::isinstance<py::str>(v)) {
                    auto hit = codes[c].find(v.cast<std::string>());
                    if (hit != codes[c].end()) code = hit->second;
                }
            }
            out.push_back(code);
        }
        // An "id" of any type is kept, even None; only an absent key falls back to the row number,
        // so a third alert without one gets 2.
        ids.append(a.contains("id") ? py::object(a["id"]) : vb::host_int(position));
        ++position;
    }
    // After the loop, position is the number of alerts and so the row count.
    py::object vectors = vb::to_int64s(out.data(), static_cast<std::size_t>(position), static_cast<long long>(width));
    return py::make_tuple(vectors, ids, descr);
}

}  // namespace
}  // namespace velmora::app_adapter_tavrin_features

// The name given to the macro must equal the module's import name, because Python looks for an
// init function derived from it.
PYBIND11_MODULE(app_adapter_tavrin_features, m) {
    using namespace velmora::app_adapter_tavrin_features;
    this_module.set(m);
    m.doc() = "Alert records encoded as vectors of category codes.";
    vb::ClassBuilder(m, "appAdapterTavrinFeatures")
        .doc(
            "Encodes alert records (dictionaries) as vectors of category codes, one component per\n"
            "text field (except \"id\" and fields named after times); code 0 is any value not\n"
            "seen by fit.  encode returns (vectors, ids, description): ids are the alerts' \"id\"\n"
            "values (their position when missing), the description one (field, count) pair per\n"
            "component, count being the number of codes.")
        .init({vb::arg("feature_version"), vb::arg("verbose", false)}, &init)
        .method("fit", {vb::arg("alerts")}, &fit, "Learns the values of every component; returns the encoder.")
        .method("save", {vb::arg("path")}, &save, "Writes the dictionaries to a JSON file.")
        .method("load", {vb::arg("path")}, &load, "Reads dictionaries written by save; returns the encoder.")
        .method("encode", {vb::arg("alerts")}, &encode, "(vectors, ids, description) of the alerts.")
        .finish();
}
