/*
 * Checks the extra keywords of a constructor against the names its class accepts and raises for
 * the first unknown one. The accepted names come from the class signature plus those the caller
 * lists, and the same list serves the lookup, the spelling suggestion and the error text.
 */
#include "bind/keywords.hpp"

#include <algorithm>

#include "bind/reading.hpp"
#include "bind/toolkit.hpp"

namespace velmora::bind {

std::string nearest_name(const std::string& given, const std::vector<std::string>& names) {
    py::list candidates;
    for (const auto& n : names) candidates.append(py::str(n));
    // At most one candidate is asked for, and one whose similarity ratio is below 0.6 is not
    // suggested.
    py::list close = import_attr("difflib", "get_close_matches")(py::str(given), candidates, 1, 0.6);
    return close.empty() ? std::string() : message_text(close[0]);
}

void refuse_unknown_keywords(py::handle self, py::handle kwargs, const std::vector<std::string>& passed_on) {
    if (kwargs.is_none() || py::len(kwargs) == 0) return;
    py::object cls = py::reinterpret_borrow<py::object>(py::type::handle_of(self));
    py::object kinds = import_attr("inspect", "Parameter");
    std::vector<std::string> taken;
    py::object parameters = import_attr("inspect", "signature")(cls).attr("parameters");
    for (py::handle name : parameters) {
        py::object kind = parameters[name].attr("kind");
        // The names of *args and **kwargs are no keywords of their own: counting them would let a
        // literal `kwargs=1` through.
        if (kind.is(kinds.attr("VAR_POSITIONAL")) || kind.is(kinds.attr("VAR_KEYWORD"))) continue;
        taken.push_back(message_text(name));
    }
    // Added after the signature's names, which fixes the order in which the message lists them.
    for (const auto& k : passed_on) taken.push_back(k);
    for (py::handle key : kwargs) {
        const std::string name = message_text(key);
        if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
        const std::string near = nearest_name(name, taken);
        std::string list;
        for (const auto& t : taken) list += (list.empty() ? "" : ", ") + t;
        raise(exc_TypeError(), str_of(cls.attr("__name__")).cast<std::string>() + " got the keyword " +
                                   py::repr(key).cast<std::string>() + ", which no parameter takes" +
                                   (near.empty() ? std::string() : " (did you mean '" + near + "'?)") +
                                   "; it takes " + list);
    }
}

}  // namespace velmora::bind
