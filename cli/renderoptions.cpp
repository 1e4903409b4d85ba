#include "renderoptions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "hopfile.h"

const std::vector<FieldInfo>& Fields() {
  static const std::vector<FieldInfo> fields = {
      {"initialY", &ParameterSet::m_initialY, false},
      {"initialX", &ParameterSet::m_initialX, false},
      {"rotation", &ParameterSet::m_rotation, false},
      {"formula", &ParameterSet::m_formula, false},
      {"plotMode", &ParameterSet::m_plotMode, false},
      {"color1", &ParameterSet::m_color1, false},
      {"color2", &ParameterSet::m_color2, false},
      {"color3", &ParameterSet::m_color3, false},
      {"color4", &ParameterSet::m_color4, false},
      {"a", &ParameterSet::m_a, false},
      {"b", &ParameterSet::m_b, false},
      {"c", &ParameterSet::m_c, false},
      {"d", &ParameterSet::m_d, false},
      {"e", &ParameterSet::m_e, false},
      {"iterations", &ParameterSet::m_iterations, false},
      {"top", &ParameterSet::m_top, false},
      {"left", &ParameterSet::m_left, false},
      {"bottom", &ParameterSet::m_bottom, false},
      {"right", &ParameterSet::m_right, false},
      {"height", &ParameterSet::m_height, true},
      {"width", &ParameterSet::m_width, true},
      {"gamma", &ParameterSet::m_gamma, false, kGammaRange},
      {"brightness", &ParameterSet::m_brightness, false, kBrightnessRange},
      {"oversample", &ParameterSet::m_oversample, false, kOversampleRange},
      {"orbits", &ParameterSet::m_orbits, false, kOrbitsRange},
      {"spread", &ParameterSet::m_spread, false, kSpreadRange},
  };
  return fields;
}

const FieldInfo* FindField(std::string_view name) {
  for (const FieldInfo& field : Fields()) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

void Apply(const FieldAssignment& assignment, ParameterSet& p) {
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(p.*member)>;
        p.*member = std::get<Value>(assignment.value);
      },
      assignment.field->member);
}

namespace {

// Strips one optional '+'; a sign after it is refused, as is an empty text.
bool StripPlus(std::string_view& text, std::string& error) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      error = "not a number";
      return false;
    }
  }
  if (text.empty()) {
    error = "not a number";
    return false;
  }
  return true;
}

}  // namespace

std::optional<double> ParseDouble(std::string_view text, std::string& error) {
  if (!StripPlus(text, error)) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    error = "out of the range of a double";
    return std::nullopt;
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    error = "not a number";
    return std::nullopt;
  }
  return value;
}

std::optional<std::int32_t> ParseInt32(std::string_view text, std::string& error) {
  if (!StripPlus(text, error)) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    error = "out of range (" + std::to_string(std::numeric_limits<std::int32_t>::min()) + " to " +
            std::to_string(std::numeric_limits<std::int32_t>::max()) + ")";
    return std::nullopt;
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    error = "not a whole number";
    return std::nullopt;
  }
  return value;
}

