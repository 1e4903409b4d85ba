// The class Parameters of the module: the parameter set over the field
// table, each field an attribute, read and written as the listing does.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/colourchannels.h"
#include "engine/colourtext.h"
#include "engine/formula.h"
#include "engine/numbertext.h"
#include "formats/atomicfile.h"
#include "formats/hopfile.h"
#include "formats/parameterfile.h"
#include "formats/parametertext.h"
#include "formats/pngfile.h"
#include "python/plivetmodule.h"

namespace pyplivet {

namespace {

// Bytes that are not valid UTF-8 become lone surrogates instead of an error: 0xE9 on its own turns
// into U+DCE9. TextFromPython maps them back, so such text survives being read and set again.
py::object TextToPython(const std::string& text) {
  PyObject* s =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  // The decoder returns a new reference, so it is stolen; borrowing it would leak the string.
  return py::reinterpret_steal<py::object>(s);
}

// The reverse of TextToPython. A bytes object is taken as it is, without a check of its encoding;
// anything else that is not a str raises TypeError under the field's name.
std::string TextFromPython(py::handle value, const std::string& name) {
  if (PyBytes_Check(value.ptr())) return value.cast<std::string>();
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(name + " takes a str, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  PyObject* bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
  if (bytes == nullptr) throw py::error_already_set();
  const auto owned = py::reinterpret_steal<py::bytes>(bytes);
  return owned.cast<std::string>();
}

// The alternative held by the field's value picks the Python type. The final std::get relies on
// text being the one kind left after the three tests.
py::object FieldToPython(const listing::FieldInfo& field, const ParameterSet& p) {
  const listing::FieldValue value = listing::ValueOf(field, p);
  if (const auto* d = std::get_if<double>(&value)) return py::float_(*d);
  if (const auto* i = std::get_if<std::int32_t>(&value)) return py::int_(*i);
  if (const auto* c = std::get_if<Colorref>(&value)) return py::str(listing::FormatColour(*c));
  return TextToPython(std::get<std::string>(value));
}

// The text of a Python value as a listing would give it for `field`, so
// that the listing's parser checks it, with the listing's reasons.
std::string FieldText(const listing::FieldInfo& field, py::handle value) {
  const std::string name(field.name);
  // Only the type held matters here, so the value is taken from a default set.
  const listing::FieldValue kind = listing::ValueOf(field, ParameterSet{});
  if (std::holds_alternative<double>(kind)) {
    // In Python bool is a subclass of int, so True would pass PyLong_Check; it is ruled out before
    // the number tests.
    if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))) {
      throw py::type_error(name + " takes a number, not " + TypeName(value));
    }
    return listing::FormatDouble(value.cast<double>());
  }
  if (std::holds_alternative<std::int32_t>(kind)) {
    if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
      throw py::type_error(name + " takes a whole number, not " + TypeName(value));
    }
    // Written out by Python itself, so an int of any size keeps all its digits: 2**40 reaches the
    // parser as 1099511627776 and not cut to 32 bits.
    return py::str(value).cast<std::string>();
  }
  if (std::holds_alternative<Colorref>(kind)) {
    // Passed on unread; whether the text is a colour is for the parser in SetField to say.
    if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
    if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
      const long long rgb = value.cast<long long>();
      // Has to come before the cast to 32 bits, which would wrap a negative or larger number into
      // some other colour.
      if (rgb < 0 || rgb > 0xFFFFFF) {
        throw ValueFailure(name + " = " + std::to_string(rgb) +
                           ": out of range (0x000000 to 0xFFFFFF)");
      }
      return listing::HexColourText(ColourOfHexRgb(static_cast<std::uint32_t>(rgb)));
    }
    if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
      const auto items = py::reinterpret_borrow<py::sequence>(value);
      // The loop stops at the first item that is not a whole number from 0 to 255: (255, 128, 0)
      // passes, while (0, 0, 256), (1.0, 0, 0) and (True, 0, 0) do not. The -1 fillers never reach
      // RgbOf, because `ok` holds only after all three are set.
      int channels[3] = {-1, -1, -1};
      bool ok = py::len(items) == 3;
      for (std::size_t i = 0; ok && i < 3; ++i) {
        const py::object item = items[i];
        ok = PyLong_Check(item.ptr()) && !PyBool_Check(item.ptr());
        if (ok) {
          const long long c = item.cast<long long>();
          ok = c >= 0 && c <= 255;
          channels[i] = static_cast<int>(c);
        }
      }
      if (!ok) {
        throw ValueFailure(name + " = " + std::string(py::repr(value)) +
                           ": expected (red, green, blue), each 0 to 255");
      }
      return listing::HexColourText(RgbOf(static_cast<unsigned>(channels[0]),
                                          static_cast<unsigned>(channels[1]),
                                          static_cast<unsigned>(channels[2])));
    }
    throw py::type_error(name + " takes \"#RRGGBB\", (red, green, blue) or 0xRRGGBB, not " +
                         TypeName(value));
  }
  return TextFromPython(value, name);
}

