#include "bind/releases.hpp"

#include "bind/toolkit.hpp"

#include <string>
#include <unordered_map>

namespace velmora::bind {

bool takes_keyword(py::handle fn, const char* name) {
    try {
        return import_attr("inspect", "signature")(fn).attr("parameters").contains(name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return false;
    }
}

const char* accepted_keyword(const char* dotted, const char* callable, const char* newer, const char* older) {
    // Leaked, as the toolkit's other caches.  Read and written only with the GIL held and
    // no Python call in between: two threads asking at once both find the same answer,
    // and the second insertion is a no-op.
    static auto* chosen = new std::unordered_map<std::string, const char*>();
    const std::string key = std::string(dotted) + "." + callable + "(" + newer + ")";
    auto it = chosen->find(key);
    if (it != chosen->end()) return it->second;
    const char* kw = takes_keyword(import_attr(dotted, callable), newer) ? newer : older;
    chosen->emplace(key, kw);
    return kw;
}

}  // namespace velmora::bind
