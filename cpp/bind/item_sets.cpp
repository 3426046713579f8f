/*
 * Builds the Python classes that wrap an item set mined by the engine and stops one kind of
 * wrapper from taking the other kind's statistics. Defining a class first imports its figures
 * class into the module; each construction then copies the items, checks the class of the
 * statistics and only after that wraps them. The check works from one table that ties an engine
 * statistics class to the figures class reading it. The wrapper holds on to the engine object
 * because its id and text are still asked of it later.
 */
#include "bind/item_sets.hpp"

#include <string>

#include "bind/choices.hpp"
#include "bind/engine_objects.hpp"
#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace {

// The two kinds of item sets: their statistics' engine class, their wrappers.
struct StatisticsKind {
    // Compared with the class name of the object given; `figures` below is the key by which a
    // caller says which kind it reads, and the other two fields only word the error.
    const char* statistics;
    const char* item_set;
    const char* pattern;
    const char* figures;
};
constexpr StatisticsKind kKinds[] = {
    {"DiscriminatoryItemSetStatistics", "a discriminatory item set", "ContrastPattern", "ContrastPatternFigures"},
    {"FrequentItemSetStatistics", "a frequent item set", "RecurringPattern", "RecurringPatternFigures"},
};

// Whether the class of `value` is the engine class `name` (its own, or a Java class of
// that simple name seen through the bridge).
bool of_class(py::handle value, const std::string& name) {
    const std::string own = py::str(py::type::of(value).attr("__name__")).cast<std::string>();
    // The dot in front of the name makes the match cover a whole last segment:
    // "a.b.FrequentItemSetStatistics" (29 characters, name 25) is compared from index 3, while
    // "NonFrequentItemSetStatistics" does not match. The size test comes first so that the
    // unsigned subtraction cannot wrap.
    return own == name || (own.size() > name.size() && own.compare(own.size() - name.size() - 1, std::string::npos,
                                                                    "." + name) == 0);
}

}  // namespace

void refuse_other_statistics(py::handle statistics, const std::string& who, const std::string& figures) {
    for (const StatisticsKind& given : kKinds) {
        // Passes over the row that `figures` itself reads, so only the other kind's statistics get
        // further. When `figures` is in no row, the inner loop finds no partner and nothing is
        // raised.
        if (figures == given.figures || !of_class(statistics, given.statistics)) continue;
        for (const StatisticsKind& taken : kKinds)
            if (figures == taken.figures)
                raise(exc_TypeError(), who + ": the statistics are " + given.statistics + ", those of " +
                                           given.item_set + " (read by " + given.pattern + " and " + given.figures +
                                           "); " + who + " takes " + taken.statistics + ", those of " +
                                           taken.item_set);
    }
}

void define_item_set_class(py::module_ m, const ItemSetClass& spec) {
    ModuleRef mod;
    mod.set(m);
    // The figures module is looked up beside this one: "a.b.ContrastPattern" gives the package
    // "a.b".
    const std::string package = mod.name().substr(0, mod.name().rfind('.'));
    const std::string engine_attr = std::string("_") + spec.engine_arg, figures = spec.figures;
    m.attr(spec.figures) = import_from((package + "." + figures).c_str(), spec.figures);
    const std::string statistics_doc = figures + ": the statistics of this item set";
    ClassBuilder(m, spec.name)
        .doc(spec.doc)
        .init({arg(spec.engine_arg)},
              [engine_attr, figures, mod](py::object self, py::object j) -> py::object {
                  py::object d = self.attr("__dict__");
                  d[engine_attr.c_str()] = j;
                  py::list items;
                  // The items are drained here once; the `item_set` property hands out this same
                  // list each time, so a caller who changes it changes what later reads see.
                  py::object it = iter_of(j.attr("itemSet")());
                  py::object item;
                  while (next_item(it, item)) items.append(item);
                  d["_item_set"] = items;
                  py::object statistics = j.attr("statistics")();
                  // Must come before the wrapping below: a refusal then leaves the constructor
                  // before `_statistics` is set.
                  refuse_other_statistics(statistics, class_name(self), figures);
                  d["_statistics"] = mod.get(figures.c_str())(statistics);
                  return py::none();
              })
        .property(
            "statistics", [](py::object self) -> py::object { return self.attr("_statistics"); },
            statistics_doc.c_str())
        .property(
            "item_set", [](py::object self) -> py::object { return self.attr("_item_set"); },
            "list: the item set made by the mining algorithm")
        .property(
            "item_set_id",
            [engine_attr](py::object self) -> py::object { return self.attr(engine_attr.c_str()).attr("itemSetID")(); },
            "int: identifier of this item set, unique within its model")
        .method("__str__", {},
                [engine_attr](py::object self) -> py::object {
                    // __str__ has to return a Python str, so whatever the engine's toString gives
                    // is converted.
                    return py::str(self.attr(engine_attr.c_str()).attr("toString")());
                })
        .method("__repr__", {}, [](py::object self) -> py::object { return self.attr("__str__")(); })
        .attr("__reduce_ex__", pickle_refusal("it holds the engine's item set; store its item_set, item_set_id and "
                                              "the figures of its statistics"))
        .attr("__copy__", shallow_copy())
        .finish();
}

}  // namespace velmora::bind
