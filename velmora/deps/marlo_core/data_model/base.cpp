// Base classes and functionality for all data structures.
//
// `_DataBaseMetaClass` turns a class that derives from `DataBase` and bears a protobuf
// message's name into a record class: the message's fields become slots with read
// accessors, a constructor is generated, the fields are classified by kind, and the
// class and its message class are registered by name.  `DataBase` gives every record
// its conversions to and from protobuf messages, binary buffers, JSON and dictionaries.
#include <cmath>
#include <string>
#include <vector>

#include "bind/toolkit.hpp"
#include "core/marlo/error_codes.hpp"

namespace velmora::base {

namespace py = pybind11;
namespace vb = velmora::bind;
namespace codes = velmora::core::marlo::codes;

namespace {

vb::ModuleRef this_module;
std::string module_name;

// ---------------------------------------------------------------- small helpers

[[noreturn]] void fail(const char* code, py::object exc) {
    this_module.get("error")(py::str(code), exc);
    vb::raise(vb::exc_RuntimeError(), "the error utility returned instead of raising");
}

// getattr(obj, name) with AttributeError reported as an empty object.
py::object lookup_attr(py::handle obj, py::handle name) {
    PyObject* r = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (r == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(r);
}

py::object meta_class() { return this_module.get("_DataBaseMetaClass"); }
py::object database_class() { return this_module.get("DataBase"); }

// A Python function with an exact signature whose body calls `impl` (see the toolkit).
py::object function(const char* name, const std::string& qualname, const char* leading, const vb::Params& params,
                    py::object impl, const char* doc = nullptr) {
    return vb::make_function(name, qualname, module_name, leading, params, std::move(impl), doc);
}

// Whether a field descriptor is repeated: the descriptor's own test where the protobuf
// runtime has it, else its label.
bool is_repeated(py::handle field) {
    py::object r = lookup_attr(field, py::str("is_repeated"));
    if (r) return vb::truth(r);
    return py::object(field.attr("label")).equal(field.attr("LABEL_REPEATED"));
}

// Whether a field descriptor tracks presence (a oneof member, a proto3 `optional`, a
// message or any proto2 singular field): the descriptor's own test where the protobuf
// runtime has it, else membership of a oneof.
bool has_presence(py::handle field) {
    py::object r = lookup_attr(field, py::str("has_presence"));
    if (r) return vb::truth(r);
    py::object oneof = lookup_attr(field, py::str("containing_oneof"));
    return oneof && !oneof.is_none();
}

// ---------------------------------------------------------------- class creation

py::object meta_new(py::object cls, py::object name, py::object bases, py::object attrs_obj) {
    py::dict attrs = py::reinterpret_borrow<py::dict>(attrs_obj);
    py::tuple fields;
    py::dict fields_enum_map, fields_enum_rev;
    py::object f_message = py::tuple(), f_message_rep = py::tuple(), f_enum = py::tuple(), f_enum_rep = py::tuple(),
               f_primitive = py::tuple(), f_primitive_rep = py::tuple(), f_presence = py::tuple();
    py::tuple f_map;
    py::object proto_class = py::none();

    if (!name.equal(py::str("DataBase"))) {
        // The message class: the body's own `_proto_class`, the registry, then the
        // `protobufs` module beside the class's module.
        if (attrs.contains("_proto_class")) proto_class = attrs["_proto_class"];
        if (proto_class.is_none()) proto_class = meta_class().attr("proto_registry").attr("get")(name);
        py::object parent_mod = py::none();
        if (proto_class.is_none()) {
            parent_mod = attrs.attr("get")("__module__");
            this_module.get("log").attr("debug3")("No proto class found in central registry for [%s]. Looking in [%s]",
                                                  name, parent_mod);
        }
        if (proto_class.is_none() && !parent_mod.is_none()) {
            py::tuple parts = parent_mod.attr("rpartition")(".");
            py::object protos_name = py::str(parts[0]) + py::str(".") + py::str("protobufs");
            try {
                py::object protos = this_module.get("importlib").attr("import_module")(protos_name);
                py::object found = lookup_attr(protos, name);
                proto_class = found ? found : py::object(py::none());
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ImportError)) throw;
                this_module.get("log").attr("debug3")("Could not find a protobufs module in [%s]: %s", parent_mod,
                                                      protos_name);
                proto_class = py::none();
            }
        }
        if (proto_class.is_none()) {
            vb::raise(vb::exc_AttributeError(), "Failed to find " + py::str(name).cast<std::string>() +
                                                    " in marlo_core.data_model.protobufs or derived library protobufs");
        }

        py::object descriptor = proto_class.attr("DESCRIPTOR");
        fields = py::tuple(descriptor.attr("fields_by_name").attr("keys")());
        py::object field_list = descriptor.attr("fields");
        py::object enums = this_module.get("enums");
        py::list map_names, repeated, message_all, enum_all, presence;
        for (py::handle field : field_list) {
            py::object fname = field.attr("name");
            py::object message_type = field.attr("message_type");
            if (vb::truth(message_type) && vb::truth(message_type.attr("GetOptions")().attr("map_entry"))) {
                map_names.append(fname);
            }
        }
        for (py::handle field : field_list) {
            py::object enum_type = field.attr("enum_type");
            if (!enum_type.is_none()) fields_enum_map[field.attr("name")] = enums.attr(enum_type.attr("name"));
        }
        for (py::handle field : field_list) {
            py::object enum_type = field.attr("enum_type");
            if (!enum_type.is_none()) {
                fields_enum_rev[field.attr("name")] = enums.attr(py::str(enum_type.attr("name")) + py::str("Rev"));
            }
        }
        for (py::handle field : field_list) {
            if (is_repeated(field)) repeated.append(field.attr("name"));
            if (py::object(field.attr("type")).equal(field.attr("TYPE_MESSAGE")))
                message_all.append(field.attr("name"));
            if (!field.attr("enum_type").is_none()) enum_all.append(field.attr("name"));
            if (has_presence(field)) presence.append(field.attr("name"));
        }
        f_map = py::tuple(map_names);
        py::object frozenset = vb::import("builtins").attr("frozenset");
        py::object set = vb::import("builtins").attr("set");
        py::object primitive_all = set(fields) - set(f_map) - set(message_all) - set(enum_all);
        py::object rep = set(repeated);
        f_message = frozenset(set(message_all) - rep);
        f_message_rep = frozenset(rep & set(message_all));
        f_enum = frozenset(set(enum_all) - rep);
        f_enum_rep = frozenset(set(enum_all) & rep);
        f_primitive = frozenset(primitive_all - rep);
        f_primitive_rep = frozenset(rep & primitive_all);
        // Singular scalars and enums that are read only when set (message fields always are).
        f_presence = frozenset((set(presence) - rep - set(message_all)));
    }

