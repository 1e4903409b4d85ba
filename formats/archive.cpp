/*
 * Turns integers, doubles and strings into bytes and back, with no type marks between them, so
 * values must be read in the order and with the types they were written. Numbers and length
 * prefixes are appended by Put. Each read goes through Take, the one place that checks the bounds
 * and moves m_offset.
 */
#include "formats/archive.h"

#include <bit>
#include <cstring>

void ArchiveWriter::Put(std::uint64_t value, int bytes) {
  // Shifting makes the byte order independent of the host: 300 in two bytes is 2C 01.
  for (int i = 0; i < bytes; ++i) m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void ArchiveWriter::WriteInt32(std::int32_t value) { Put(static_cast<std::uint32_t>(value), 4); }
void ArchiveWriter::WriteUInt32(std::uint32_t value) { Put(value, 4); }
void ArchiveWriter::WriteDouble(double value) { Put(std::bit_cast<std::uint64_t>(value), 8); }

void ArchiveWriter::WriteString(const std::string& value) {
  const std::size_t length = value.size();
  // 255 is the mark for a longer prefix, so 254 is the last length that fits one byte; 300 becomes
  // FF 2C 01.
  if (length < 255) {
    Put(length, 1);
  } else if (length < 65534) {
    Put(0xFF, 1);
    Put(length, 2);
  } else {
    Put(0xFF, 1);
    Put(0xFFFF, 2);
    Put(static_cast<std::uint32_t>(length), 4);
  }
  m_bytes.insert(m_bytes.end(), value.begin(), value.end());
}

bool ArchiveReader::Take(std::size_t count, const char* field, const std::uint8_t*& data) {
  // m_offset never passes the end, so this cannot wrap, as m_offset + count could for a huge
  // count.
  const std::size_t left = m_bytes.size() - m_offset;
  if (count > left) {
    m_error = "the file ends inside " + std::string(field) + " (at byte " +
              std::to_string(m_offset) + ", " + std::to_string(count) + " more bytes needed, " +
              std::to_string(left) + " left)";
    return false;
  }
  data = m_bytes.data() + m_offset;
  m_offset += count;
  return true;
}

namespace {
std::uint64_t LittleEndian(const std::uint8_t* data, int bytes) {
  std::uint64_t value = 0;
  // Widened before the shift: a byte promoted to int could not be shifted by 32 or more.
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(data[i]) << (8 * i);
  return value;
}
}  // namespace

bool ArchiveReader::ReadInt32(std::int32_t& value, const char* field) {
  const std::uint8_t* data = nullptr;
  if (!Take(4, field, data)) return false;
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(LittleEndian(data, 4)));
  return true;
}

bool ArchiveReader::ReadUInt32(std::uint32_t& value, const char* field) {
  const std::uint8_t* data = nullptr;
  if (!Take(4, field, data)) return false;
  value = static_cast<std::uint32_t>(LittleEndian(data, 4));
  return true;
}

bool ArchiveReader::ReadDouble(double& value, const char* field) {
  const std::uint8_t* data = nullptr;
  if (!Take(8, field, data)) return false;
  value = std::bit_cast<double>(LittleEndian(data, 8));
  return true;
}

bool ArchiveReader::ReadString(std::string& value, const char* field) {
  const std::uint8_t* data = nullptr;
  if (!Take(1, field, data)) return false;
  std::uint64_t length = data[0];
  if (length == 0xFF) {
    if (!Take(2, field, data)) return false;
    length = LittleEndian(data, 2);
    if (length == 0xFFFF) {
      if (!Take(4, field, data)) return false;
      length = LittleEndian(data, 4);
    }
  }
  // If this fails, the prefix stays consumed, so the read cannot simply be repeated.
  if (!Take(static_cast<std::size_t>(length), field, data)) return false;
  value.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return true;
}
