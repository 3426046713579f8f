// velmora.utils.messages.messages: the id-keyed catalogue of every user-facing error and
// warning text.  The catalogue of the current locale is loaded once, at import, into
// MESSAGE_DICT; Messages.get_message turns an id and the values of one raise site into
// the finished text.
#include "bind/toolkit.hpp"

#include <string>

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

vb::ModuleRef this_module;

// "messages_" + locale + ".json"; a locale that is not a string raises the interpreter's
// own TypeError for the concatenation.
py::object file_name_of(py::handle locale) {
    return py::str("messages_") + py::reinterpret_borrow<py::object>(locale) + py::str(".json");
}

// Read and parse a catalogue file from the catalogue package's folder.  Any failure
// here is the caller's to handle.
py::object parse_file(py::handle file_name) {
    py::object os_path = vb::import("os").attr("path");
    py::object package = vb::import("velmora.utils.messages");
    py::object folder = os_path.attr("dirname")(package.attr("__file__"));
    py::object path = os_path.attr("join")(folder, file_name);
    // The catalogue files are UTF-8 whatever the machine's default text encoding is.
    return vb::import("json").attr("loads")(vb::read_text_file(path));
}

// Steps 5-6: every element gives one code -> text mapping (all made before any is
// merged); later codes replace earlier ones.
py::dict extract_entries(py::handle parsed) {
    py::list mappings;
    for (py::handle element : py::reinterpret_borrow<py::iterable>(parsed)) {
        py::object code = py::reinterpret_borrow<py::object>(element)[py::str("code")];
        py::object text = py::reinterpret_borrow<py::object>(element)[py::str("message")];
        py::dict one;
        one[code] = text;
        mappings.append(one);
    }
    py::dict result;
    for (py::handle one : mappings) result.attr("update")(one);
    return result;
}

py::object get_message_dict(py::object locale) {
    py::object file_name = file_name_of(locale);
    // Guarded read: a missing, unreadable or malformed file of the requested locale falls
    // back to English.  Malformed entries in a readable file do not.
    py::object parsed;
    try {
        parsed = parse_file(file_name);
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
    } catch (std::exception&) {}
    if (parsed) return extract_entries(parsed);
    try {
        return extract_entries(parse_file(file_name_of(py::str("en"))));
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
    } catch (std::exception&) {}
    py::str text(
        "An error occurred while trying to load the message json file for the {} locale. Please ensure "
        "that the json file exists and is placed in the appropriate folder");
    vb::raise(vb::exc_Exception(), text.attr("format")(locale).cast<std::string>());
}

bool is_dropped(py::handle value) {
    return value.is_none() || reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())) == PyExc_Exception;
}

py::object replace_args_in_message(py::object message, py::tuple args) {
    if (args.empty()) return message;
    py::list kept;
    for (py::handle v : args)
        if (!is_dropped(v)) kept.append(v);
    py::tuple values(kept);
    if (message.attr("__contains__")(py::str("{0}")).cast<bool>()) return message.attr("format")(*values);
    PyObject* r = PyNumber_Remainder(message.ptr(), values.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object get_message(py::object /*cls*/, py::tuple args, py::object message_id) {
    // MESSAGE_DICT is read from the module at every call.
    py::object text = this_module.get("MESSAGE_DICT").attr("get")(message_id);
    if (!args.empty() && vb::truth(text)) text = replace_args_in_message(text, args);
    return text;
}

}  // namespace

PYBIND11_MODULE(messages, m) {
    this_module.set(m);
    m.attr("json") = vb::import("json");
    m.attr("os") = vb::import("os");
    m.attr("GlobalizationUtil") =
        py::module_::import("velmora.utils.messages.globalization_util").attr("GlobalizationUtil");
    py::module_::import("velmora.utils.messages");
    m.attr("velmora") = py::module_::import("velmora");

    vb::def(
        m, "get_message_dict", {vb::arg("locale")}, [](py::object locale) { return get_message_dict(locale); },
        "Loads the message catalogue of a locale.\n\n"
        "Parameters:\n"
        "    locale (string, required): the locale, as in the file name \"messages_<locale>.json\".\n\n"
        "Return:\n"
        "    dict: message id to message text; the \"en\" catalogue when the locale's cannot be read.\n\n"
        "Raises:\n"
        "    Exception: naming the locale when neither catalogue can be read.");
    m.attr("MESSAGE_DICT") = get_message_dict(m.attr("GlobalizationUtil").attr("get_language")());
    vb::def(
        m, "replace_args_in_message", {vb::arg("message"), vb::star("args")},
        [](py::object message, py::tuple args) { return replace_args_in_message(message, args); },
        "Inserts values into a message text.\n\n"
        "Parameters:\n"
        "    message (string, required): the text; \"{0}\"-style when it holds \"{0}\", else %-style.\n"
        "    args (any, optional): the values to insert; None values are dropped.\n\n"
        "Return:\n"
        "    string: the text with the values inserted.");

    vb::ClassBuilder(m, "Messages")
        .classmethod(
            "get_message", {vb::star("args"), vb::kwonly("message_id")},
            [](py::object cls, py::tuple args, py::object message_id) { return get_message(cls, args, message_id); },
            "Returns the catalogue text of a message id with values inserted.\n\n"
            "Parameters:\n"
            "    args (any, optional): the values to insert; None values are dropped.\n"
            "    message_id (string, required, keyword only): the message id, for example \"VELMORA0084E\".\n\n"
            "Return:\n"
            "    string: the message text.")
        .finish();
}
