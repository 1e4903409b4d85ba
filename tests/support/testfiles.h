// Files assembled byte by byte for the tests of the file formats and the
// document.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/hopfile.h"
#include "tests/support/files.h"

// Little-endian values appended one by one, independent of the archive code.
class ByteBuilder {
 public:
  ByteBuilder& U8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  ByteBuilder& U16(std::uint16_t v) { return Le(v, 2); }
  ByteBuilder& I32(std::int32_t v) { return Le(static_cast<std::uint32_t>(v), 4); }
  ByteBuilder& U32(std::uint32_t v) { return Le(v, 4); }
  ByteBuilder& F64(double v) { return Le(std::bit_cast<std::uint64_t>(v), 8); }
  ByteBuilder& Chars(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // A string with a one-byte length.
  ByteBuilder& Short(const std::string& s) {
    return U8(static_cast<std::uint8_t>(s.size())).Chars(s);
  }
  Bytes bytes;

 private:
  ByteBuilder& Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// The 124-byte fixed part of a file with the given size; every other field
// holds a value of its own so that misplaced fields show.
inline ByteBuilder FixedPart(std::int32_t width, std::int32_t height) {
  ByteBuilder b;
  b.I32(width).I32(height);
  b.F64(1.5).F64(-2.25).F64(0.1).F64(-0.0).F64(7.75);  // A to E
  b.F64(33.0).F64(-0.5).F64(0.625);                    // rotation, initial X, initial Y
  b.I32(123456);                                       // iterations
  b.F64(4.0).F64(-3.0).F64(-2.0).F64(1.0);             // top, left, bottom, right
  b.U32(0x00010203).U32(0x00AABBCC).U32(0xFF102030).U32(0x00000001);
  return b;
}

inline Bytes SmallFile(std::int32_t width, std::int32_t height) {
  ByteBuilder b = FixedPart(width, height);
  b.Short("Blend (Gradient)").Short("Tarnwell Nine");
  return b.bytes;
}