    py::object private_slots = attrs.attr("setdefault")("_private_slots", py::tuple());
    py::list slots;
    for (py::handle f : fields) slots.append(py::str("_") + py::str(f));
    for (py::handle p : private_slots) slots.append(p);
    slots.append(py::str("_backend"));
    attrs["__slots__"] = py::tuple(slots);

    for (py::handle f : fields) attrs[f] = cls.attr("_make_property_getter")(f);

    py::object current_init = attrs.attr("get")("__init__");
    if (current_init.is_none() || current_init.is(database_class().attr("__dict__")["__init__"])) {
        attrs["__init__"] = cls.attr("_make_init")(fields);
    }

    attrs["fields"] = fields;
    attrs["fields_enum_map"] = fields_enum_map;
    attrs["fields_enum_rev"] = fields_enum_rev;
    attrs["_fields_message"] = f_message;
    attrs["_fields_message_repeated"] = f_message_rep;
    attrs["_fields_enum"] = f_enum;
    attrs["_fields_enum_repeated"] = f_enum_rep;
    attrs["_fields_primitive"] = f_primitive;
    attrs["_fields_primitive_repeated"] = f_primitive_rep;
    attrs["_fields_map"] = f_map;
    attrs["_fields_with_presence"] = f_presence;
    attrs["_proto_class"] = proto_class;

    py::object instance = vb::import("builtins").attr("type").attr("__new__")(cls, name, bases, attrs);
    if (!name.equal(py::str("DataBase"))) {
        cls.attr("class_registry")[name] = instance;
        cls.attr("proto_registry")[name] = proto_class;
    }
    return instance;
}

// The generated constructor over one class's field tuple.
py::object make_init(py::object fields_obj) {
    py::tuple fields = py::reinterpret_borrow<py::tuple>(fields_obj);
    py::object impl = py::cpp_function([fields](py::object rec, py::tuple args, py::dict kwargs) {
        const std::size_t n = fields.size();
        if (args.size() + kwargs.size() > n) {
            fail(codes::kDataTooManyArgs,
                 vb::exc_ValueError()(py::str("Too many arguments given. Args are: ") + py::str(py::object(fields))));
        }
        py::list used;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (PyObject_SetAttr(rec.ptr(), fields[i].ptr(), args[i].ptr()) < 0) throw py::error_already_set();
            used.append(fields[i]);
        }
        for (auto kv : kwargs) {
            py::object key = py::reinterpret_borrow<py::object>(kv.first);
            if (!vb::contains(fields, key))
                fail(codes::kDataUnknownField, vb::exc_ValueError()(py::str("Unknown field ") + py::str(key)));
            if (vb::contains(used, key)) {
                fail(codes::kDataMultipleValues,
                     vb::exc_ValueError()(py::str("Got multiple values for field ") + py::str(key)));
            }
            if (PyObject_SetAttr(rec.ptr(), key.ptr(), kv.second.ptr()) < 0) throw py::error_already_set();
            used.append(key);
        }
        for (py::handle f : fields) {
            if (!vb::contains(used, f)) {
                if (PyObject_SetAttr(rec.ptr(), f.ptr(), Py_None) < 0) throw py::error_already_set();
            }
        }
        return py::none();
    });
    return function("__init__", "DataBase.__init__", "self", {vb::star("args"), vb::starstar("kwargs")}, impl);
}

// The read accessor of one field.
py::object make_property_getter(py::object cls, py::object field) {
    py::str private_name = py::str("_") + py::str(field);
    py::object getter = py::cpp_function([cls, field, private_name](py::object rec) -> py::object {
        py::object marker = cls.attr("_MISSING_ATTRIBUTE");
        py::object value = lookup_attr(rec, private_name);
        if (!value) value = marker;
        if (!value.is(marker)) return value;
        py::object backend = rec.attr("_backend");
        value = backend.attr("get_attribute")(py::type::of(rec), field);
        if (vb::truth(backend.attr("cache_attribute")(field, value))) {
            if (PyObject_SetAttr(rec.ptr(), private_name.ptr(), value.ptr()) < 0) throw py::error_already_set();
        }
        return value;
    });
    return vb::import("builtins").attr("property")(getter);
}

