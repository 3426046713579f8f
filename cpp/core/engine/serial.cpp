/*
 * Turns integers, doubles, texts and lists into little-endian bytes and back, and computes the
 * CRC-32 of a run of bytes. Writer calls append to one string and, when a field list was given,
 * record where each field landed. Reader calls advance one cursor, so fields must be read in the
 * order and with the types they were written in. Texts and lists carry a 64-bit count in front. A
 * read that fails its length or range test ends in corrupt_bytes, which throws.
 */
#include "core/engine/serial.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace velmora::core::engine {

void corrupt_bytes(const char* detail) {
    std::string text = "engine model bytes are truncated or corrupt";
    if (detail) text += std::string(": ") + detail;
    throw std::invalid_argument(text);
}

namespace {
[[noreturn]] void truncated() { corrupt_bytes(); }

// Eight tables: t[0] the bytewise one, t[k] a byte followed by k zero bytes, so that the
// loop takes eight bytes a step.
struct CrcTables {
    std::uint32_t t[8][256];
    constexpr CrcTables() : t{} {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Each table is derived from the one before it, so t[0] has to be complete first.
        for (int k = 1; k < 8; ++k)
            for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
};
constexpr CrcTables kCrc;

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

// The register is inverted on entry and again on return, so a result can be passed back as crc:
// the checksum of a, continued over b, equals that of a and b joined.
std::uint32_t crc32(const void* data, std::size_t n, std::uint32_t crc) {
    const auto* p = static_cast<const unsigned char*>(data);
    const auto& t = kCrc.t;
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        // Only the first word takes in the running crc. Its lowest byte has seven more bytes after
        // it in this step, hence t[7], and so on down to t[0] for the last byte.
        const std::uint32_t one = le32(p) ^ crc, two = le32(p + 4);
        crc = t[7][one & 0xFFu] ^ t[6][(one >> 8) & 0xFFu] ^ t[5][(one >> 16) & 0xFFu] ^ t[4][one >> 24] ^
              t[3][two & 0xFFu] ^ t[2][(two >> 8) & 0xFFu] ^ t[1][(two >> 16) & 0xFFu] ^ t[0][two >> 24];
    }
    for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

// Fixed little-endian layout so that bytes written on one machine load on another.
namespace {
// The low byte goes first: 258 in 4 bytes becomes 2, 1, 0, 0. Shifting the value keeps the result
// independent of the machine's byte order.
void put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
}
std::uint64_t bits_of(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
}  // namespace

void ByteWriter::raw(const void* data, std::size_t n) { out_.append(static_cast<const char*>(data), n); }
void ByteWriter::u8(std::uint8_t v) {
    // The field's offset is taken as the string's size less the field's, so note has to follow
    // put.
    put(out_, v, 1);
    note(1, 'b');
}
void ByteWriter::u32(std::uint32_t v) {
    put(out_, v, 4);
    note(4, 'u');
}
void ByteWriter::u64(std::uint64_t v) {
    put(out_, v, 8);
    note(8, 'q');
}
void ByteWriter::i64(std::int64_t v) {
    put(out_, static_cast<std::uint64_t>(v), 8);
    note(8, 'i');
}
void ByteWriter::f64(double v) {
    put(out_, bits_of(v), 8);
    note(8, 'd');
}
void ByteWriter::text(const std::string& s) {
    put(out_, s.size(), 8);
    note(8, 'n');
    raw(s.data(), s.size());
    if (!s.empty()) note(s.size(), 't');
}
void ByteWriter::model(const std::string& bytes) {
    text(bytes);
    // An empty text lists only its count, and without this test that 'n' entry would be relabelled
    // 'm'.
    if (fields_ && !bytes.empty()) fields_->back().type = 'm';
}
void ByteWriter::doubles(const double* v, std::size_t n) {
    put(out_, n, 8);
    note(8, 'n');
    for (std::size_t i = 0; i < n; ++i) {
        put(out_, bits_of(v[i]), 8);
        note(8, 'e');
    }
}

void ByteReader::raw(void* out, std::size_t n) {
    // Tested before copying, so a short input leaves both out and the cursor untouched.
    if (remaining() < n) truncated();
    std::memcpy(out, p_, n);
    p_ += n;
}
std::uint8_t ByteReader::u8() {
    if (p_ == end_) truncated();
    return static_cast<std::uint8_t>(*p_++);
}
std::uint32_t ByteReader::u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
    return v;
}
std::uint64_t ByteReader::u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(u8()) << (8 * i);
    return v;
}
std::int64_t ByteReader::i64() { return static_cast<std::int64_t>(u64()); }
double ByteReader::f64() {
    std::uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
bool ByteReader::boolean() {
    std::uint8_t b = u8();
    if (b > 1) truncated();
    return b == 1;
}
std::size_t ByteReader::count(std::size_t unit) {
    std::uint64_t n = u64();
    // Dividing avoids the overflow that n * unit could have: 20 bytes left with unit 8 admit a
    // count of at most 2. A unit of 0 skips the test.
    if (unit != 0 && n > remaining() / unit) truncated();
    return static_cast<std::size_t>(n);
}
std::int64_t ByteReader::i64_in(std::int64_t lo, std::int64_t hi) {
    const std::int64_t v = i64();
    if (v < lo || v > hi) truncated();
    return v;
}
std::uint64_t ByteReader::u64_in(std::uint64_t lo, std::uint64_t hi) {
    const std::uint64_t v = u64();
    if (v < lo || v > hi) truncated();
    return v;
}
double ByteReader::finite() {
    const double v = f64();
    if (!std::isfinite(v)) truncated();
    return v;
}
double ByteReader::f64_in(double lo, double hi) {
    const double v = f64();
    // NaN compares false with both bounds, so the range test alone would let it through.
    if (!std::isfinite(v) || v < lo || v > hi) truncated();
    return v;
}
double ByteReader::finite_or_nan() {
    const double v = f64();
    if (std::isinf(v)) truncated();
    return v;
}
std::vector<double> ByteReader::finite_doubles() {
    std::vector<double> v = doubles();
    for (double d : v)
        if (!std::isfinite(d)) truncated();
    return v;
}
std::string ByteReader::text() {
    std::size_t n = count(1);
    std::string s(p_, n);
    p_ += n;
    return s;
}
std::vector<double> ByteReader::doubles() {
    // The count is checked against the bytes left before the vector is allocated, so a corrupt
    // length cannot request a huge block.
    std::size_t n = count(8);
    std::vector<double> v(n);
    for (auto& d : v) d = f64();
    return v;
}

}  // namespace velmora::core::engine