std::optional<Colorref> ParseColour(std::string_view text, std::string& error) {
  const auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  bool ok = text.size() == 7 && text[0] == '#';
  Colorref rgb = 0;
  for (std::size_t i = 1; ok && i < 7; ++i) {
    const int digit = hex(text[i]);
    ok = digit >= 0;
    rgb = (rgb << 4) | static_cast<Colorref>(digit);
  }
  if (!ok) {
    error = "not a colour (#RRGGBB)";
    return std::nullopt;
  }
  // 0xRRGGBB as written, 0x00BBGGRR as stored.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

std::optional<FieldAssignment> ParseAssignment(std::string_view text, std::string& error) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    error = "--set " + std::string(text) + ": expected FIELD=VALUE";
    return std::nullopt;
  }
  const std::string_view name = text.substr(0, equals);
  const std::string_view value = text.substr(equals + 1);
  const FieldInfo* field = FindField(name);
  if (field == nullptr) {
    std::string known;
    for (const FieldInfo& f : Fields()) known += (known.empty() ? "" : ", ") + std::string(f.name);
    error = "--set: unknown field '" + std::string(name) + "' (fields: " + known + ")";
    return std::nullopt;
  }
  std::string reason;
  std::optional<FieldAssignment> result;
  const bool bounded =
      field->range.minimum != kUnbounded.minimum || field->range.maximum != kUnbounded.maximum;
  const auto inRange = [&](double v) {
    if (!bounded || field->range.Contains(v)) return true;
    reason = "out of range (" + FormatDouble(field->range.minimum) + " to " +
             FormatDouble(field->range.maximum) + ")";
    return false;
  };
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(std::declval<ParameterSet&>().*member)>;
        if constexpr (std::is_same_v<Value, double>) {
          if (const auto v = ParseDouble(value, reason); v && inRange(*v))
            result.emplace(field, *v);
        } else if constexpr (std::is_same_v<Value, std::int32_t>) {
          if (const auto v = ParseInt32(value, reason)) {
            if (field->imageSide && (*v < 1 || *v > kMaxFileImageSide)) {
              reason = "out of range (1 to " + std::to_string(kMaxFileImageSide) + ")";
            } else if (inRange(*v)) {
              result.emplace(field, *v);
            }
          } else if (field->imageSide && reason.starts_with("out of range")) {
            reason = "out of range (1 to " + std::to_string(kMaxFileImageSide) + ")";
          } else if (bounded && reason.starts_with("out of range")) {
            inRange(std::numeric_limits<double>::quiet_NaN());
          }
        } else if constexpr (std::is_same_v<Value, Colorref>) {
          if (const auto v = ParseColour(value, reason)) result.emplace(field, *v);
        } else {
          result.emplace(field, std::string(value));
        }
      },
      field->member);
  if (!result) error = "--set " + std::string(text) + ": " + reason;
  return result;
}

std::string FormatDouble(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 64 characters hold any double
  return std::string(buffer, end);
}

std::string FormatColour(Colorref value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", static_cast<unsigned>(value & 0xFF),
                static_cast<unsigned>((value >> 8) & 0xFF),
                static_cast<unsigned>((value >> 16) & 0xFF));
  std::string text = buffer;
  if ((value & 0xFF000000u) != 0) {
    std::snprintf(buffer, sizeof buffer, " (stored 0x%08X)", static_cast<unsigned>(value));
    text += buffer;
  }
  return text;
}

std::string QuoteString(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  out += '"';
  return out;
}

std::string GroupThousands(std::int64_t value) {
  const std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::string FormatParameterSet(const ParameterSet& p) {
  std::string out;
  for (const FieldInfo& field : Fields()) {
    out += field.name;
    out += " = ";
    std::visit(
        [&](auto member) {
          const auto& value = p.*member;
          using Value = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, double>) {
            out += FormatDouble(value);
          } else if constexpr (std::is_same_v<Value, std::int32_t>) {
            out += std::to_string(value);
          } else if constexpr (std::is_same_v<Value, Colorref>) {
            out += FormatColour(value);
          } else {
            out += QuoteString(value);
          }
        },
        field.member);
    out += '\n';
  }
  return out;
}

std::optional<ImageFormat> FormatOfOutput(std::string_view path) {
  const auto endsWith = [&](std::string_view ext) {
    if (path.size() <= ext.size()) return false;
    const std::string_view tail = path.substr(path.size() - ext.size());
    return std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
    });
  };
  if (endsWith(".bmp")) return ImageFormat::Bmp;
  if (endsWith(".png")) return ImageFormat::Png;
  return std::nullopt;
}

