// The archive encodings of the parameter files: little-endian integers and
// doubles, and strings behind a one-, three- or seven-byte length prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class ArchiveWriter {
 public:
  void WriteInt32(std::int32_t value);
  void WriteUInt32(std::uint32_t value);
  void WriteDouble(double value);
  void WriteString(const std::string& value);

  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  void Put(std::uint64_t value, int bytes);
  std::vector<std::uint8_t> m_bytes;
};

// Reads from a byte range. Every read returns false, and leaves its target
// alone, when the bytes run out; Error() then says where.
class ArchiveReader {
 public:
  explicit ArchiveReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  bool ReadInt32(std::int32_t& value, const char* field);
  bool ReadUInt32(std::uint32_t& value, const char* field);
  bool ReadDouble(double& value, const char* field);
  // The length is checked against the bytes left before anything is
  // allocated, so a prefix that claims 4 GiB costs nothing.
  bool ReadString(std::string& value, const char* field);

  // The bytes not read yet.
  std::span<const std::uint8_t> Rest() const { return m_bytes.subspan(m_offset); }
  std::size_t Offset() const { return m_offset; }
  std::size_t Size() const { return m_bytes.size(); }
  const std::string& Error() const { return m_error; }

 private:
  bool Take(std::size_t count, const char* field, const std::uint8_t*& data);
  std::span<const std::uint8_t> m_bytes;
  std::size_t m_offset = 0;
  std::string m_error;
};