// For lookups by a name from Python: an unknown one raises AttributeError with the list of all
// fields. The reference returned is to the entry of the field table, not to a copy.
const listing::FieldInfo& FieldNamed(const std::string& name) {
  const listing::FieldInfo* field = listing::FindField(name);
  if (field == nullptr) {
    std::string known;
    for (const listing::FieldInfo& f : listing::Fields()) {
      known += (known.empty() ? "" : ", ") + std::string(f.name);
    }
    throw py::attribute_error("unknown field '" + name + "' (fields: " + known + ")");
  }
  return *field;
}

// Equality goes field by field through the table and stops at the first difference, so it covers
// just what the table lists.
bool SameBits(const ParameterSet& a, const ParameterSet& b) {
  for (const listing::FieldInfo& field : listing::Fields()) {
    if (!listing::SameBits(field, a, b)) return false;
  }
  return true;
}

// Parses into a default set that is returned only on success. Unpickling uses it as well, so a
// pickled set is read back under the same rules as a listing.
ParameterSet FromText(const std::string& text) {
  ParameterSet p;
  std::string error;
  if (!listing::ParseParameterText(text, p, error)) throw ValueFailure(error);
  return p;
}

ParameterSet Load(const std::string& path) {
  LoadedParameters loaded;
  ParameterFileError error;
  if (!LoadParameterFile(path, loaded, error)) {
    throw FileFailure(ParameterFileMessage(path, error));
  }
  for (const std::string& warning : loaded.warnings) {
    const std::string message = path + ": " + warning;
    // A nonzero result means the warning filters have turned the warning into an exception. It is
    // already set, so it is passed on and the load returns nothing.
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) != 0) throw py::error_already_set();
  }
  return loaded.parameters;
}

// A short write makes the callback return false, which is reported like any other failure to
// write. An empty string counts as written, since 0 of 0 bytes match.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::string error;
  const bool written = WriteFileAtomically(
      path,
      [&](std::FILE* file) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      },
      error);
  if (!written) throw FileFailure(path + ": " + error);
}
// Changes ASCII letters only and ignores the locale, so the bytes of a UTF-8 name are left alone.
std::string Lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The lowercase copy only picks the format, so "A.PNG" is written as a picture under the name as
// given. The .hop and .txt branches store the parameters without rendering; the picture branch
// checks the target, renders, then writes. With any other ending nothing is written.
void Save(ParameterSet p, const std::string& path) {
  const std::string lower = Lowercase(path);
  const auto endsWith = [&](const char* suffix) { return lower.ends_with(suffix); };
  std::string error;
  if (endsWith(".hop")) {
    const std::vector<std::uint8_t> bytes = HopBytes(p);
    WriteBytes(path, std::string(bytes.begin(), bytes.end()));
  } else if (endsWith(".txt")) {
    WriteBytes(path, listing::FormatParameterSet(p));
  } else if (endsWith(".png") || endsWith(".bmp")) {
    // Checked before a long render.
    if (!CheckOutputTarget(path, error)) throw FileFailure(path + ": " + error);
    WarnAboutNames(p);
    const PixelBuffer pixels = RenderPixels(p, 0, py::none(), nullptr);
    WritePicture(PixelsToArray(pixels, nullptr, p.m_width, p.m_height), p, path, endsWith(".bmp"));
  } else {
    throw ValueFailure(path + ": the name ends in neither .hop, .txt, .png nor .bmp");
  }
}