std::optional<Options> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  Options options;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" or "--name value" for the options that take a value.
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
      name = arg.substr(0, equals);
      inlineValue = arg.substr(equals + 1);
    }
    const auto takeValue = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < args.size()) return args[++i];
      error = "option " + name + " needs an argument";
      return std::nullopt;
    };
    const auto noValue = [&]() {
      if (!inlineValue) return true;
      error = "option " + name + " takes no argument";
      return false;
    };
    if (name == "--set") {
      const auto value = takeValue();
      if (!value) return std::nullopt;
      auto assignment = ParseAssignment(*value, error);
      if (!assignment) return std::nullopt;
      options.assignments.push_back(std::move(*assignment));
    } else if (name == "--save-hop") {
      const auto value = takeValue();
      if (!value) return std::nullopt;
      if (value->empty()) {
        error = "option --save-hop needs a file name";
        return std::nullopt;
      }
      options.saveHop = *value;
    } else if (name == "--threads") {
      const auto value = takeValue();
      if (!value) return std::nullopt;
      std::string reason;
      const auto threads = ParseInt32(*value, reason);
      if (!threads || *threads < 1 || *threads > kMaxThreads) {
        error = "option --threads needs a whole number from 1 to " + std::to_string(kMaxThreads);
        return std::nullopt;
      }
      options.threads = *threads;
    } else if (name == "--defaults") {
      if (!noValue()) return std::nullopt;
      options.defaults = true;
    } else if (name == "--print") {
      if (!noValue()) return std::nullopt;
      options.print = true;
    } else if (name == "--progress") {
      if (!noValue()) return std::nullopt;
      options.progress = true;
    } else if (name == "--no-progress") {
      if (!noValue()) return std::nullopt;
      options.progress = false;
    } else if (name == "--help" || name == "-h") {
      if (!noValue()) return std::nullopt;
      options.help = true;
    } else if (name == "--version") {
      if (!noValue()) return std::nullopt;
      options.version = true;
    } else {
      error = "unknown option '" + arg + "'";
      return std::nullopt;
    }
  }
  if (options.help || options.version) return options;

  std::size_t next = 0;
  if (!options.defaults) {
    if (positional.empty()) {
      error = "no input file (give INPUT.hop or --defaults)";
      return std::nullopt;
    }
    options.input = positional[next++];
    if (options.input.empty()) {
      error = "the input file name is empty";
      return std::nullopt;
    }
  }
  const bool hasOutput = next < positional.size();
  if (hasOutput) options.output = positional[next++];
  if (next < positional.size()) {
    error = "unexpected argument '" + positional[next] + "'";
    return std::nullopt;
  }
  if (hasOutput) {
    const auto format = FormatOfOutput(options.output);
    if (!format) {
      error = "cannot tell the image format of '" + options.output +
              "' (the output name must end in .bmp or .png)";
      return std::nullopt;
    }
    options.format = *format;
  }
  return options;
}

std::string UsageText() {
  return R"(Usage:
  plivet-render [OPTIONS] INPUT.hop [OUTPUT]
  plivet-render [OPTIONS] --defaults [OUTPUT]

Renders a Hopalong attractor from a .hop parameter file (or from the
defaults of File New) without a window, and writes the picture.

  OUTPUT ending in .bmp    the 24-bit Windows bitmap that "Save BMP" writes
  OUTPUT ending in .png    a PNG of the same pixels (lossless, 24-bit RGB)
  no OUTPUT                nothing is rendered or written

Options:
  --defaults               start from the defaults of File New instead of a file
  --set FIELD=VALUE        change one field after loading; repeatable, applied
                           in order. Fields: width, height (1 to 16384), a, b,
                           c, d, e, rotation, initialX, initialY, top, left,
                           bottom, right (numbers), iterations (whole number),
                           color1 .. color4 (#RRGGBB), plotMode, formula (text),
                           gamma (0.1 to 10), brightness (0.01 to 100),
                           oversample (1 to 4), orbits (1 to 4096),
                           spread (0 to 1000)
  --save-hop FILE          write the resulting parameter set as a .hop file
  --print                  print the parameter set to stdout, one
                           "field = value" line per field
  --threads N              run the orbits of a density picture on at most N
                           threads (default: every usable processor); the
                           picture is the same for any N
  --progress               show a progress line on stderr
  --no-progress            do not (the default when stderr is not a terminal)
  -h, --help               show this help and exit
  --version                show the version and exit

Exit status: 0 on success, 1 when a file cannot be read or written or the
render is interrupted, 2 for a usage error.
)";
}
