// Places in a JSON-array text: where the elements of the top-level array start, found by
// a scan that follows strings (with their escapes) and the nesting of brackets and braces,
// without parsing values.  A streaming reader that fails inside the array uses it to say
// where the element it could not read begins (a parser's own message rarely does).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/marlo/text_places.hpp"

namespace velmora::core::marlo {

// Follows the strings of a JSON text, so that brackets, braces and commas inside them are
// told from the text's own: `inside` turns true at a string's opening quote (set by the
// scan), and take() is given each character after it until the closing quote.
struct JsonStrings {
    bool inside = false;

    void take(std::uint32_t c) {
        if (escaped_)
            escaped_ = false;
        else if (c == '\\')
            escaped_ = true;
        else if (c == '"')
            inside = false;
    }

private:
    bool escaped_ = false;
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
            if (!at_.in_mark(c)) step(c);  // a byte order mark before the text is read past
            at_.step(c);
            end = at_.place;
        }
        return !(found || stopped_);
    }

private:
    static bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void step(unsigned char c) {
        if (strings_.inside) {
            strings_.take(c);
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
            case '"': strings_.inside = true; break;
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
    PlaceCounter at_;
    JsonStrings strings_;
    bool expecting_ = false;
    bool closed_ = false;
    bool stopped_ = false;
};

// The deepest nesting of arrays and objects that a JSON reader of the library takes, the
// outermost array or object counted as level 1.  A streaming parser keeps the path to the
// value it is in for every level, and that costs memory growing with the square of the
// depth (20,000 levels, 80 KB of brackets, take about a gigabyte); no data set nests
// anywhere near this limit, whose cost stays below a megabyte.
inline constexpr std::uint64_t kJsonDepthLimit = 512;

// Fed a JSON text in chunks (bytes, or the code units of decoded text), finds the first
// bracket or brace that opens a level past `limit`, following strings and their escapes
// so that brackets inside strings do not count.  Values are not parsed: text that is not
// JSON is scanned all the same, and a parser finds its faults.
class JsonDepthGuard {
public:
    explicit JsonDepthGuard(std::uint64_t limit = kJsonDepthLimit) : limit_(limit) {}

    bool exceeded = false;
    std::uint64_t offset = 0;  // of the bracket that opened level limit + 1, once exceeded

    // Scans `n` more code units; returns how many of them lie before the bracket that
    // went past the limit (n when none did).
    template <class Unit>
    std::size_t feed(const Unit* data, std::size_t n) {
        if (exceeded) return 0;
        // The state in locals: stores to members could alias the text (a char pointer may
        // point anywhere) and would be written back at every byte.
        JsonStrings strings = strings_;
        std::uint64_t depth = depth_;
        std::size_t i = 0;
        for (; i < n; ++i) {
            const auto c = static_cast<std::uint32_t>(data[i]);
            if (strings.inside) {
                strings.take(c);
                continue;
            }
            if (c == '"') {
                strings.inside = true;
            } else if (c == '[' || c == '{') {
                if (++depth > limit_) {
                    exceeded = true;
                    offset = seen_ + i;
                    break;
                }
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
        }
        strings_ = strings;
        depth_ = depth;
        seen_ += i;
        return i;
    }

    std::uint64_t limit() const { return limit_; }

private:
    std::uint64_t limit_;
    std::uint64_t depth_ = 0, seen_ = 0;
    JsonStrings strings_;
};

}  // namespace velmora::core::marlo
