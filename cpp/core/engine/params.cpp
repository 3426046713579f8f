/*
 * Stores keyword values in a small list searched linearly and converts them on reading. Every
 * typed getter goes through find, so an absent key and an explicit None both give an empty
 * optional, while a value of the wrong kind ends in bad, which throws. Nothing is converted when a
 * value is set.
 */
#include "core/engine/params.hpp"

#include <cmath>
#include <stdexcept>

namespace velmora::core::engine {

namespace {
// Being noreturn, it lets the getters end in a call to it without returning a value.
[[noreturn]] void bad(const std::string& key, const char* expected) {
    throw std::invalid_argument("keyword '" + key + "' must be " + expected);
}
}  // namespace

void Params::set(const std::string& key, ParamValue value) {
    // Overwriting in place keeps keys unique and a repeated key at its first position.
    for (auto& item : items_) {
        if (item.first == key) {
            item.second = std::move(value);
            return;
        }
    }
    items_.emplace_back(key, std::move(value));
}

const ParamValue* Params::find(const std::string& key) const {
    for (const auto& item : items_) {
        // The pointer refers into items_, so a later set may invalidate it.
        if (item.first == key) return item.second.kind == ParamValue::Kind::None ? nullptr : &item.second;
    }
    return nullptr;
}

bool Params::has(const std::string& key) const { return find(key) != nullptr; }

std::optional<std::int64_t> Params::integer(const std::string& key) const {
    const ParamValue* v = find(key);
    if (!v) return std::nullopt;
    if (v->kind == ParamValue::Kind::Int) return v->integer;
    // The bound lies just below 2^53, so the cast is exact; 2.5, infinity and NaN fall through to
    // the error.
    if (v->kind == ParamValue::Kind::Float) {
        // Whole floats (2.0) are accepted: the callers compute counts in floating point.
        if (std::isfinite(v->number) && std::trunc(v->number) == v->number && std::fabs(v->number) < 9.0e15)
            return static_cast<std::int64_t>(v->number);
    }
    bad(key, "a whole number");
}

std::optional<double> Params::number(const std::string& key) const {
    const ParamValue* v = find(key);
    if (!v) return std::nullopt;
    if (v->kind == ParamValue::Kind::Int) return static_cast<double>(v->integer);
    if (v->kind == ParamValue::Kind::Float) {
        // Infinity passes, so a caller needing a finite number must check for it, as value_scale
        // does.
        if (std::isnan(v->number)) bad(key, "a number, not NaN");
        return v->number;
    }
    bad(key, "a number");
}

std::optional<bool> Params::flag(const std::string& key) const {
    const ParamValue* v = find(key);
    if (!v) return std::nullopt;
    if (v->kind == ParamValue::Kind::Bool) return v->flag;
    // An integer 2 or a float 1.0 is refused.
    if (v->kind == ParamValue::Kind::Int && (v->integer == 0 || v->integer == 1)) return v->integer == 1;
    bad(key, "True or False");
}

std::optional<std::string> Params::text(const std::string& key) const {
    const ParamValue* v = find(key);
    if (!v) return std::nullopt;
    if (v->kind == ParamValue::Kind::Text) return v->text;
    bad(key, "a string");
}

void Params::check_known(const std::string& factory, const std::vector<std::string>& known) const {
    // Walks the items directly, so an unknown key is refused even when its value is None.
    for (const auto& item : items_) {
        bool ok = false;
        for (const auto& k : known) ok = ok || k == item.first;
        if (!ok) throw std::invalid_argument(factory + "() got an unexpected keyword argument '" + item.first + "'");
    }
}

}  // namespace velmora::core::engine