// ---------------------------------------------------------------- records

py::object setattr_impl(py::object rec, py::object name, py::object val) {
    py::object target = name;
    if (vb::contains(py::type::of(rec).attr("fields"), name)) target = py::str("_") + py::str(name);
    if (PyObject_GenericSetAttr(rec.ptr(), target.ptr(), val.ptr()) < 0) throw py::error_already_set();
    return py::none();
}

py::object from_backend(py::object cls, py::object backend) {
    py::object rec = cls.attr("__new__")(cls);
    if (PyObject_SetAttrString(rec.ptr(), "_backend", backend.ptr()) < 0) throw py::error_already_set();
    return rec;
}

py::object get_class_for_proto(py::object proto, py::object class_name) {
    if (class_name.is_none()) class_name = proto.attr("DESCRIPTOR").attr("name");
    py::object found = database_class().attr("class_registry").attr("get")(class_name, py::none());
    if (found.is_none()) {
        fail(codes::kDataNoRegisteredClass,
             vb::exc_AttributeError()(
                 py::str("no data model class found in registry for protobuf named `{}`").format(class_name)));
    }
    return py::make_tuple(class_name, found);
}

// proto.HasField(field) for a field the record class reads by presence.  A message of
// another type that bears the same name may hold the field without presence: it is then
// read as its value, as any field without presence is.
bool is_set(py::handle proto, py::handle field) {
    try {
        return vb::truth(proto.attr("HasField")(field));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return true;
    }
}

py::object from_proto(py::object cls, py::object proto) {
    py::object proto_name = proto.attr("DESCRIPTOR").attr("name");
    if (!py::object(cls.attr("__name__")).equal(proto_name)) {
        fail(
            codes::kDataNameMismatch,
            vb::exc_ValueError()(
                py::str("class name `{}` does not match protobuf name `{}`").format(cls.attr("__name__"), proto_name)));
    }
    py::object primitive = cls.attr("_fields_primitive"), enum_ = cls.attr("_fields_enum"),
               primitive_rep = cls.attr("_fields_primitive_repeated"), enum_rep = cls.attr("_fields_enum_repeated"),
               map = cls.attr("_fields_map"), message = cls.attr("_fields_message"),
               message_rep = cls.attr("_fields_message_repeated"), presence = cls.attr("_fields_with_presence");
    py::object get_class = cls.attr("_get_class_for_proto");
    py::dict kwargs;
    for (py::handle field : cls.attr("fields")) {
        py::object proto_attr = lookup_attr(proto, field);
        if (!proto_attr) {
            fail(codes::kDataProtoMissingField,
                 vb::exc_AttributeError()(py::str("protobuf `{}` does not have field `{}`")
                                              .format(proto_name, py::reinterpret_borrow<py::object>(field))));
        }
        if (vb::contains(primitive, field) || vb::contains(enum_, field)) {
            // A field with presence (a oneof member, an `optional`) is read as a message
            // field is: only when set, so that writing the record back sets what was set.
            if (!vb::contains(presence, field) || is_set(proto, field)) kwargs[field] = proto_attr;
        } else if (vb::contains(primitive_rep, field) || vb::contains(enum_rep, field)) {
            kwargs[field] = py::list(proto_attr);
        } else if (vb::contains(map, field)) {
            py::dict out;
            for (py::handle item : proto_attr.attr("items")()) {
                py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                py::object value = kv[1];
                bool has_descriptor = false;
                try {
                    has_descriptor = static_cast<bool>(lookup_attr(value, py::str("DESCRIPTOR")));
                } catch (py::error_already_set& e) {
                    if (vb::is_stop(e)) throw;
                    has_descriptor = false;  // a failing access counts as not having it
                }
                if (has_descriptor) {
                    py::tuple pair = get_class(value);
                    out[kv[0]] = pair[1].attr("from_proto")(value);
                } else {
                    out[kv[0]] = value;
                }
            }
            kwargs[field] = out;
        } else if (vb::contains(message, field)) {
            if (vb::truth(proto.attr("HasField")(field))) {
                py::tuple pair = get_class(proto_attr);
                kwargs[field] = pair[1].attr("from_proto")(proto_attr);
            }
        } else if (vb::contains(message_rep, field)) {
            // One registry lookup, with the first element's message name, reads them all.
            py::list out;
            py::object class_name = py::none();
            py::object contained = py::none();
            for (py::handle item : proto_attr) {
                if (contained.is_none()) {
                    py::tuple pair = cls.attr("_get_class_for_proto")(item, class_name);
                    class_name = pair[0];
                    contained = pair[1];
                }
                out.append(contained.attr("from_proto")(item));
            }
            kwargs[field] = out;
        } else {
            fail(codes::kDataReadFieldKind,
                 vb::exc_AttributeError()(py::str("field `{}` is not a protobuf primitive, message, map or repeated")
                                              .format(py::reinterpret_borrow<py::object>(field))));
        }
    }
    return cls(**kwargs);
}

