// velmora.utils.messages.globalization_util: the locale probe behind the message
// catalogue.  GlobalizationUtil.get_language() names the catalogue to load: the
// VELMORA_LOCALE environment variable when set, else the language of the process
// locale, else "en".  A locale without its own catalogue file falls back to English.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

py::object get_language() {
    py::object os = vb::import("os");
    py::object chosen = os.attr("environ").attr("get")("VELMORA_LOCALE");
    if (!chosen.is_none() && py::len(chosen) > 0) return chosen;
    try {
        py::object current = vb::import("locale").attr("getlocale")();
        py::object name = py::reinterpret_borrow<py::tuple>(current)[0];
        if (!name.is_none()) {
            // "de_DE" -> "de"; "C"/"POSIX" carry no language.
            std::string code = name.cast<std::string>();
            code = code.substr(0, code.find('_'));
            if (code.size() >= 2 && code != "C" && code != "POSIX") {
                for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return py::str(code);
            }
        }
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
    }
    return py::str("en");
}

}  // namespace

PYBIND11_MODULE(globalization_util, m) {
    vb::ClassBuilder(m, "GlobalizationUtil")
        .doc("Reports the locale whose message catalogue the package uses.")
        .staticmethod(
            "get_language", {}, []() { return get_language(); },
            "Returns the locale whose message catalogue the package loads.\n\n"
            "Return:\n"
            "    string: the locale, for example \"en\".")
        .finish();
}
