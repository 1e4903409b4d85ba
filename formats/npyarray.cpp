/*
 * Writes and reads the header of a .npy array, and puts its shape and dtype into words for
 * messages. Writing joins a Python dict literal, its padding and a ten-byte prefix. Reading goes
 * the other way: ParseNpyHeader checks the magic bytes and the version, works out where the dict's
 * text lies, and hands that text to DictReader, whose methods share one position that moves
 * forward through it. Fields go straight into the caller's NpyArray, so after a failure it may be
 * partly filled and must not be used.
 */
#include "formats/npyarray.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "formats/parametertext.h"

namespace counts {

// Builds the dict first, because the prefix needs its padded length. For descr "<i4" and shape {2}
// the dict has 57 characters; the 10 prefix bytes and the newline make 68, so 60 spaces bring the
// header to 128 bytes and the stored length is 118. That length has two bytes, so the padded dict
// must stay below 65536 bytes.
std::string NpyHeader(std::string_view descr, const std::vector<std::uint64_t>& shape) {
  std::string dict = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    dict += std::to_string(shape[i]);
    // Python needs the comma in a tuple of one: {2} gives (2,), {3, 4} gives (3, 4), and an empty
    // shape gives ().
    if (i + 1 < shape.size() || shape.size() == 1) dict += ',';
    if (i + 1 < shape.size()) dict += ' ';
  }
  dict += "), }";
  const std::size_t unpadded = 10 + dict.size() + 1;
  // The outer remainder makes the padding 0, not 64, when the length is already a multiple of 64.
  dict.append((64 - unpadded % 64) % 64, ' ');
  dict += '\n';
  std::string out = "\x93NUMPY";
  out += '\x01';
  // Appended as a char; as a string literal the zero byte would count as the terminator and be
  // lost.
  out += '\x00';
  out += static_cast<char>(dict.size() & 0xFF);
  out += static_cast<char>(dict.size() >> 8);
  return out + dict;
}

namespace {

// The parser of the header's Python literal: a dict of 'descr' (a string),
// 'fortran_order' (True or False) and 'shape' (a tuple of whole numbers).
class DictReader {
 public:
  explicit DictReader(std::string_view text) : m_text(text) {}

  bool Parse(NpyArray& out, std::string& error) {
    bool haveDescr = false;
    bool haveOrder = false;
    bool haveShape = false;
    if (!Take('{')) return Fail("the header is not a dict", error);
    // Keys may come in any order, and a key given twice keeps its last value. Testing for '}' at
    // the top of each round accepts a comma before the brace, which NpyHeader writes too.
    for (;;) {
      Skip();
      if (Take('}')) break;
      std::string key;
      if (!String(key)) return Fail("the header is not a dict", error);
      if (!Take(':')) return Fail("the header is not a dict", error);
      Skip();
      if (key == "descr") {
        if (!String(out.descr)) return Fail("its 'descr' is not a string", error);
        haveDescr = true;
      } else if (key == "fortran_order") {
        if (m_text.substr(m_at).starts_with("True")) {
          out.fortranOrder = true;
          m_at += 4;
        } else if (m_text.substr(m_at).starts_with("False")) {
          out.fortranOrder = false;
          m_at += 5;
        } else {
          return Fail("its 'fortran_order' is neither True nor False", error);
        }
        haveOrder = true;
      } else if (key == "shape") {
        if (!Shape(out.shape)) return Fail("its 'shape' is not a tuple of whole numbers", error);
        haveShape = true;
      } else {
        return Fail("the header holds an unknown key " + listing::QuotedForMessage(key), error);
      }
      Skip();
      if (Take(',')) continue;
      Skip();
      if (Take('}')) break;
      return Fail("the header is not a dict", error);
    }
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\n')) ++m_at;
    if (m_at != m_text.size()) return Fail("the header holds more than a dict", error);
    if (!haveDescr || !haveOrder || !haveShape) {
      return Fail("the header lacks 'descr', 'fortran_order' or 'shape'", error);
    }
    return true;
  }

