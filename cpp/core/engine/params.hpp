// Keyword configuration of an engine model, as the factories receive it.
//
// The Python factories take keyword arguments only; the binding turns them into a
// Params (None, bool, integer, float or text per key, in the order given) and each model
// kind reads what it understands through the typed getters below, which raise
// std::invalid_argument (ValueError in Python) with the key's name when a value has the
// wrong kind or lies outside its range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::core::engine {

struct ParamValue {
    enum class Kind { None, Bool, Int, Float, Text };
    Kind kind = Kind::None;
    bool flag = false;
    std::int64_t integer = 0;
    double number = 0.0;
    std::string text;

    static ParamValue none() { return {}; }
    static ParamValue of_bool(bool b) {
        ParamValue v;
        v.kind = Kind::Bool;
        v.flag = b;
        return v;
    }
    static ParamValue of_int(std::int64_t i) {
        ParamValue v;
        v.kind = Kind::Int;
        v.integer = i;
        return v;
    }
    static ParamValue of_float(double d) {
        ParamValue v;
        v.kind = Kind::Float;
        v.number = d;
        return v;
    }
    static ParamValue of_text(std::string s) {
        ParamValue v;
        v.kind = Kind::Text;
        v.text = std::move(s);
        return v;
    }
};

class Params {
public:
    void set(const std::string& key, ParamValue value);
    bool has(const std::string& key) const;  // present and not None
    const std::vector<std::pair<std::string, ParamValue>>& items() const { return items_; }

    // A whole number (an integer, or a float without fraction).  Absent/None -> nullopt.
    std::optional<std::int64_t> integer(const std::string& key) const;
    // Any number (bool is not a number here).  Absent/None -> nullopt.
    std::optional<double> number(const std::string& key) const;
    // A truth value: bool, or an integer 0/1.  Absent/None -> nullopt.
    std::optional<bool> flag(const std::string& key) const;
    // Text.  Absent/None -> nullopt.
    std::optional<std::string> text(const std::string& key) const;

    // Keys not in `known` -> std::invalid_argument naming the factory and the first such key.
    void check_known(const std::string& factory, const std::vector<std::string>& known) const;

private:
    const ParamValue* find(const std::string& key) const;
    std::vector<std::pair<std::string, ParamValue>> items_;
};

}  // namespace velmora::core::engine