py::object from_binary_buffer(py::object cls, py::object buf) {
    py::object proto_class = meta_class().attr("proto_registry").attr("get")(cls.attr("__name__"));
    if (proto_class.is_none()) {
        fail(codes::kDataBufferNoProto,
             vb::exc_AttributeError()(py::str("protobuf not found for class `{}`").format(cls.attr("__name__"))));
    }
    py::object message = proto_class();
    message.attr("ParseFromString")(buf);
    return cls.attr("from_proto")(message);
}

// ---- from_json's reading of a dictionary
//
// A dictionary reaches protobuf's JSON parser as the text that the host's encoder makes of
// it.  Two kinds of content would not survive that road, and are settled first:
// - decimal.Decimal numbers (what a JSON stream read with ijson yields): the encoder
//   refuses them.  Each becomes the number the parser would read from its text: a whole
//   number the exact integer (for 64-bit fields the text's float would round), any other
//   the nearest float, so a fraction given to an integer field is refused as in text;
// - keys that are not text: the encoder would write None as "null" and 1 as "1", so a
//   map<string, ...> would get a key its caller never gave.  JSON object keys are text;
//   only a map keyed by integers (or booleans) also takes integer (boolean) keys, as the
//   dictionary form of its record holds them.  Any other key is refused, naming the field.
// Containers are copied only where a value changes; the caller's dictionary is never
// changed.
class DictReader {
public:
    explicit DictReader(py::object descriptor)
        : root_(std::move(descriptor)), decimal_(vb::import_attr("decimal", "Decimal")) {}

    py::object read(py::handle value) {
        const bool is_dict = PyDict_Check(value.ptr());
        if (is_dict || PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
            // A container inside itself is left to the encoder, which names the cycle;
            // nesting deeper than the interpreter's limit fails as the encoder's does.
            for (PyObject* open : open_) {
                if (open == value.ptr()) return py::reinterpret_borrow<py::object>(value);
            }
            if (Py_EnterRecursiveCall(" while reading a dictionary")) throw py::error_already_set();
            open_.push_back(value.ptr());
            struct Leave {
                std::vector<PyObject*>& open;
                ~Leave() {
                    open.pop_back();
                    Py_LeaveRecursiveCall();
                }
            } leave{open_};
            return is_dict ? read_dict(value) : read_sequence(value);
        }
        if (PyUnicode_CheckExact(value.ptr()) || PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()) ||
            value.is_none() || PyBool_Check(value.ptr()))
            return py::reinterpret_borrow<py::object>(value);
        const int is_decimal = PyObject_IsInstance(value.ptr(), decimal_.ptr());
        if (is_decimal < 0) throw py::error_already_set();
        if (is_decimal) return number(value);
        return py::reinterpret_borrow<py::object>(value);
    }

