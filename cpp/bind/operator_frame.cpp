/*
 * Builds JSON Schema fragments as Python dicts and lists, and makes operators from them. Small
 * pieces are nested into larger schemas, which combined_schemas gathers as named properties. The
 * module has to hold that result as _combined_schemas, and bind_pavo has to have run, before
 * make_operator, which reads both from the module. The schema helpers share no state: each call
 * returns a new dict or list.
 */
#include "bind/operator_frame.hpp"

#include "bind/values.hpp"

namespace velmora::bind {

namespace {
const char* const kPackageIndex = "https://pypi.org/project/velmora";
const char* const kDocs = "https://velmora.readthedocs.io/en/latest/modules/";
}  // namespace

py::dict any_value() {
    py::dict d;
    d["pavoType"] = "Any";
    return d;
}

py::dict typed(const char* type) {
    py::dict d;
    d["type"] = type;
    return d;
}

py::dict none_only() {
    py::list nothing;
    nothing.append(py::none());
    py::dict d;
    d["enum"] = nothing;
    return d;
}

// The schema is nested, not copied, so a later change to the caller's dict shows in the result.
// For example, or_none(typed("number")) gives {"anyOf": [{"type": "number"}, {"enum": [None]}]}.
py::dict or_none(py::dict schema) {
    py::list alternatives;
    alternatives.append(schema);
    alternatives.append(none_only());
    py::dict d;
    d["anyOf"] = alternatives;
    return d;
}

py::dict described(const std::string& description, py::dict shape, py::object default_value) {
    py::dict d;
    d["description"] = description;
    // A "description" key in shape would replace the text set above, while a "default" key in it
    // gives way to default_value below.
    for (auto item : shape) d[item.first] = item.second;
    d["default"] = default_value;
    return d;
}

py::list array_alternatives() {
    py::dict flat;
    flat["type"] = "array";
    flat["items"] = any_value();
    py::dict inner;
    inner["type"] = "array";
    inner["items"] = any_value();
    py::dict nested;
    nested["type"] = "array";
    nested["items"] = inner;
    py::list out;
    out.append(flat);
    out.append(nested);
    return out;
}

py::dict data_schema() {
    py::dict d;
    d["anyOf"] = array_alternatives();
    return d;
}

py::dict input_schema(std::initializer_list<const char*> required, py::dict properties) {
    py::list req;
    for (const char* r : required) req.append(r);
    py::dict d;
    d["type"] = "object";
    d["required"] = req;
    d["additionalProperties"] = py::bool_(false);
    d["properties"] = properties;
    return d;
}

py::dict output_any_schema() {
    py::dict d;
    d["description"] = "Features; the outer array is over samples.";
    d["anyOf"] = array_alternatives();
    return d;
}

py::dict hyperparams_schema(py::list required, py::list relevant, py::dict properties) {
    py::dict first;
    first["description"] =
        "This first object lists all constructor arguments with their types, but omits constraints for "
        "conditional hyperparameters.";
    first["type"] = "object";
    first["additionalProperties"] = py::bool_(false);
    first["required"] = required;
    first["relevantToOptimizer"] = relevant;
    first["properties"] = properties;
    py::list all;
    all.append(first);
    py::dict d;
    d["allOf"] = all;
    return d;
}

py::dict combined_schemas(const std::string& operator_module, int breaks, const char* import_from,
                          std::initializer_list<const char*> op_tags,
                          std::initializer_list<std::pair<const char*, py::object>> properties) {
    py::dict d;
    d["$schema"] = "http://json-schema.org/draft-04/schema#";
    // breaks must not be negative: the cast to size_t would make it a huge length. With 2, one
    // blank line parts the sentence from the link target.
    d["description"] = "Operator from `velmora`_." + std::string(static_cast<std::size_t>(breaks), '\n') +
                       ".. _`velmora`: " + kPackageIndex;
    d["documentation_url"] = std::string(kDocs) + operator_module + ".html";
    d["import_from"] = import_from;
    d["type"] = "object";
    py::list op;
    for (const char* t : op_tags) op.append(t);
    py::dict tags;
    tags["pre"] = py::list();
    tags["op"] = op;
    tags["post"] = py::list();
    d["tags"] = tags;
    py::dict props;
    for (const auto& p : properties) props[p.first] = p.second;
    d["properties"] = props;
    return d;
}

void star_import(py::module_ m, const char* dotted) {
    py::module_ source = py::module_::import(dotted);
    if (bind::hasattr(source, "__all__")) {
        // Listed names are bound even with a leading underscore; one that the source lacks raises
        // AttributeError.
        for (py::handle name : source.attr("__all__")) m.attr(name) = source.attr(name);
        return;
    }
    // rfind from position 0 can match only there, so "_x" is skipped and "a_b" is bound.
    for (auto item : py::dict(source.attr("__dict__")))
        if (py::str(item.first).cast<std::string>().rfind('_', 0) != 0) m.attr(item.first) = item.second;
}

void bind_pavo(py::module_ m) {
    // Importing a submodule also sets it as an attribute of its package, which is how
    // make_operator reaches operators and docstrings through pavo alone.
    py::module_::import("pavo.docstrings");
    py::module_::import("pavo.operators");
    m.attr("pavo") = py::module_::import("pavo");
}

void make_operator(py::module_ m, py::handle made_from, const char* name) {
    py::object pavo = m.attr("pavo");
    py::object op = pavo.attr("operators").attr("make_operator")(made_from, m.attr("_combined_schemas"));
    // Bound before the docstrings are set, so the name stays in the module even if set_docstrings
    // raises.
    m.attr(name) = op;
    pavo.attr("docstrings").attr("set_docstrings")(op);
}

}  // namespace velmora::bind
