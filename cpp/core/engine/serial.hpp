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
// another model.  Every earlier format stays readable.
constexpr std::uint32_t kModelBytesFormat = 5;
// The first format whose bytes end with their checksum.
constexpr std::uint32_t kChecksummedFormat = 5;

// CRC-32 (the polynomial of zlib and PNG) of n bytes, continuing from `crc` (0 to start).
std::uint32_t crc32(const void* data, std::size_t n, std::uint32_t crc = 0);

// The error every reader throws for bytes that cannot be a model's (std::invalid_argument
// "engine model bytes are truncated or corrupt", with what was found wrong when given).
[[noreturn]] void corrupt_bytes(const char* detail = nullptr);

class ByteWriter {
public:
    void u8(std::uint8_t v);
    void u32(std::uint32_t v);
    void i64(std::int64_t v);
    void u64(std::uint64_t v);
    void f64(double v);
    void boolean(bool v) { u8(v ? 1 : 0); }
    void text(const std::string& s);
    void doubles(const std::vector<double>& v) { doubles(v.data(), v.size()); }
    void doubles(const double* v, std::size_t n);
    void raw(const void* data, std::size_t n);
    const std::string& bytes() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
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
    bool at_end() const { return p_ == end_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
    // A count that must fit in what is left (each element at least `unit` bytes).
    std::size_t count(std::size_t unit);

private:
    const char* p_;
    const char* end_;
};

}  // namespace velmora::core::engine