 private:
  static bool Fail(const std::string& reason, std::string& error) {
    error = reason;
    return false;
  }
  void Skip() {
    while (m_at < m_text.size() && m_text[m_at] == ' ') ++m_at;
  }
  bool Take(char c) {
    Skip();
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  // Escapes are refused, not decoded. The search stops at the first matching quote even if it is
  // an escaped one, but the backslash before it is then part of the result and makes the call
  // fail.
  bool String(std::string& out) {
    Skip();
    if (m_at >= m_text.size() || (m_text[m_at] != '\'' && m_text[m_at] != '"')) return false;
    const char quote = m_text[m_at++];
    const std::size_t end = m_text.find(quote, m_at);
    if (end == std::string_view::npos) return false;
    out = std::string(m_text.substr(m_at, end - m_at));
    m_at = end + 1;
    return out.find('\\') == std::string::npos;
  }
  bool Number(std::uint64_t& out) {
    Skip();
    const std::size_t start = m_at;
    std::uint64_t value = 0;
    while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
      // Tested before the multiplication, so that value * 10 + 9 cannot wrap. The limit is
      // 1844674407370955160, which makes 18446744073709551609 the largest number read.
      if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(m_text[m_at++] - '0');
    }
    out = value;
    return m_at > start;
  }
  bool Shape(std::vector<std::uint64_t>& out) {
    out.clear();
    if (!Take('(')) return false;
    for (;;) {
      if (Take(')')) return true;
      std::uint64_t n = 0;
      // At most 32 dimensions: with 32 stored, one more number is refused. "()" never gets here
      // and leaves an empty shape.
      if (!Number(n) || out.size() == 32) return false;
      out.push_back(n);
      if (Take(',')) continue;
      return Take(')');
    }
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

}  // namespace

bool ParseNpyHeader(std::span<const std::uint8_t> bytes, NpyArray& out, std::string& error) {
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "\x93NUMPY", 6) != 0) {
    error = "not a .npy array";
    return false;
  }
  // Version 1 has a two-byte length and its text at offset 10; versions 2 and 3 have a four-byte
  // length and their text at 12. The minor version in byte 7 is not looked at.
  const int major = bytes[6];
  std::uint64_t length = 0;
  std::uint64_t start = 0;
  if (major == 1) {
    length = bytes[8] | static_cast<std::uint64_t>(bytes[9]) << 8;
    start = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12) {
      error = "unexpected end of the .npy header";
      return false;
    }
    length = bytes[8] | static_cast<std::uint64_t>(bytes[9]) << 8 |
             static_cast<std::uint64_t>(bytes[10]) << 16 |
             static_cast<std::uint64_t>(bytes[11]) << 24;
    start = 12;
  } else {
    error = ".npy format version " + std::to_string(major) + " is not read";
    return false;
  }
  // The length is below 2^32, so this 64-bit sum cannot wrap.
  if (start + length > bytes.size()) {
    error = "unexpected end of the .npy header";
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data() + start),
                              static_cast<std::size_t>(length));
  if (!DictReader(text).Parse(out, error)) return false;
  out.headerSize = start + length;
  return true;
}

std::uint64_t Elements(const std::vector<std::uint64_t>& shape) {
  std::uint64_t n = 1;
  for (const std::uint64_t d : shape) {
    // Divides instead of multiplying, to see an overflow before it happens: for {2^32, 2^32} the
    // second round finds 2^32 > 2^32 - 1 and returns 0. A dimension of 0 gives 0 as well, so the
    // caller cannot tell the two apart; an empty shape gives 1.
    if (d != 0 && n > std::numeric_limits<std::uint64_t>::max() / d) return 0;
    n *= d;
  }
  return n;
}

std::string ShapeText(const std::vector<std::uint64_t>& shape) {
  std::string out = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(shape[i]);
  }
  return out + (shape.size() == 1 ? ",)" : ")");
}

std::string DtypeText(std::string_view descr) {
  const std::string quoted = listing::QuotedForMessage(descr);
  if (descr.size() < 2) return quoted;
  const char order = descr[0];
  const char kind = descr[1];
  const std::string_view digits = descr.substr(2);
  std::uint64_t size = 0;
  for (const char c : digits) {
    // The bound on size keeps the product below and the later size * 8 far from overflowing,
    // however many digits the file holds.
    if (c < '0' || c > '9' || size > 1000000) return quoted;
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (order != '<' && order != '>' && order != '|' && order != '=') return quoted;
  std::string name;
  switch (kind) {
    case 'b':
      name = "bool";
      break;
    case 'i':
      name = "int" + std::to_string(size * 8);
      break;
    case 'u':
      name = "uint" + std::to_string(size * 8);
      break;
    case 'f':
      name = "float" + std::to_string(size * 8);
      break;
    case 'c':
      name = "complex" + std::to_string(size * 8);
      break;
    case 'S':
      name = "bytes";
      break;
    case 'U':
      name = "str";
      break;
    case 'O':
      name = "object";
      break;
    default:
      return quoted;
  }
  // Only an object may lack a size: "|O" is named, "<i" is quoted alone.
  if (digits.empty() && kind != 'O') return quoted;
  // Bytes, bools and objects have no byte order; "<" is this machine's.
  if (order == '>' && size > 1 && kind != 'S') name = "big-endian " + name;
  return name + " (" + quoted + ")";
}

// An array member, its header read and its size checked against it.

}  // namespace counts
