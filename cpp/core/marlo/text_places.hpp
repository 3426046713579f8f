// Places in a text read as bytes: the offset, line and column of a byte, and the first
// byte that is not well-formed UTF-8.  A reader that fails part-way through a file uses
// them to say where (a decoder's own position is often relative to the chunk it had).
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

// Follows the place of the next byte through a text fed byte by byte.
class PlaceCounter {
public:
    TextPlace place;  // of the next byte

    // Whether `c`, the next byte, belongs to a UTF-8 byte order mark at the start.
    bool in_mark(unsigned char c) const { return bom_left_ > 0 && c == kBom[3 - bom_left_]; }

    void step(unsigned char c) {
        const bool mark = in_mark(c);
        bom_left_ = mark ? bom_left_ - 1 : 0;
        ++place.offset;
        if (c == '\n') {
            ++place.line;
            place.column = 1;
        } else if (!mark && (c & 0xC0) != 0x80) {
            ++place.column;
        }
    }

    // Steps over the bytes up to (not including) the text's byte `offset`; returns true
    // once `place` is there.
    bool advance_to(std::uint64_t offset, const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n && place.offset < offset; ++i) step(static_cast<unsigned char>(data[i]));
        return place.offset >= offset;
    }

private:
    static constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
    int bom_left_ = 3;
};

// Fed a text in chunks, finds the first byte where it stops being well-formed UTF-8, by
// the rules of Python's strict decoder (no overlong forms, no surrogates, nothing past
// U+10FFFF): `bad` turns true with `offset` the byte where the faulty sequence starts.
// A sequence cut off by the end of the text is faulty too: call finish() after the last
// chunk.
class Utf8Check {
public:
    bool bad = false;
    std::uint64_t offset = 0;

    // Scans `n` more bytes; returns false once a fault is found.
    bool feed(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n && !bad; ++i, ++at_) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (need_ > 0) {
                if (c >= lo_ && c <= hi_) {
                    --need_;
                    lo_ = 0x80;
                    hi_ = 0xBF;
                    continue;
                }
                fault(start_);
                break;
            }
            if (c < 0x80) continue;
            start_ = at_;
            lo_ = 0x80;
            hi_ = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                need_ = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                need_ = 2;
                if (c == 0xE0) lo_ = 0xA0;  // no overlong form
                if (c == 0xED) hi_ = 0x9F;  // no surrogate
            } else if (c >= 0xF0 && c <= 0xF4) {
                need_ = 3;
                if (c == 0xF0) lo_ = 0x90;  // no overlong form
                if (c == 0xF4) hi_ = 0x8F;  // nothing past U+10FFFF
            } else {
                fault(at_);
            }
        }
        return !bad;
    }

    // The end of the text: a sequence still open is faulty.
    void finish() {
        if (!bad && need_ > 0) fault(start_);
    }

private:
    void fault(std::uint64_t where) {
        bad = true;
        offset = where;
    }

    std::uint64_t at_ = 0, start_ = 0;
    int need_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;
};

}  // namespace velmora::core::marlo