private:
    py::object root_;               // message descriptor of the record class
    py::object decimal_;            // decimal.Decimal
    std::vector<py::object> path_;  // keys and indices from the top to the value read
    std::vector<PyObject*> open_;   // the containers being read, outermost first

    py::object read_dict(py::handle value) {
        py::dict d = py::reinterpret_borrow<py::dict>(value);
        py::dict out;
        bool changed = false;
        PyObject *key, *item;
        Py_ssize_t pos = 0;
        Keys keys = Keys::kUnknown;  // found at the first key that is not text, for all
        while (PyDict_Next(d.ptr(), &pos, &key, &item)) {
            py::object k = py::reinterpret_borrow<py::object>(key);
            py::object v = py::reinterpret_borrow<py::object>(item);  // kept alive while read
            if (!PyUnicode_Check(key)) {
                check_key(k, keys);
                if (!PyLong_Check(key)) {  // another integer type: its value as an int
                    k = vb::plain_integer(k);
                    changed = true;
                }
            }
            path_.push_back(k);
            py::object r = read(v);
            path_.pop_back();
            changed = changed || !r.is(v);
            out[k] = r;
        }
        return changed ? py::object(out) : py::reinterpret_borrow<py::object>(value);
    }

    py::object read_sequence(py::handle value) {
        py::list out;
        bool changed = false;
        Py_ssize_t i = 0;
        py::object items = py::reinterpret_borrow<py::object>(value);
        for (py::handle item : items) {
            path_.push_back(py::int_(i++));
            py::object r = read(item);
            path_.pop_back();
            changed = changed || !r.is(item);
            out.append(r);
        }
        return changed ? py::object(out) : items;
    }

    // A Decimal as the number that protobuf's JSON parser reads from its text.
    static py::object number(py::handle d) {
        if (!vb::truth(d.attr("is_finite")())) {
            const double v = vb::truth(d.attr("is_nan")())      ? std::nan("")
                             : vb::truth(d.attr("is_signed")()) ? -HUGE_VAL
                                                                : HUGE_VAL;
            return py::float_(v);
        }
        // Whole numbers up to the 64-bit range exactly (a larger one fits no integer field,
        // and its float is what a floating field reads); a negative zero stays a float.
        const bool whole = py::int_(d.attr("adjusted")()).cast<long long>() <= 19 &&
                           py::object(d.attr("to_integral_value")()).equal(d) &&
                           !(vb::truth(d.attr("is_zero")()) && vb::truth(d.attr("is_signed")()));
        PyObject* n = whole ? PyNumber_Long(d.ptr()) : PyNumber_Float(d.ptr());
        if (n == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(n);
    }

    // The keys other than text that the dictionary now read takes: those of a map field
    // keyed by integers (booleans).
    enum class Keys { kUnknown, kText, kIntegers, kBooleans };

    Keys keys_taken() {
        std::string where;
        py::object map_field = locate(where);
        if (!map_field) return Keys::kText;
        py::object key_field = map_field.attr("message_type").attr("fields_by_name")["key"];
        py::object t = key_field.attr("cpp_type");
        if (t.equal(key_field.attr("CPPTYPE_INT32")) || t.equal(key_field.attr("CPPTYPE_INT64")) ||
            t.equal(key_field.attr("CPPTYPE_UINT32")) || t.equal(key_field.attr("CPPTYPE_UINT64")))
            return Keys::kIntegers;
        if (t.equal(key_field.attr("CPPTYPE_BOOL"))) return Keys::kBooleans;
        return Keys::kText;
    }

    // Refuses a key that is not text, unless the dictionary is a map field whose keys are
    // integers (booleans) and the key is an integer (a boolean).  `keys` is what the
    // dictionary takes (keys_taken), found at its first such key and kept for the others.
    void check_key(py::handle key, Keys& keys) {
        if (keys == Keys::kUnknown) keys = keys_taken();
        const bool is_bool = PyBool_Check(key.ptr());
        const bool is_int = vb::is_integer(key);  // numpy's integers too
        if ((keys == Keys::kIntegers && is_int) || (keys == Keys::kBooleans && is_bool)) return;
        const std::string expected = keys == Keys::kIntegers   ? "text or an integer"
                                     : keys == Keys::kBooleans ? "text or a boolean"
                                                               : "text";
        std::string where;
        locate(where);
        std::string shown = py::repr(key).cast<std::string>();
        std::string text = where.empty() ? "Failed to parse the dictionary: its key " + shown +
                                               " is not text (JSON object keys are text)"
                                         : "Failed to parse " + where + " field: its key " + shown + " is not " +
                                               expected + " (JSON object keys are text)";
        fail(codes::kDataJsonKey, vb::exc_ValueError()(py::str(text)));
    }

    // The place of the dictionary now read, as a dotted field path ("" at the top), and
    // the map field it is, if it is one.
    py::object locate(std::string& where) {
        py::object descriptor = root_;  // the message whose fields the next step names
        py::object field;               // the field the steps so far reached
        enum { kMessage, kMap, kRepeated, kOther } at = kMessage;
        for (const py::object& step : path_) {
            std::string shown = py::str(step).cast<std::string>();
            if (at == kMessage) {
                where += (where.empty() ? "" : ".") + shown;
                field = find_field(descriptor, step);
                if (!field) {
                    at = kOther;
                } else if (vb::truth(field.attr("message_type")) &&
                           vb::truth(field.attr("message_type").attr("GetOptions")().attr("map_entry"))) {
                    at = kMap;
                } else if (is_repeated(field)) {
                    at = kRepeated;
                } else if (!field.attr("message_type").is_none()) {
                    descriptor = field.attr("message_type");
                } else {
                    at = kOther;
                }
            } else if (at == kMap || at == kRepeated) {
                where += "[" + shown + "]";
                py::object element =
                    at == kMap ? py::object(field.attr("message_type").attr("fields_by_name")["value"]) : field;
                if (!element.attr("message_type").is_none()) {
                    descriptor = element.attr("message_type");
                    at = kMessage;
                } else {
                    at = kOther;
                }
            } else {
                where += (PyLong_Check(step.ptr()) ? "[" + shown + "]" : "." + shown);
            }
        }
        return at == kMap ? field : py::object();
    }

    // The field of a message named `name` in the message or in protobuf's JSON mapping.
    static py::object find_field(py::handle descriptor, py::handle name) {
        if (!PyUnicode_Check(name.ptr())) return py::object();
        py::object field = descriptor.attr("fields_by_name").attr("get")(name);
        if (!field.is_none()) return field;
        for (py::handle f : descriptor.attr("fields")) {
            if (py::object(f.attr("json_name")).equal(name)) return py::reinterpret_borrow<py::object>(f);
        }
        return py::object();
    }
};

py::object from_json(py::object cls, py::object json_str) {
    py::object proto_class = this_module.get("protobufs").attr(cls.attr("__name__"));
    py::dict kw;
    kw["json_str"] = json_str;
    this_module.get("error").attr("type_check")(py::str(codes::kDataJsonType), py::type::of(py::str()),
                                                py::type::of(py::dict()), **kw);
    if (PyDict_Check(json_str.ptr())) {
        json_str = DictReader(proto_class.attr("DESCRIPTOR")).read(json_str);
        json_str = this_module.get("json").attr("dumps")(json_str);
    }
    py::object json_format = this_module.get("json_format");
    try {
        py::dict pkw;
        pkw["ignore_unknown_fields"] = false;
        py::object parsed = json_format.attr("Parse")(json_str, proto_class(), **pkw);
        return cls.attr("from_proto")(parsed);
    } catch (py::error_already_set& e) {
        if (!e.matches(json_format.attr("ParseError"))) throw;
        fail(codes::kDataJsonParse, vb::exc_ValueError()(e.value()));
    }
}

