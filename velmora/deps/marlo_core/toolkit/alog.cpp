// Log channels of the core library.
//
// A channel is a named logger (the standard `logging` logger "velmora.<NAME>") with two
// debug levels finer than DEBUG: debug2 (9) and debug3 (8).  Every level method takes a
// %-style message and its arguments separately, so that the text is only built when a
// record is actually emitted.
#include "bind/toolkit.hpp"

namespace velmora::alog {

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

// Logging passes a record when its level is at or above the logger's threshold. A logger at DEBUG
// (10) therefore drops both of these, and one at 9 lets debug2 through but still drops debug3.
constexpr int kDebug2 = 9;
constexpr int kDebug3 = 8;

// Set at the start of module initialisation. use_channel reaches `_channels` and `Channel` through
// it by name, so both must stay module attributes under those names.
vb::ModuleRef this_module;

// Common path of `log` and the fixed-level methods. It returns None whether or not the record was
// emitted, so a caller cannot tell a dropped message from a logged one.
py::object emit(py::object channel, int level, py::object msg, py::tuple args) {
    py::object logger = channel.attr("_logger");
    // isEnabledFor is cached by logging itself; checking first keeps a disabled
    // record free of any argument handling.
    if (!logger.attr("isEnabledFor")(level).cast<bool>()) return py::none();
    // stacklevel selects the Python caller whose file and line logging stores in the record.
    // Adding or removing a Python frame between that caller and this call shifts the reported
    // place.
    py::dict kw;
    kw["stacklevel"] = 3;
    // The arguments go on unmerged: logging applies msg % args only when the record's text is
    // needed.
    logger.attr("log")(level, msg, *args, **kw);
    return py::none();
}

// The level is a template argument, so each instantiation is a plain function with the signature
// (channel, msg, args) and can be registered by address. level_method<30>, for example, serves
// `warning`.
template <int Level>
py::object level_method(py::object channel, py::object msg, py::tuple args) {
    return emit(std::move(channel), Level, std::move(msg), std::move(args));
}

}  // namespace

}  // namespace velmora::alog

using namespace velmora::alog;