using ParametersClass = py::class_<ParameterSet>;

// Parameters(**fields) and an attribute for each field.
void DefineFields(ParametersClass& parameters) {
  // Keywords are applied one by one to a default set, in the order given, each with the full
  // checks of SetField. The palette check there therefore sees only the fields set so far, so the
  // order of palette and paletteStops can matter.
  parameters.def(py::init([](const py::kwargs& fields) {
                   ParameterSet p;
                   for (const auto& [name, value] : fields) {
                     const std::string field = py::str(name);
                     // Tested here so that an unknown keyword raises TypeError, as a Python call
                     // does, where FieldNamed would raise AttributeError.
                     if (listing::FindField(field) == nullptr) {
                       throw py::type_error("Parameters() has no field '" + field + "'");
                     }
                     SetField(p, *listing::FindField(field), value);
                   }
                   return p;
                 }),
                 "File New, then each keyword field set in turn.");
  for (const listing::FieldInfo& field : listing::Fields()) {
    // The getter and setter run long after this loop, so they capture a pointer to the table entry
    // by value. The entries must stay in place for as long as the module is in use.
    const listing::FieldInfo* f = &field;
    std::string doc = "The field " + std::string(field.name);
    // A field bounded on one side only still gets its range in the text; it is left out when both
    // ends are unbounded.
    if (field.range.minimum != listing::kUnbounded.minimum ||
        field.range.maximum != listing::kUnbounded.maximum) {
      doc += " (" + listing::FormatDouble(field.range.minimum) + " to " +
             listing::FormatDouble(field.range.maximum) + ")";
    }
    parameters.def_property(
        std::string(field.name).c_str(),
        [f](const ParameterSet& p) { return FieldToPython(*f, p); },
        [f](ParameterSet& p, const py::object& value) { SetField(p, *f, value); }, doc.c_str());
  }
}