py::object get_field_message_type(py::object cls, py::object field_name) {
    vb::check_exact_type(field_name, "field_name", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    if (!vb::contains(cls.attr("fields"), field_name)) {
        vb::raise(vb::exc_AttributeError(), "Invalid field " + py::str(field_name).cast<std::string>());
    }
    if (vb::contains(cls.attr("_fields_message"), field_name) ||
        vb::contains(cls.attr("_fields_message_repeated"), field_name)) {
        py::object type_name = cls.attr("_proto_class")
                                   .attr("DESCRIPTOR")
                                   .attr("fields_by_name")[field_name]
                                   .attr("message_type")
                                   .attr("name");
        return database_class().attr("class_registry")[type_name];
    }
    return py::none();
}

// ---------------------------------------------------------------- writing

py::object read_field(py::handle rec, py::handle field, const char* code) {
    PyObject* r = PyObject_GetAttr(rec.ptr(), field.ptr());
    if (r == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        fail(code, vb::exc_AttributeError()(
                       py::str("class `{}` has no attribute `{}` but it is in the protobuf")
                           .format(py::type::of(rec).attr("__name__"), py::reinterpret_borrow<py::object>(field))));
    }
    return py::reinterpret_steal<py::object>(r);
}

py::object fill_proto(py::object rec, py::object proto) {
    py::object primitive = rec.attr("_fields_primitive"), enum_ = rec.attr("_fields_enum"),
               primitive_rep = rec.attr("_fields_primitive_repeated"), enum_rep = rec.attr("_fields_enum_repeated"),
               map = rec.attr("_fields_map"), message = rec.attr("_fields_message"),
               message_rep = rec.attr("_fields_message_repeated");
    for (py::handle field : rec.attr("fields")) {
        py::object attr = read_field(rec, field, codes::kDataFillMissingAttr);
        if (attr.is_none()) continue;
        if (vb::contains(primitive, field) || vb::contains(enum_, field)) {
            if (PyObject_SetAttr(proto.ptr(), field.ptr(), attr.ptr()) < 0) throw py::error_already_set();
        } else if (vb::contains(map, field)) {
            py::object sub = proto.attr(field);
            for (py::handle item : attr.attr("items")()) {
                py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                py::object entry = sub[kv[0]];
                if (lookup_attr(entry, py::str("DESCRIPTOR"))) {
                    kv[1].attr("fill_proto")(sub[kv[0]]);
                } else {
                    sub[kv[0]] = kv[1];
                }
            }
        } else if (vb::contains(primitive_rep, field) || vb::contains(enum_rep, field)) {
            proto.attr(field).attr("extend")(attr);
        } else if (vb::contains(message, field)) {
            py::object sub = proto.attr(field);
            py::object fill = attr.attr("fill_proto");
            // The record holds a sub-record, so the sub-message is set, even when the
            // sub-record has nothing to write into it (an empty message, an unset choice).
            sub.attr("SetInParent")();
            fill(sub);
        } else if (vb::contains(message_rep, field)) {
            py::object sub = proto.attr(field);
            for (py::handle item : attr) {
                py::object fill = item.attr("fill_proto");
                fill(sub.attr("add")());
            }
        } else {
            fail(codes::kDataFillFieldKind,
                 vb::exc_AttributeError()(py::str("field `{}` is not a protobuf primitive, message or repeated")
                                              .format(py::reinterpret_borrow<py::object>(field))));
        }
    }
    return proto;
}

py::object to_proto(py::object rec) {
    py::object name = py::type::of(rec).attr("__name__");
    py::object proto_class = meta_class().attr("proto_registry").attr("get")(name);
    if (proto_class.is_none()) {
        fail(codes::kDataToProtoNoProto,
             vb::exc_AttributeError()(py::str("protobuf not found for class `{}`").format(name)));
    }
    py::object fill = rec.attr("fill_proto");
    return fill(proto_class());
}

py::object recursive_to_dict(py::handle value) {
    if (PyDict_Check(value.ptr())) {
        py::dict out;
        for (auto kv : py::reinterpret_borrow<py::dict>(value)) out[kv.first] = recursive_to_dict(kv.second);
        return out;
    }
    if (PyList_Check(value.ptr())) {
        py::list out;
        for (py::handle item : value) out.append(recursive_to_dict(item));
        return out;
    }
    const int is_record = PyObject_IsInstance(value.ptr(), database_class().ptr());
    if (is_record < 0) throw py::error_already_set();
    if (is_record) return value.attr("to_dict")();
    return py::reinterpret_borrow<py::object>(value);
}

// The name that an enumeration's reverse table gives a value.  A number that the table
// does not name (written by a newer schema, or accepted as protobuf accepts it from
// binary or JSON) stays the number, as protobuf's own JSON writer gives it; so does a
// value that cannot be a key of the table.
py::object enum_name(py::handle rev, py::handle value) {
    if (PyDict_Check(rev.ptr())) {
        PyObject* name = PyDict_GetItemWithError(rev.ptr(), value.ptr());
        if (name != nullptr) return py::reinterpret_borrow<py::object>(name);
        if (PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();  // unhashable
        }
        return py::reinterpret_borrow<py::object>(value);
    }
    PyObject* name = PyObject_GetItem(rev.ptr(), value.ptr());
    if (name != nullptr) return py::reinterpret_steal<py::object>(name);
    if (!PyErr_ExceptionMatches(PyExc_KeyError) && !PyErr_ExceptionMatches(PyExc_TypeError))
        throw py::error_already_set();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(value);
}

py::object field_to_dict_element(py::object rec, py::object field) {
    py::object attr = read_field(rec, field, codes::kDataDictMissingAttr);
    if (attr.is_none()) return py::none();
    if (vb::contains(rec.attr("_fields_enum"), field)) {
        py::object rev = rec.attr("fields_enum_rev").attr("get")(field);
        if (!rev.is_none()) return enum_name(rev, attr);
    }
    if (vb::contains(rec.attr("_fields_enum_repeated"), field)) {
        py::object rev = rec.attr("fields_enum_rev").attr("get")(field);
        if (!rev.is_none()) {
            py::list out;
            for (py::handle item : attr) out.append(enum_name(rev, item));
            return out;
        }
    }
    if (vb::contains(rec.attr("_fields_primitive"), field) ||
        vb::contains(rec.attr("_fields_primitive_repeated"), field))
        return attr;
    if (vb::contains(rec.attr("_fields_map"), field) || vb::contains(rec.attr("_fields_message"), field) ||
        vb::contains(rec.attr("_fields_message_repeated"), field)) {
        return recursive_to_dict(attr);
    }
    return py::str(attr);
}

py::object to_dict(py::object rec) {
    py::dict out;
    py::object element = rec.attr("_field_to_dict_element");
    for (py::handle field : rec.attr("fields")) out[field] = element(field);
    return out;
}

// protobuf's JSON mapping writes non-finite numbers as the strings "NaN", "Infinity" and
// "-Infinity" (its reader refuses the bare words); containers are copied only where a
// value changes, so the dictionary form's own lists stay untouched.
py::object json_safe(py::handle value) {
    if (PyFloat_Check(value.ptr())) {
        const double v = PyFloat_AS_DOUBLE(value.ptr());
        if (std::isnan(v)) return py::str("NaN");
        if (std::isinf(v)) return py::str(v > 0 ? "Infinity" : "-Infinity");
        return py::reinterpret_borrow<py::object>(value);
    }
    if (PyDict_Check(value.ptr())) {
        py::dict d = py::reinterpret_borrow<py::dict>(value);
        py::dict out;
        bool changed = false;
        for (auto kv : d) {
            py::object v = json_safe(kv.second);
            changed = changed || !v.is(kv.second);
            out[kv.first] = v;
        }
        return changed ? py::object(out) : py::reinterpret_borrow<py::object>(value);
    }
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        py::list out;
        bool changed = false;
        for (py::handle item : value) {
            py::object v = json_safe(item);
            changed = changed || !v.is(item);
            out.append(v);
        }
        if (!changed) return py::reinterpret_borrow<py::object>(value);
        return PyTuple_Check(value.ptr()) ? py::object(py::tuple(out)) : py::object(out);
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object to_json(py::object rec, py::dict kwargs) {
    if (!kwargs.contains("default")) kwargs["default"] = this_module.get("_default_serialization_overrides");
    py::object form = json_safe(rec.attr("to_dict")());
    return this_module.get("json").attr("dumps")(form, **kwargs);
}

py::object default_serialization_overrides(py::object obj) {
    if (PyBytes_Check(obj.ptr())) {
        return this_module.get("base64").attr("encodebytes")(obj).attr("decode")("utf-8");
    }
    vb::raise(vb::exc_TypeError(),
              "Object of type " + py::str(py::type::of(obj)).cast<std::string>() + " is not JSON serializable");
}

}  // namespace

}  // namespace velmora::base