PYBIND11_MODULE(alog, m) {
    this_module.set(m);
    m.doc() = "Named log channels with the extra levels debug2 and debug3.";
    py::object logging = vb::import("logging");
    // The level names are registered with logging for the whole process. Without them a formatter
    // would print "Level 9" and "Level 8" in place of DEBUG2 and DEBUG3.
    logging.attr("addLevelName")(kDebug2, "DEBUG2");
    logging.attr("addLevelName")(kDebug3, "DEBUG3");
    m.attr("DEBUG2") = kDebug2;
    m.attr("DEBUG3") = kDebug3;
    // Maps a name to its Channel and is filled by use_channel. A Channel constructed directly is
    // not entered here.
    m.attr("_channels") = py::dict();

    static const char* const kLevelDocDEBUG3 =
        "Logs a %-style message at level DEBUG3.\n\n"
        "Parameters:\n"
        "    msg (string, required): the message, %-style.\n"
        "    args (any, optional): the values for the message.\n\n"
        "Return:\n"
        "    None.";
    static const char* const kLevelDocDEBUG2 =
        "Logs a %-style message at level DEBUG2.\n\n"
        "Parameters:\n"
        "    msg (string, required): the message, %-style.\n"
        "    args (any, optional): the values for the message.\n\n"
        "Return:\n"
        "    None.";
    static const char* const kLevelDocDEBUG =
        "Logs a %-style message at level DEBUG.\n\n"
        "Parameters:\n"
        "    msg (string, required): the message, %-style.\n"
        "    args (any, optional): the values for the message.\n\n"
        "Return:\n"
        "    None.";
    static const char* const kLevelDocINFO =
        "Logs a %-style message at level INFO.\n\n"
        "Parameters:\n"
        "    msg (string, required): the message, %-style.\n"
        "    args (any, optional): the values for the message.\n\n"
        "Return:\n"
        "    None.";
    static const char* const kLevelDocWARNING =
        "Logs a %-style message at level WARNING.\n\n"
        "Parameters:\n"
        "    msg (string, required): the message, %-style.\n"
        "    args (any, optional): the values for the message.\n\n"
        "Return:\n"
        "    None.";
    static const char* const kLevelDocERROR =
        "Logs a %-style message at level ERROR.\n\n"
        "Parameters:\n"
        "    msg (string, required): the message, %-style.\n"
        "    args (any, optional): the values for the message.\n\n"
        "Return:\n"
        "    None.";
    static const char* const kLevelDocCRITICAL =
        "Logs a %-style message at level CRITICAL.\n\n"
        "Parameters:\n"
        "    msg (string, required): the message, %-style.\n"
        "    args (any, optional): the values for the message.\n\n"
        "Return:\n"
        "    None.";
    // Shared by the seven fixed-level methods; whatever follows `msg` is collected into the tuple
    // that emit spreads out again.
    const vb::Params msg_args = {vb::arg("msg"), vb::star("args")};
    vb::ClassBuilder(m, "Channel")
        .doc("A named log channel; level methods take a %-style message and its arguments.")
        .init({vb::arg("name")},
              [](py::object ch, py::object name) {
                  // Checked before anything is set, so a wrong type fails with this message and
                  // not in the string concatenation below.
                  if (!PyUnicode_Check(name.ptr())) vb::raise(vb::exc_TypeError(), "channel name must be a str");
                  ch.attr("name") = name;
                  py::object std_logging = vb::import("logging");
                  // getLogger returns the same logger for the same name, so two Channels named
                  // "MAIN" both write to "velmora.MAIN". A dot in the name makes a child logger:
                  // "MAIN.IO" sits below "velmora.MAIN".
                  py::object logger = std_logging.attr("getLogger")(py::str("velmora.") + name);
                  // The channel's records go to the handlers the application set up.  With
                  // none, Python's last-resort handler would print every warning and error
                  // record on stderr, also that of an error the caller catches and handles;
                  // a do-nothing handler of the channel's own keeps them off.
                  py::object null_handler = std_logging.attr("NullHandler");
                  // The logger outlives and is shared between Channel objects, so an earlier one
                  // of the same name may already have added its handler. Without this search each
                  // construction would add another.
                  bool has_null = false;
                  for (py::handle h : logger.attr("handlers"))
                      if (py::isinstance(h, null_handler)) has_null = true;
                  // Propagation is left as it is, so the do-nothing handler does not keep records
                  // from handlers on parent loggers.
                  if (!has_null) logger.attr("addHandler")(null_handler());
                  // emit and isEnabledFor both read this attribute, so it must be set before the
                  // channel is used.
                  ch.attr("_logger") = logger;
                  return py::none();
              })
        .method(
            "log", {vb::arg("level"), vb::arg("msg"), vb::star("args")},
            [](py::object ch, py::object level, py::object msg, py::tuple args) {
                // The level has to convert to a C++ int; a level name such as "INFO" fails here,
                // before anything is logged.
                return emit(std::move(ch), level.cast<int>(), std::move(msg), std::move(args));
            },
            "Logs a %-style message at a numeric level.\n\n"
            "Parameters:\n"
            "    level (integer, required): the logging level.\n"
            "    msg (string, required): the message, %-style.\n"
            "    args (any, optional): the values for the message.\n\n"
            "Return:\n"
            "    None.")
        .method("debug3", msg_args, &level_method<kDebug3>, kLevelDocDEBUG3)
        .method("debug2", msg_args, &level_method<kDebug2>, kLevelDocDEBUG2)
        .method("debug", msg_args, &level_method<10>, kLevelDocDEBUG)
        .method("info", msg_args, &level_method<20>, kLevelDocINFO)
        .method("warning", msg_args, &level_method<30>, kLevelDocWARNING)
        .method("error", msg_args, &level_method<40>, kLevelDocERROR)
        .method("critical", msg_args, &level_method<50>, kLevelDocCRITICAL)
        .method(
            "isEnabledFor", {vb::arg("level")},
            [](py::object ch, py::object level) { return ch.attr("_logger").attr("isEnabledFor")(level); },
            "Whether the channel logs messages of a level.\n\n"
            "Parameters:\n"
            "    level (integer, required): the logging level.\n\n"
            "Return:\n"
            "    boolean.")
        .method("__repr__", {}, [](py::object ch) { return py::str("<Channel {}>").format(ch.attr("name")); })
        .finish();

    vb::def(
        m, "use_channel", {vb::arg("name")},
        [](py::object name) {
            // One channel object per name, shared by every module that asks.
            py::dict channels = this_module.get("_channels");
            if (channels.contains(name)) return py::object(channels[name]);
            // The channel is built before it is stored, so a name the constructor rejects leaves
            // no entry behind.
            py::object ch = this_module.get("Channel")(name);
            channels[name] = ch;
            return ch;
        },
        "Returns the log channel of this name (one object per name).");
}
