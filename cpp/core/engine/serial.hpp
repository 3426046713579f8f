// Byte layout of serialised engine models: little-endian fixed-width fields appended to
// a std::string.  A reader that runs past the end or meets an impossible value throws
// std::invalid_argument, so a truncated or foreign byte string never yields a model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::core::engine {

// Version of the byte layout of engine models.  1: time track, then the kind's state;
// 2: the time track also carries the histogram of time-stamp spacings; 3: and what the
// time stamps say of their calendar; 4: and their time zone, if any; 5: the bytes end
// with the CRC-32 of all before it, so that a changed byte is refused rather than read as
// another model; 6: the time track also carries the least and greatest value given.  Every
// earlier format stays readable.
constexpr std::uint32_t kModelBytesFormat = 6;
// The first format whose bytes end with their checksum.
constexpr std::uint32_t kChecksummedFormat = 5;

// CRC-32 (the polynomial of zlib and PNG) of n bytes, continuing from `crc` (0 to start).
std::uint32_t crc32(const void* data, std::size_t n, std::uint32_t crc = 0);

// The error every reader throws for bytes that cannot be a model's (std::invalid_argument
// "engine model bytes are truncated or corrupt", with what was found wrong when given).
[[noreturn]] void corrupt_bytes(const char* detail = nullptr);

// Where a writer put one field of its bytes: its offset, its length and what it holds
// ('b' a byte or truth value, 'u' 32 bits, 'i' a signed and 'q' an unsigned 64-bit
// integer, 'd' a double, 'n' the count of the elements or bytes that follow, 'e' one
// double of such a list, 't' a text's bytes, 'm' the bytes of a model kept inside).
// Lets tests change each field of a model's bytes by itself.
struct ByteField {
    std::size_t offset;
    std::size_t size;
    char type;
};

class ByteWriter {
public:
    ByteWriter() = default;
    // A writer that also lists each field it writes in `fields`.
    explicit ByteWriter(std::vector<ByteField>* fields) : fields_(fields) {}
    void u8(std::uint8_t v);
    void u32(std::uint32_t v);
    void i64(std::int64_t v);
    void u64(std::uint64_t v);
    void f64(double v);
    void boolean(bool v) { u8(v ? 1 : 0); }
    void text(const std::string& s);
    // The bytes of another model (its serialise()), written as a text.
    void model(const std::string& bytes);
    void doubles(const std::vector<double>& v) { doubles(v.data(), v.size()); }
    void doubles(const double* v, std::size_t n);
    void raw(const void* data, std::size_t n);
    const std::string& bytes() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void note(std::size_t size, char type) {
        if (fields_) fields_->push_back({out_.size() - size, size, type});
    }
    std::string out_;
    std::vector<ByteField>* fields_ = nullptr;
};

class ByteReader {
public:
    ByteReader(const char* data, std::size_t n) : p_(data), end_(data + n) {}
    explicit ByteReader(const std::string& s) : ByteReader(s.data(), s.size()) {}
    std::uint8_t u8();
    std::uint32_t u32();
    std::int64_t i64();
    std::uint64_t u64();
    double f64();
    bool boolean();
    std::string text();
    std::vector<double> doubles();
    void raw(void* out, std::size_t n);
    // Fields held to what the kind can hold: a value out of its range reads as corrupt
    // bytes.  Integers within [lo, hi]; doubles finite (within [lo, hi]), or NaN where NaN
    // means "none"; lists of finite doubles.
    std::int64_t i64_in(std::int64_t lo, std::int64_t hi);
    std::uint64_t u64_in(std::uint64_t lo, std::uint64_t hi);
    double finite();
    double f64_in(double lo, double hi);
    double finite_or_nan();
    std::vector<double> finite_doubles();
    bool at_end() const { return p_ == end_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
    // A count that must fit in what is left (each element at least `unit` bytes).
    std::size_t count(std::size_t unit);

private:
    const char* p_;
    const char* end_;
};

}  // namespace velmora::core::engine
