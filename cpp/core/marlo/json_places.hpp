// Places in a JSON-array text: where the elements of the top-level array start, found by
// a scan that follows strings (with their escapes) and the nesting of brackets and braces,
// without parsing values.  A streaming reader that fails inside the array uses it to say
// where the element it could not read begins (a parser's own message rarely does).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::core::marlo {

// A place in the text: the byte offset from the start (0-based) and the line and column
// (1-based, the column counted in bytes) of that byte.
struct TextPlace {
    std::uint64_t offset = 0;
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

// Fed the text in chunks, finds where element `wanted` (0-based) of the top-level array
// starts: `found` turns true once its first byte has been seen.  A UTF-8 byte order mark
// at the start is skipped.  Text that is not an array, or an array with fewer elements,
// leaves `found` false; `end` is then the place after the last byte fed.
class ArrayElementLocator {
public:
    explicit ArrayElementLocator(std::uint64_t wanted) : wanted_(wanted) {}

    bool found = false;
    TextPlace place;  // of the wanted element's first byte, once found
    TextPlace end;    // after the last byte fed

    // Scans `n` more bytes; returns false once the element is found or the scan cannot
    // go on (the text is not an array, or the array has ended).
    bool feed(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (found || stopped_) return false;
            const unsigned char c = static_cast<unsigned char>(data[i]);
            step(c);
            advance(c);
        }
        return !(found || stopped_);
    }

private:
    void advance(unsigned char c) {
        ++end.offset;
        if (c == '\n') {
            ++end.line;
            end.column = 1;
        } else {
            ++end.column;
        }
    }

    static bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void step(unsigned char c) {
        if (bom_left_ > 0) {  // a byte order mark EF BB BF before the text
            static const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
            if (c == kBom[3 - bom_left_]) {
                --bom_left_;
                return;
            }
            bom_left_ = 0;
        }
        if (in_string_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                in_string_ = false;
            return;
        }
        if (depth_ == 0) {  // before the array
            if (blank(c)) return;
            if (c == '[') {
                depth_ = 1;
                expecting_ = true;
                return;
            }
            stopped_ = true;
            return;
        }
        if (depth_ == 1 && expecting_) {  // between elements: the next one starts here
            if (blank(c)) return;
            if (c == ']') {
                stopped_ = true;
                return;
            }
            expecting_ = false;
            if (count_ == wanted_) {
                found = true;
                place = end;
                return;
            }
            ++count_;
        }
        switch (c) {
            case '"':
                in_string_ = true;
                break;
            case '[':
            case '{':
                ++depth_;
                break;
            case ']':
            case '}':
                if (--depth_ == 0) stopped_ = true;
                break;
            case ',':
                if (depth_ == 1) expecting_ = true;
                break;
            default:
                break;
        }
    }

    std::uint64_t wanted_;
    std::uint64_t count_ = 0;
    std::uint64_t depth_ = 0;
    int bom_left_ = 3;
    bool in_string_ = false;
    bool escaped_ = false;
    bool expecting_ = false;
    bool stopped_ = false;
};

}  // namespace velmora::core::marlo
