// The NumPy .npy arrays of counts files and shards: the header of a version
// 1.0 file as numpy writes it, and the header of any version read back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace counts {

// The header of a version 1.0 .npy file, padded with spaces to a multiple of
// 64 bytes, as numpy writes it.
std::string NpyHeader(std::string_view descr, const std::vector<std::uint64_t>& shape);

struct NpyArray {
  std::string descr;
  bool fortranOrder = false;
  std::vector<std::uint64_t> shape;
  std::uint64_t headerSize = 0;  // bytes before the data
};

// Reads the header at the start of `bytes` (which must hold all of it).
bool ParseNpyHeader(std::span<const std::uint8_t> bytes, NpyArray& out, std::string& error);

// The number of elements of an array of `shape`; 0 when it does not fit in
// 64 bits.
std::uint64_t Elements(const std::vector<std::uint64_t>& shape);
// The shape as Python writes a tuple: "(2,)", "(3, 4)".
std::string ShapeText(const std::vector<std::uint64_t>& shape);

// A dtype as a NumPy user knows it, with its descr quoted as messages quote
// a value from a file: "int32 (\"<i4\")", "big-endian uint64 (\">u8\")",
// "bytes (\"|S30\")", "str (\"<U30\")"; an unknown descr quoted alone.
std::string DtypeText(std::string_view descr);

}  // namespace counts