// Reading, writing, copying and comparing.
void DefineMethods(ParametersClass& parameters) {
  // Overloads are tried in the order they are defined: the first __eq__ takes another Parameters,
  // the second anything else and answers False instead of raising. The copy methods return by
  // value, so each gives an independent set. Pickling stores the listing text, not the memory of
  // the struct.
  parameters
      .def_static("load", &Load, py::arg("path"),
                  "Reads a .hop file, a plivet PNG or a listing, as File Open does.")
      .def("save", &Save, py::arg("path"),
           "Writes by extension: .hop, .txt (the listing), .png or .bmp (the picture).")
      .def_static("from_text", &FromText, py::arg("text"), "Reads a listing.")
      .def("to_text", &listing::FormatParameterSet, "The listing, as plivet-render --print.")
      .def("copy", [](const ParameterSet& p) { return p; })
      .def("__copy__", [](const ParameterSet& p) { return p; })
      .def("__deepcopy__", [](const ParameterSet& p, const py::object&) { return p; })
      .def("__eq__", [](const ParameterSet& a, const ParameterSet& b) { return SameBits(a, b); })
      .def("__eq__", [](const ParameterSet&, const py::object&) { return false; })
      .def("__getitem__",
           [](const ParameterSet& p, const std::string& name) {
             return FieldToPython(FieldNamed(name), p);
           })
      .def("__setitem__", [](ParameterSet& p, const std::string& name,
                             const py::object& value) { SetField(p, FieldNamed(name), value); })
      .def_static("fields",
                  [] {
                    std::vector<std::string> names;
                    for (const listing::FieldInfo& f : listing::Fields())
                      names.emplace_back(f.name);
                    return names;
                  })
      .def_static("range_of",
                  [](const std::string& name) -> py::object {
                    const listing::FieldInfo& f = FieldNamed(name);
                    // Image sides are answered first, as whole numbers from 1 to
                    // kMaxFileImageSide, whatever range the table holds for them. Other fields
                    // give their two limits as floats, or None when neither end is bounded.
                    if (f.imageSide) return py::make_tuple(1, kMaxFileImageSide);
                    if (f.range.minimum == listing::kUnbounded.minimum &&
                        f.range.maximum == listing::kUnbounded.maximum) {
                      return py::none();
                    }
                    return py::make_tuple(f.range.minimum, f.range.maximum);
                  })
      .def("__str__", &listing::FormatParameterSet)
      .def("__repr__",
           [](const ParameterSet& p) {
             return "plivet.Parameters(formula=" + listing::QuoteString(p.m_formula) +
                    ", plotMode=" + listing::QuoteString(p.m_plotMode) +
                    ", width=" + std::to_string(p.m_width) +
                    ", height=" + std::to_string(p.m_height) + ")";
           })
      .def(py::pickle([](const ParameterSet& p) { return listing::FormatParameterSet(p); },
                      [](const std::string& text) { return FromText(text); }));
  // Sets compare by value and can be changed in place, so a hash could go stale inside a dict.
  // With None, hash() raises TypeError.
  parameters.attr("__hash__") = py::none();
}

}  // namespace

// The one way in for values from Python: keywords, attributes, items and the formula in
// explore.cpp. The value becomes listing text, is parsed, has its name checked and is applied to a
// copy, so a throw at any step leaves `p` as it was.
void SetField(ParameterSet& p, const listing::FieldInfo& field, py::handle value) {
  const std::string text = FieldText(field, value);
  const std::string name(field.name);
  // Text and colours are quoted in the message and numbers are shown bare, so an empty or blank
  // text can still be seen.
  const std::string shown = std::holds_alternative<std::string>(listing::ValueOf(field, p)) ||
                                    std::holds_alternative<Colorref>(listing::ValueOf(field, p))
                                ? listing::QuotedForMessage(text)
                                : text;
  std::string reason;
  std::optional<listing::FieldAssignment> assignment =
      listing::ParseFieldValue(field, text, false, reason);
  if (!assignment) throw ValueFailure(name + " = " + shown + ": " + reason);
  if (!listing::NameIsKnown(field, text, reason)) {
    throw ValueFailure(name + " = " + shown + ": " + reason);
  }
  // The palette check needs the field together with the rest of the set, so the assignment is
  // tried on a copy that replaces `p` only after passing.
  ParameterSet changed = p;
  listing::Apply(*assignment, changed);
  if ((field.name == "palette" || field.name == "paletteStops") &&
      !listing::PaletteIsKnown(changed, reason)) {
    throw ValueFailure(name + " = " + shown + ": " + reason);
  }
  p = changed;
}

// Attributes and keywords come from the field table, so a new entry of a type that FieldText and
// FieldToPython handle appears in Python without a change here.
void DefineParameters(py::module_& m) {
  py::class_<ParameterSet> parameters(m, "Parameters", R"doc(The parameters of one picture.

Parameters() are those of File New; Parameters(a=0.4, plotMode="Density (Simple)")
sets fields as it goes. Every field of the listing is an attribute of its type
(float, int, str, and a colour as "#RRGGBB", set also as (r, g, b) or 0xRRGGBB);
a value the programs refuse raises ValueError with their reason.)doc");
  DefineFields(parameters);
  DefineMethods(parameters);
}

}  // namespace pyplivet
