// Places in a JSON-array text: where the elements of the top-level array start, found by
// a scan that follows strings (with their escapes) and the nesting of brackets and braces,
// without parsing values.  A streaming reader that fails inside the array uses it to say
// where the element it could not read begins (a parser's own message rarely does).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::core::marlo {

// A place in the text: the byte offset from the start (0-based) and the line and column
// (1-based) of that byte.  The column counts characters, as Python's json module and
// editors do: the continuation bytes of a UTF-8 sequence do not move it, and neither does
// a byte order mark before the text (decoding as utf-8-sig drops it), though both count
// in the offset.
struct TextPlace {
    std::uint64_t offset = 0;
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

// Fed the text in chunks, finds where element `wanted` (0-based) of the top-level array
// starts: `found` turns true once its first byte has been seen.  A UTF-8 byte order mark
// at the start is skipped.  Text that is not an array, or an array with fewer elements,
// leaves `found` false; `end` is then the place after the last byte fed, and where the
// array was closed and text other than blanks follows it, `trailing` turns true with
// `stray` the place of that text's first byte.
class ArrayElementLocator {
public:
    explicit ArrayElementLocator(std::uint64_t wanted) : wanted_(wanted) {}

    bool found = false;
    TextPlace place;  // of the wanted element's first byte, once found
    TextPlace end;    // after the last byte fed
    bool trailing = false;
    TextPlace stray;  // of the first byte after the closed array that is not blank

    // Scans `n` more bytes; returns false once the element is found or the scan cannot
    // go on (the text is not an array, or the array has ended).
    bool feed(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (found || stopped_) return false;
            const unsigned char c = static_cast<unsigned char>(data[i]);
            const bool in_mark = bom_left_ > 0 && c == kBom[3 - bom_left_];
            step(c);
            advance(c, in_mark);
        }
        return !(found || stopped_);
    }

private:
    void advance(unsigned char c, bool in_mark) {
        ++end.offset;
        if (c == '\n') {
            ++end.line;
            end.column = 1;
        } else if (!in_mark && (c & 0xC0) != 0x80) {
            ++end.column;
        }
    }

    static constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

    static bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void step(unsigned char c) {
        if (bom_left_ > 0) {  // a byte order mark EF BB BF before the text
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
        if (closed_) {  // after the array: blanks may follow, nothing else
            if (blank(c)) return;
            trailing = true;
            stray = end;
            stopped_ = true;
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
                if (count_ == 0) {  // an empty array, closed
                    depth_ = 0;
                    closed_ = true;
                } else {  // a comma before it: the parser stops here
                    stopped_ = true;
                }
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
            case '"': in_string_ = true; break;
            case '[':
            case '{': ++depth_; break;
            case ']':
            case '}':
                if (--depth_ == 0) closed_ = true;
                break;
            case ',':
                if (depth_ == 1) expecting_ = true;
                break;
            default: break;
        }
    }

    std::uint64_t wanted_;
    std::uint64_t count_ = 0;
    std::uint64_t depth_ = 0;
    int bom_left_ = 3;
    bool in_string_ = false;
    bool escaped_ = false;
    bool expecting_ = false;
    bool closed_ = false;
    bool stopped_ = false;
};

}  // namespace velmora::core::marlo