using namespace velmora::base;

PYBIND11_MODULE(base, m) {
    this_module.set(m);
    module_name = m.attr("__name__").cast<std::string>();
    m.doc() = "Base classes and functionality for all data structures.";
    // Libraries and services, module globals read at call time.
    m.attr("base64") = py::module_::import("base64");
    m.attr("Optional") = vb::import_attr("typing", "Optional");
    m.attr("Type") = vb::import_attr("typing", "Type");
    m.attr("importlib") = py::module_::import("importlib");
    m.attr("json") = py::module_::import("json");
    m.attr("json_format") = py::module_::import("google.protobuf.json_format");
    m.attr("alog") = py::module_::import("velmora.deps.marlo_core.toolkit.alog");
    m.attr("error_handler") = py::module_::import("velmora.deps.marlo_core.toolkit.errors.error_handler");
    m.attr("enums") = py::module_::import("velmora.deps.marlo_core.data_model.enums");
    m.attr("protobufs") = py::module_::import("velmora.deps.marlo_core.data_model.protobufs");
    m.attr("log") = m.attr("alog").attr("use_channel")("DATAM");
    m.attr("error") = m.attr("error_handler").attr("get")(m.attr("log"));

    py::object builtins = vb::import("builtins");
    py::object classmethod = builtins.attr("classmethod");
    py::object staticmethod = builtins.attr("staticmethod");

    // ---- the metaclass
    {
        py::dict ns;
        ns["__module__"] = py::str(module_name);
        ns["__qualname__"] = py::str("_DataBaseMetaClass");
        ns["__doc__"] = py::str("Meta class for all structures in the data model.");
        ns["class_registry"] = py::dict();
        ns["proto_registry"] = py::dict();
        ns["_MISSING_ATTRIBUTE"] = py::str("missing attribute");
        ns["__new__"] = function("__new__", "_DataBaseMetaClass.__new__", "cls",
                                 {vb::arg("name"), vb::arg("bases"), vb::arg("attrs")}, py::cpp_function(&meta_new));
        ns["_make_property_getter"] =
            classmethod(function("_make_property_getter", "_DataBaseMetaClass._make_property_getter", "cls",
                                 {vb::arg("field")}, py::cpp_function(&make_property_getter)));
        ns["_make_init"] = staticmethod(function("_make_init", "_DataBaseMetaClass._make_init", nullptr,
                                                 {vb::arg("fields")}, py::cpp_function(&make_init)));
        py::object type = builtins.attr("type");
        m.attr("_DataBaseMetaClass") = type(py::str("_DataBaseMetaClass"), py::make_tuple(type), ns);
    }

    vb::def(m, "_default_serialization_overrides", {vb::arg("obj")}, &default_serialization_overrides,
            "JSON encoder hook: bytes as Base64 text in 76-character lines.");

    // ---- the record base
    {
        py::dict ns;
        const std::string q = "DataBase.";
        ns["__module__"] = py::str(module_name);
        ns["__qualname__"] = py::str("DataBase");
        ns["__doc__"] = py::str(
            "Base class for all structures in the data model.\n\n"
            "Every leaf of the class hierarchy must have a protobuf message class of its own (bearing the "
            "class's name), or an exception is raised when the class is created.");
        ns["__setattr__"] = function("__setattr__", q + "__setattr__", "self", {vb::arg("name"), vb::arg("val")},
                                     py::cpp_function(&setattr_impl));
        ns["get_field_message_type"] =
            classmethod(function("get_field_message_type", q + "get_field_message_type", "cls", {vb::arg("field_name")},
                                 py::cpp_function(&get_field_message_type),
                                 "The data-model class that a message or repeated-message field holds, else None."));
        ns["from_backend"] =
            classmethod(function("from_backend", q + "from_backend", "cls", {vb::arg("backend")},
                                 py::cpp_function(&from_backend), "A record whose fields are served by `backend`."));
        ns["from_binary_buffer"] =
            classmethod(function("from_binary_buffer", q + "from_binary_buffer", "cls", {vb::arg("buf")},
                                 py::cpp_function(&from_binary_buffer), "A record read from protobuf binary format."));
        ns["from_proto"] =
            classmethod(function("from_proto", q + "from_proto", "cls", {vb::arg("proto")},
                                 py::cpp_function(&from_proto), "A record read from a protobuf message."));
        ns["from_json"] = classmethod(
            function("from_json", q + "from_json", "cls", {vb::arg("json_str")}, py::cpp_function(&from_json),
                     "A record read from JSON text or a dictionary (protobuf's JSON mapping)."));
        ns["to_proto"] = function("to_proto", q + "to_proto", "self", {}, py::cpp_function(&to_proto),
                                  "A new protobuf message holding the record.");
        ns["to_binary_buffer"] = function(
            "to_binary_buffer", q + "to_binary_buffer", "self", {},
            py::cpp_function([](py::object rec) { return rec.attr("to_proto")().attr("SerializeToString")(); }),
            "The record in protobuf binary format.");
        ns["fill_proto"] = function("fill_proto", q + "fill_proto", "self", {vb::arg("proto")},
                                    py::cpp_function(&fill_proto), "Writes the record into `proto` and returns it.");
        ns["to_dict"] = function("to_dict", q + "to_dict", "self", {}, py::cpp_function(&to_dict),
                                 "The record as a dictionary, enumerations by name.");
        ns["to_json"] = function("to_json", q + "to_json", "self", {vb::starstar("kwargs")}, py::cpp_function(&to_json),
                                 "The dictionary form as JSON text; keyword arguments go to json.dumps.");
        ns["__repr__"] = function("__repr__", q + "__repr__", "self", {}, py::cpp_function([](py::object rec) {
                                      py::dict kw;
                                      kw["indent"] = 2;
                                      kw["ensure_ascii"] = false;
                                      return rec.attr("to_json")(**kw);
                                  }));
        ns["_field_to_dict_element"] = function("_field_to_dict_element", q + "_field_to_dict_element", "self",
                                                {vb::arg("field")}, py::cpp_function(&field_to_dict_element));
        ns["_get_class_for_proto"] = staticmethod(function("_get_class_for_proto", q + "_get_class_for_proto", nullptr,
                                                           {vb::arg("proto"), vb::arg("class_name", py::none())},
                                                           py::cpp_function(&get_class_for_proto)));
        m.attr("DataBase") = m.attr("_DataBaseMetaClass")(py::str("DataBase"), py::tuple(), ns);
        // get_field_message_type(field_name: str) -> Optional[Type["DataBase"]]
        py::dict annotations;
        annotations["field_name"] = py::type::of(py::str());
        annotations["return"] = m.attr("Optional")[m.attr("Type")[py::str("DataBase")]];
        m.attr("DataBase").attr("get_field_message_type").attr("__func__").attr("__annotations__") = annotations;
    }
}
