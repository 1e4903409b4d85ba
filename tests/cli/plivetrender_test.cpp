// plivet-render run as a child process, its files checked against the same
// document rendered and written here.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <bit>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "engine/formula.h"
#include "engine/memorybudget.h"
#include "engine/picture.h"
#include "engine/render.h"
#include "formats/hopfile.h"
#include "formats/parametertext.h"
#include "plivetversion.h"
#include "tests/support/files.h"
#include "tests/support/folderfixture.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = PLIVET_RENDER_PATH;

// The pass exactly as Render runs it, into the document's buffer.
void RenderInProcess(CPlivetDoc& doc) {
  RenderView view;
  RenderPicture(doc.GetParameterSet(), doc.m_pixels, view);
}

void LoadDocument(CPlivetDoc& doc, const ParameterSet& p) {
  std::string error;
  ASSERT_TRUE(doc.Load(HopBytes(p), error)) << error;
}

std::size_t NonBlack(const PixelBuffer& pixels) {
  return static_cast<std::size_t>(
      std::count_if(pixels.begin(), pixels.end(), [](Colorref c) { return c != 0; }));
}

// One line on stderr that names the file: "plivet-render: FILE: reason".
void ExpectFailureLine(const RunResult& r, const std::string& file, const std::string& reason) {
  const std::string prefix = "plivet-render: " + file + ": ";
  EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
  EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
}

class RenderCliTest : public FolderFixture {
 protected:
  RenderCliTest() : FolderFixture("plivet-render-test") {}
  RunResult RunHere(const std::vector<std::string>& args, RunOptions options = {}) const {
    return RunIn(kProgram, args, options);
  }
};

// Pictures with every pixel path in use: padded BMP rows (widths 101 and
// 103), blends and gradients, a formula other than the first, a window
// that is not the default one, and colours with distinct channels.
ParameterSet BlendGradientPicture() {
  ParameterSet p;
  p.m_plotMode = "Blend (Gradient)";
  p.m_width = 101;
  p.m_height = 77;
  p.m_iterations = 200000;
  p.m_color1 = 0x123456;
  p.m_color2 = 0xFEDCBA;
  p.m_color3 = 0x00FF80;
  p.m_color4 = 0x8000FF;
  return p;
}

ParameterSet OverwriteGradientPicture() {
  ParameterSet p;
  p.m_formula = "Quadrup 2";
  p.m_plotMode = "Overwrite (Gradient)";
  p.m_width = 103;
  p.m_height = 50;
  p.m_a = -0.55;
  p.m_b = 0.8;
  p.m_c = 0.1;
  p.m_rotation = 12.5;
  p.m_initialX = 0.25;
  p.m_top = 3.0;
  p.m_left = -4.0;
  p.m_bottom = -2.5;
  p.m_right = 4.5;
  p.m_iterations = 150000;
  p.m_color1 = 0x0000FF;
  p.m_color2 = 0x00FF00;
  p.m_color3 = 0xFF0000;
  p.m_color4 = 0xA0B0C0;
  return p;
}

// Two columns: the narrowest rows, whose padding differs in BMP and PNG.
ParameterSet NarrowStripPicture() {
  ParameterSet p;
  p.m_plotMode = "Blend (Simple)";
  p.m_width = 2;
  p.m_height = 200;
  p.m_left = -0.05;
  p.m_right = 0.05;
  p.m_iterations = 100000;
  return p;
}

// The --set arguments that turn the defaults into `p` (the fields these
// pictures change).
std::vector<std::string> SetArgs(const ParameterSet& p) {
  const auto num = [](double v) {
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
  };
  const auto colour = [](Colorref c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF,
                  (c >> 16) & 0xFF);
    return std::string(buffer);
  };
  return {"--set", "formula=" + p.m_formula,
          "--set", "plotMode=" + p.m_plotMode,
          "--set", "width=" + std::to_string(p.m_width),
          "--set", "height=" + std::to_string(p.m_height),
          "--set", "a=" + num(p.m_a),
          "--set", "b=" + num(p.m_b),
          "--set", "c=" + num(p.m_c),
          "--set", "rotation=" + num(p.m_rotation),
          "--set", "initialX=" + num(p.m_initialX),
          "--set", "top=" + num(p.m_top),
          "--set", "left=" + num(p.m_left),
          "--set", "bottom=" + num(p.m_bottom),
          "--set", "right=" + num(p.m_right),
          "--set", "iterations=" + std::to_string(p.m_iterations),
          "--set", "color1=" + colour(p.m_color1),
          "--set", "color2=" + colour(p.m_color2),
          "--set", "color3=" + colour(p.m_color3),
          "--set", "color4=" + colour(p.m_color4),
          "--set", "gamma=" + num(p.m_gamma),
          "--set", "brightness=" + num(p.m_brightness),
          "--set", "oversample=" + std::to_string(p.m_oversample),
          "--set", "orbits=" + std::to_string(p.m_orbits),
          "--set", "spread=" + num(p.m_spread)};
}

// Density pictures: many orbits, a fine grid and a tone of their own.
ParameterSet DensityGradientPicture() {
  ParameterSet p = BlendGradientPicture();
  p.m_plotMode = std::string(kPlotDensityGradient);
  p.m_iterations = 40000;
  p.m_orbits = 9;
  p.m_oversample = 3;
  p.m_spread = 0.2;
  p.m_gamma = 1.7;
  p.m_brightness = 1.3;
  return p;
}

ParameterSet DensitySimplePicture() {
  ParameterSet p = OverwriteGradientPicture();
  p.m_plotMode = std::string(kPlotDensitySimple);
  p.m_oversample = 1;
  p.m_gamma = 0.8;
  return p;
}

// ---------------------------------------------------------------------------
// Pixels.

struct PictureCase {
  const char* name;
  ParameterSet (*make)();
  bool fromFile;  // load a .hop file, or start from --defaults and --set
  std::size_t lit;  // at least this many pixels are not black
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureTest : public RenderCliTest, public ::testing::WithParamInterface<PictureCase> {
 protected:
  // Runs the program on the case's picture and renders the same document
  // here; `doc` holds the reference pixels afterwards.
  RunResult RenderBoth(const std::string& output, CPlivetDoc& doc) {
    const ParameterSet p = GetParam().make();
    LoadDocument(doc, p);
    RenderInProcess(doc);
    std::vector<std::string> args;
    if (GetParam().fromFile) {
      WriteBytes(Path("in.hop"), HopBytes(p));
      args = {"in.hop", output};
    } else {
      args = SetArgs(p);
      args.insert(args.begin(), "--defaults");
      args.push_back(output);
    }
    return RunHere(args);
  }
};

TEST_P(PictureTest, BmpIsByteIdenticalToSaveBmpAfterRender) {
  CPlivetDoc doc;
  const RunResult r = RenderBoth("out.bmp", doc);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  ASSERT_GE(NonBlack(doc.m_pixels), GetParam().lit) << "the picture should not be (nearly) black";

  std::string error;
  ASSERT_TRUE(doc.WriteBmp(Path("reference.bmp"), error)) << error;
  const Bytes expected = ReadBytes(Path("reference.bmp"));
  const Bytes actual = ReadBytes(Path("out.bmp"));
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected) << "first difference at byte "
                                  << (std::mismatch(actual.begin(), actual.end(), expected.begin())
                                          .first -
                                      actual.begin());
}

TEST_P(PictureTest, PngHoldsTheSamePixelsAsRgb24) {
  CPlivetDoc doc;
  const RunResult r = RenderBoth("out.png", doc);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const Bytes png = ReadBytes(Path("out.png"));
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 2) << "colour type: RGB without alpha";

  const QImage image(QString::fromStdString(Path("out.png")), "PNG");
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(image.width(), doc.m_width);
  ASSERT_EQ(image.height(), doc.m_height);
  int wrong = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const Colorref c = doc.m_pixels[static_cast<std::size_t>(y) * doc.m_width + x];
      const QRgb rgb = image.pixel(x, y);
      if (qRed(rgb) != static_cast<int>(c & 0xFF) ||
          qGreen(rgb) != static_cast<int>((c >> 8) & 0xFF) ||
          qBlue(rgb) != static_cast<int>((c >> 16) & 0xFF)) {
        if (wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

const PictureCase kPictures[] = {
    {"BlendGradientFromSets", BlendGradientPicture, false, 500},
    {"BlendGradientFromFile", BlendGradientPicture, true, 500},
    {"OverwriteGradientFromSets", OverwriteGradientPicture, false, 500},
    {"OverwriteGradientFromFile", OverwriteGradientPicture, true, 500},
    {"NarrowStripFromSets", NarrowStripPicture, false, 100},
    {"DensityGradientFromSets", DensityGradientPicture, false, 500},
    {"DensityGradientFromFile", DensityGradientPicture, true, 500},
    {"DensitySimpleFromFile", DensitySimplePicture, true, 500},
};
INSTANTIATE_TEST_SUITE_P(Pictures, PictureTest, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderCliTest, DensityPictureIsTheSameForAnyThreadCount) {
  WriteBytes(Path("in.hop"), HopBytes(DensityGradientPicture()));
  Bytes first;
  for (const char* threads : {"1", "2", "5"}) {
    SCOPED_TRACE(threads);
    const RunResult r = RunHere({"--threads", threads, "in.hop", "out.bmp"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes bytes = ReadBytes(Path("out.bmp"));
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first);
  }
}

TEST_F(RenderCliTest, ADensityGridThatCannotBeHeldIsNotEnoughMemory) {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensityGradient);
  p.m_width = 16384;
  p.m_height = 16384;
  p.m_oversample = 4;  // 2^32 cells: more than any grid this machine holds
  WriteBytes(Path("in.hop"), HopBytes(p));
  const RunResult r = RunHere({"in.hop", "out.bmp"});
  ExpectFailureLine(r, "out.bmp",
                    "not enough memory for a density picture of 16384 x 16384 pixels at "
                    "oversample 4");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"in.hop"});
}

// A render asks for all the memory it needs before it starts: with one
// byte less than that available it is refused, with exactly that it runs.
TEST_F(RenderCliTest, APictureIsRefusedWhenItsMemoryIsNotAvailable) {
  struct Case {
    const char* name;
    std::string_view mode;
    int width, height, oversample;
    const char* reason;
  };
  const Case cases[] = {
      {"classic", kPlotOverwriteSimple, 1000, 700, 1,
       "not enough memory for a picture of 1000 x 700 pixels"},
      {"simple", kPlotDensitySimple, 300, 200, 4,
       "not enough memory for a density picture of 300 x 200 pixels at oversample 4"},
      {"gradient", kPlotDensityGradient, 300, 200, 3,
       "not enough memory for a density picture of 300 x 200 pixels at oversample 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterSet p;
    p.m_plotMode = std::string(c.mode);
    p.m_width = c.width;
    p.m_height = c.height;
    p.m_oversample = c.oversample;
    p.m_iterations = 20000;
    WriteBytes(Path("in.hop"), HopBytes(p));
    const std::size_t needed = PictureMemoryBytes(p);  // one orbit: no thread buffers
    RunOptions tight;
    tight.environment = {"PLIVET_AVAILABLE_MEMORY=" + std::to_string(needed - 1)};
    const RunResult refused = RunHere({"in.hop", "out.png"}, tight);
    EXPECT_EQ(refused.exitCode, 1);
    ExpectFailureLine(refused, "out.png", c.reason);
    EXPECT_EQ(Listing(m_dir), std::set<std::string>{"in.hop"});

    RunOptions enough;
    enough.environment = {"PLIVET_AVAILABLE_MEMORY=" + std::to_string(needed)};
    const RunResult written = RunHere({"in.hop", "out.png"}, enough);
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_TRUE(fs::is_regular_file(Path("out.png")));
    fs::remove(Path("out.png"));
  }
}

// An address-space limit (ulimit -v, prlimit --as) counts as the memory
// available: a grid beyond it is refused up front, a picture within it
// renders.
TEST_F(RenderCliTest, AnAddressSpaceLimitIsTheMemoryAvailable) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit does not work with the sanitizers' shadow memory";
#else
  RunOptions limited;
  limited.addressSpaceLimit = 1LL << 30;
  const RunResult refused =
      RunHere({"--defaults", "--set", "width=4096", "--set", "height=4096", "--set", "oversample=4",
               "--set", "plotMode=Density (Simple)", "big.png"},
              limited);
  EXPECT_EQ(refused.exitCode, 1);
  ExpectFailureLine(refused, "big.png",
                    "not enough memory for a density picture of 4096 x 4096 pixels at "
                    "oversample 4");
  const RunResult written =
      RunHere({"--defaults", "--set", "plotMode=Density (Simple)", "small.png"}, limited);
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"small.png"});
#endif
}

TEST_F(RenderCliTest, LaterSetsOverrideEarlierOnes) {
  const RunResult r = RunHere({"--defaults", "--set", "width=300", "--set", "iterations=100",
                               "--set", "plotMode=Blend (Simple)", "--set", "width=120", "--set",
                               "iterations=30000", "--set", "height=90", "out.bmp"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  CPlivetDoc doc;
  ParameterSet p;
  p.m_width = 120;
  p.m_height = 90;
  p.m_iterations = 30000;
  p.m_plotMode = "Blend (Simple)";
  LoadDocument(doc, p);
  RenderInProcess(doc);
  std::string error;
  ASSERT_TRUE(doc.WriteBmp(Path("reference.bmp"), error)) << error;
  EXPECT_TRUE(ReadBytes(Path("out.bmp")) == ReadBytes(Path("reference.bmp")));
}

// ---------------------------------------------------------------------------
// --print and the values --set accepts.

std::map<std::string, std::string> PrintedFields(const std::string& out,
                                                 std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    const std::size_t sep = line.find(" = ");
    if (sep == std::string::npos) continue;
    fields[line.substr(0, sep)] = line.substr(sep + 3);
    if (order != nullptr) order->push_back(line.substr(0, sep));
  }
  return fields;
}

TEST_F(RenderCliTest, PrintShowsTheDefaultsOfNewInDeclarationOrder) {
  const RunResult r = RunHere({"--defaults", "--print"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "initialY = 0\n"
            "initialX = 0\n"
            "rotation = 0\n"
            "formula = \"Hopalong Formula 1\"\n"
            "plotMode = \"Overwrite (Simple)\"\n"
            "color1 = #FFFFFF\n"
            "color2 = #0000FF\n"
            "color3 = #FFFF00\n"
            "color4 = #FF0000\n"
            "a = 0.3\n"
            "b = 0.3\n"
            "c = 0.3\n"
            "d = 0.3\n"
            "e = 0.3\n"
            "iterations = 10000\n"
            "top = 5\n"
            "left = -5\n"
            "bottom = -5\n"
            "right = 5\n"
            "height = 600\n"
            "width = 800\n"
            "gamma = 2.2\n"
            "brightness = 1\n"
            "oversample = 2\n"
            "orbits = 1\n"
            "spread = 0.01\n"
            "palette = \"Classic\"\n"
            "paletteStops = \"\"\n"
            "paletteReversed = 0\n"
            "exposure = \"auto\"\n"
            "vibrancy = 1\n"
            "background = #000000\n"
            "smoothing = 0\n");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{}) << "no output, no file";
}

TEST_F(RenderCliTest, PrintedDoublesReadBackToTheSameBits) {
  const std::vector<std::pair<std::string, double>> values = {
      {"a", 0.1}, {"b", -0.0}, {"c", 5e-324}, {"d", 0.30000000000000004},
      {"e", -1.7976931348623157e308}, {"rotation", 1.0 / 3.0}, {"top", 123456789.125}};
  std::vector<std::string> args = {"--defaults", "--print"};
  for (const auto& [field, value] : values) {
    char buffer[64];
    // Seventeen significant digits always identify a double.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    args.push_back("--set");
    args.push_back(field + "=" + buffer);
  }
  const RunResult r = RunHere(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto fields = PrintedFields(r.out);
  for (const auto& [field, value] : values) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(fields.contains(field));
    const std::string& text = fields.at(field);
    double back = 1.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    EXPECT_EQ(end, text.data() + text.size()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
  }
  EXPECT_EQ(fields.at("a"), "0.1") << "the shortest form";
  EXPECT_EQ(fields.at("b"), "-0");
}

TEST_F(RenderCliTest, PrintShowsAFileAsLoaded) {
  ParameterSet p = OverwriteGradientPicture();
  p.m_formula = "Quote \" back\\slash\ttab \xE9";
  p.m_color2 = 0x12345678;  // a top byte only a file can hold
  p.m_initialY = -0.0;
  p.m_iterations = -7;
  WriteBytes(Path("in.hop"), HopBytes(p));
  const RunResult r = RunHere({"--print", "in.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> order;
  const auto fields = PrintedFields(r.out, &order);
  // clang-format off
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "initialY",   "initialX",   "rotation",   "formula", "plotMode", "color1", "color2",
                "color3",     "color4",     "a",          "b",       "c",        "d",      "e",
                "iterations", "top",        "left",       "bottom",  "right",    "height", "width",
                "gamma",      "brightness", "oversample", "orbits",  "spread",
                "palette",    "paletteStops", "paletteReversed", "exposure", "vibrancy",
                "background", "smoothing"}));
  // clang-format on
  EXPECT_EQ(fields.at("formula"), R"("Quote \" back\\slash\x09tab \xE9")");
  EXPECT_EQ(fields.at("plotMode"), "\"Overwrite (Gradient)\"");
  EXPECT_EQ(fields.at("color1"), "#FF0000");
  EXPECT_EQ(fields.at("color2"), "#785634 (stored 0x12345678)");
  EXPECT_EQ(fields.at("color4"), "#C0B0A0");
  EXPECT_EQ(fields.at("initialY"), "-0");
  EXPECT_EQ(fields.at("initialX"), "0.25");
  EXPECT_EQ(fields.at("a"), "-0.55");
  EXPECT_EQ(fields.at("rotation"), "12.5");
  EXPECT_EQ(fields.at("iterations"), "-7");
  EXPECT_EQ(fields.at("width"), "103");
  EXPECT_EQ(fields.at("height"), "50");
}

struct AcceptedCase {
  const char* assignment;
  const char* field;
  const char* printed;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.assignment; }

class AcceptedSetTest : public RenderCliTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedSetTest, ValueIsTakenAsGiven) {
  const AcceptedCase& c = GetParam();
  const RunResult r = RunHere({"--defaults", "--set", c.assignment, "--print"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(PrintedFields(r.out)[c.field], c.printed);
}

const AcceptedCase kAccepted[] = {
    {"a=+0.5", "a", "0.5"},
    {"a=.5", "a", "0.5"},
    {"b=1e-3", "b", "0.001"},
    {"c=-0", "c", "-0"},
    {"d=1E+300", "d", "1e+300"},
    {"e=inf", "e", "inf"},
    {"left=-1000", "left", "-1000"},
    {"iterations=-5", "iterations", "-5"},
    {"iterations=+2147483647", "iterations", "2147483647"},
    {"iterations=-2147483648", "iterations", "-2147483648"},
    {"width=16384", "width", "16384"},
    {"height=1", "height", "1"},
    {"height=+007", "height", "7"},
    {"color3=#abcDEF", "color3", "#ABCDEF"},
    {"color4=#000000", "color4", "#000000"},
    {"e=nan(0x1)", "e", "nan(0x1)"},
    {"color1=#102030 (stored 0xFF302010)", "color1", "#102030 (stored 0xFF302010)"},
    {"formula=Tarnwell Twelve", "formula", "\"Tarnwell Twelve\""},
    {"plotMode=Density (Gradient)", "plotMode", "\"Density (Gradient)\""},
    {"gamma=0.1", "gamma", "0.1"},
    {"gamma=10", "gamma", "10"},
    {"brightness=0.01", "brightness", "0.01"},
    {"brightness=100", "brightness", "100"},
    {"oversample=1", "oversample", "1"},
    {"oversample=4", "oversample", "4"},
    {"orbits=4096", "orbits", "4096"},
    {"spread=0", "spread", "0"},
    {"spread=1000", "spread", "1000"},
    {"spread=0.30000000000000004", "spread", "0.30000000000000004"},
    {"a=nan", "a", "nan"},
    {"plotMode=Blend (Gradient)", "plotMode", "\"Blend (Gradient)\""},
    {"palette=viridis", "palette", "\"viridis\""},
    {"paletteStops=0:#000000 1:#FF8000", "paletteStops", "\"0:#000000 1:#FF8000\""},
    {"paletteReversed=1", "paletteReversed", "1"},
    {"exposure=equalize", "exposure", "\"equalize\""},
    {"exposure=max", "exposure", "\"max\""},
    {"vibrancy=0", "vibrancy", "0"},
    {"vibrancy=0.25", "vibrancy", "0.25"},
    {"background=#102030", "background", "#102030"},
    {"smoothing=10", "smoothing", "10"},
};
INSTANTIATE_TEST_SUITE_P(Values, AcceptedSetTest, ::testing::ValuesIn(kAccepted));

// A palette named on the command line is the built-in one, even when the
// input keeps a palette of its own; --set paletteStops after it renames
// nothing.
TEST_F(RenderCliTest, APaletteNamedIsTheBuiltInOne) {
  ParameterSet p;
  p.m_palette = "Mine";
  p.m_paletteStops = "0:#000000 1:#FF8000";
  WriteBytes(Path("in.hop"), HopBytes(p));
  const RunResult named = RunHere({"--set", "palette=Magma", "--print", "in.hop"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(PrintedFields(named.out)["palette"], "\"Magma\"");
  EXPECT_EQ(PrintedFields(named.out)["paletteStops"], "\"\"");
  const RunResult kept = RunHere({"--set", "paletteReversed=1", "--print", "in.hop"});
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_EQ(PrintedFields(kept.out)["palette"], "\"Mine\"");
  EXPECT_EQ(PrintedFields(kept.out)["paletteStops"], "\"0:#000000 1:#FF8000\"");
}

// ---------------------------------------------------------------------------
// Usage errors: exit 2, one line that points at --help, nothing written.

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrorTest : public RenderCliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsWithTwoAndWritesNothing) {
  const UsageCase& c = GetParam();
  WriteBytes(Path("in.hop"), HopBytes(ParameterSet{}));
  const RunResult r = RunHere(c.args);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_TRUE(r.err.starts_with("plivet-render: usage: ")) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"in.hop"});
}

const UsageCase kUsageErrors[] = {
    {"UnknownOption", {"--frobnicate", "in.hop", "out.bmp"}, "unknown option '--frobnicate'"},
    {"UnknownShortOption", {"-x", "in.hop", "out.bmp"}, "unknown option '-x'"},
    {"SetWithoutArgument", {"in.hop", "out.bmp", "--set"}, "--set needs an argument"},
    {"SaveHopWithoutArgument", {"in.hop", "--save-hop"}, "--save-hop needs an argument"},
    {"FlagWithValue", {"--print=yes", "in.hop"}, "--print takes no argument"},
    {"NoInput", {}, "no input file"},
    {"OnlyOptions", {"--print"}, "no input file"},
    {"TooManyArguments", {"in.hop", "out.bmp", "more.bmp"}, "unexpected argument 'more.bmp'"},
    {"DefaultsWithInput", {"--defaults", "in.hop", "out.bmp"}, "unexpected argument 'out.bmp'"},
    {"UnknownExtension", {"in.hop", "out.jpg"}, "the image format of 'out.jpg'"},
    {"NoExtension", {"in.hop", "out"}, "the image format of 'out'"},
    {"SetWithoutEquals", {"--set", "width", "in.hop", "out.bmp"}, "expected FIELD=VALUE"},
    {"UnknownField", {"--set", "m_width=100", "in.hop", "out.bmp"}, "unknown field 'm_width'"},
    {"FieldNameCase", {"--set", "Width=100", "in.hop", "out.bmp"}, "unknown field 'Width'"},
    {"WidthZero", {"--set", "width=0", "in.hop", "out.bmp"}, "width=0: out of range (1 to 16384)"},
    {"WidthTooLarge", {"--set", "width=16385", "in.hop", "out.bmp"}, "out of range (1 to 16384)"},
    {"HeightNegative", {"--set", "height=-1", "in.hop", "out.bmp"}, "out of range (1 to 16384)"},
    {"HeightBeyondInt32", {"--set", "height=99999999999", "in.hop", "out.bmp"}, "out of range"},
    {"GammaTooSmall", {"--set", "gamma=0.09", "in.hop"}, "gamma=0.09: out of range (0.1 to 10)"},
    {"GammaNaN", {"--set", "gamma=nan", "in.hop"}, "out of range (0.1 to 10)"},
    {"BrightnessTooLarge", {"--set", "brightness=100.5", "in.hop"}, "(0.01 to 100)"},
    {"OversampleZero", {"--set", "oversample=0", "in.hop"}, "oversample=0: out of range (1 to 4)"},
    {"OversampleBeyondInt32", {"--set", "oversample=9999999999", "in.hop"}, "(1 to 4)"},
    {"OrbitsTooMany", {"--set", "orbits=4097", "in.hop"}, "out of range (1 to 4096)"},
    {"SpreadNegative", {"--set", "spread=-0.5", "in.hop"}, "out of range (0 to 1000)"},
    {"ThreadsZero", {"--threads", "0", "in.hop"}, "--threads needs a whole number from 1"},
    {"ThreadsNotANumber", {"--threads=many", "in.hop"}, "--threads needs a whole number from 1"},
    {"ThreadsWithoutArgument", {"in.hop", "--threads"}, "--threads needs an argument"},
    {"WidthFraction", {"--set", "width=100.5", "in.hop", "out.bmp"}, "not a whole number"},
    {"IterationsBeyondInt32",
     {"--set", "iterations=2147483648", "in.hop", "out.bmp"},
     "out of range"},
    {"IterationsText", {"--set", "iterations=many", "in.hop", "out.bmp"}, "not a whole number"},
    {"DoubleTrailingJunk", {"--set", "a=0.3x", "in.hop", "out.bmp"}, "a=0.3x: not a number"},
    {"DoubleTrailingSpace", {"--set", "a=0.3 ", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleLeadingSpace", {"--set", "a= 0.3", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleEmpty", {"--set", "a=", "in.hop", "out.bmp"}, "not a number"},
    {"DoublePlusOnly", {"--set", "a=+", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleTwoSigns", {"--set", "a=+-1", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleDecimalComma", {"--set", "a=0,5", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleHex", {"--set", "a=0x10", "in.hop", "out.bmp"}, "not a number"},
    {"DoubleOverflow", {"--set", "a=1e999", "in.hop", "out.bmp"}, "out of the range"},
    {"ColourShort", {"--set", "color1=#12345", "in.hop", "out.bmp"}, "not a colour"},
    {"ColourWithoutHash", {"--set", "color1=123456", "in.hop", "out.bmp"}, "not a colour"},
    {"ColourBadDigit", {"--set", "color2=#12345G", "in.hop", "out.bmp"}, "not a colour"},
    {"ColourWithAlpha", {"--set", "color3=#12345678", "in.hop", "out.bmp"}, "not a colour"},
    {"ColourStoredMismatch",
     {"--set", "color3=#123456 (stored 0xFF000000)", "in.hop", "out.bmp"},
     "does not match"},
    // A name the renderer does not know would draw formula 1 or a black
    // picture: refused, with the names that are known.
    {"UnknownPlotMode",
     {"--set", "plotMode=No such mode", "in.hop", "out.bmp"},
     "unknown plot mode \"No such mode\" (plot modes: \"Overwrite (Simple)\", "
     "\"Overwrite (Gradient)\", \"Blend (Simple)\", \"Blend (Gradient)\""},
    {"PlotModeCase", {"--set", "plotMode=blend (simple)", "in.hop"}, "unknown plot mode"},
    {"EmptyFormula",
     {"--set", "formula=", "in.hop", "out.bmp"},
     "unknown formula \"\" (formulas: \"Hopalong Formula 1\", "},
    {"FormulaWithSpace",
     {"--set", "formula=Tarnwell Twelve ", "in.hop"},
     "\"Tarnwell Eleven\", \"Tarnwell Twelve\")"},
    {"PaletteUnknown",
     {"--set", "palette=Sepia", "in.hop"},
     "--set palette=Sepia: unknown palette \"Sepia\" (palettes: \"Classic\", \"Viridis\", "},
    {"ExposureUnknown",
     {"--set", "exposure=bright", "in.hop"},
     "--set exposure=bright: unknown exposure \"bright\" (exposures: \"max\", \"auto\", "
     "\"equalize\")"},
    {"StopsNoPalette", {"--set", "paletteStops=0:#000000", "in.hop"}, "--set paletteStops="},
    {"ReversedTwo", {"--set", "paletteReversed=2", "in.hop"}, "out of range (0 to 1)"},
    {"VibrancyNegative", {"--set", "vibrancy=-0.5", "in.hop"}, "out of range (0 to 1)"},
    {"SmoothingEleven", {"--set", "smoothing=11", "in.hop"}, "out of range (0 to 10)"},
};
INSTANTIATE_TEST_SUITE_P(Cases, UsageErrorTest, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderCliTest, HelpAndVersionGoToStdout) {
  const RunResult help = RunHere({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Usage:")) << help.out;
  EXPECT_NE(help.out.find("--save-hop FILE"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const RunResult version = RunHere({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("plivet-render ")) << version.out;
  EXPECT_EQ(version.err, "");
}

// ---------------------------------------------------------------------------
// --save-hop.

TEST_F(RenderCliTest, SaveHopWritesTheLoadedFileBackUnchanged) {
  ParameterSet p = OverwriteGradientPicture();
  p.m_b = 0.1;
  p.m_initialY = -0.0;
  p.m_color3 = 0xFF000001;
  const Bytes original = HopBytes(p);
  WriteBytes(Path("in.hop"), original);
  const RunResult r = RunHere({"in.hop", "--save-hop", "out.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadBytes(Path("out.hop")) == original);
  EXPECT_EQ(Listing(m_dir), (std::set<std::string>{"in.hop", "out.hop"})) << "no image";
}

TEST_F(RenderCliTest, SaveHopWritesTheSetsAndLoadsBack) {
  const RunResult r = RunHere({"--defaults", "--set", "color2=#a1B2c3", "--set", "a=0.1",
                               "--set", "width=1234", "--set", "formula=Tarnwell Five",
                               "--save-hop=out.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ParameterSet expected;
  expected.m_color2 = 0xC3B2A1;
  expected.m_a = 0.1;
  expected.m_width = 1234;
  expected.m_formula = "Tarnwell Five";
  const Bytes saved = ReadBytes(Path("out.hop"));
  EXPECT_TRUE(saved == HopBytes(expected));
  ASSERT_GE(saved.size(), 116u);
  EXPECT_EQ((Bytes(saved.begin() + 112, saved.begin() + 116)), (Bytes{0xA1, 0xB2, 0xC3, 0x00}))
      << "colour 2 as red, green, blue, 0";

  CPlivetDoc doc;
  std::string error;
  ASSERT_TRUE(doc.Load(saved, error)) << error;
  EXPECT_EQ(doc.GetParameterSet(), expected);
  EXPECT_EQ(doc.m_pixels.size(), 1234u * 600u);
}

// Two outputs of one run named as one file, by any spelling or through a
// link: the later would replace the earlier just written. Refused before
// anything is rendered, an existing file kept.
TEST_F(RenderCliTest, TwoOutputsOfOneRunMustBeTwoFiles) {
  fs::create_directory(Path("sub"));
  fs::create_directory_symlink("sub", Path("link"));
  const std::vector<std::string> density = {"--defaults", "--set", "plotMode=Density (Simple)",
                                            "--set", "iterations=1000"};
  struct Case {
    std::vector<std::string> outputs;
    std::string existing;  // a file there before the run, or empty
    std::string refused;   // the name the message gives
    const char* reason;
  };
  const Case cases[] = {
      {{"q.png", "--save-hop", "q.png"}, "", "q.png", "named as both OUTPUT and --save-hop"},
      {{"q.png", "--save-hop", "./q.png"}, "", "./q.png", "named as both OUTPUT and --save-hop"},
      {{"sub/q.bmp", "--save-hop", "link/q.bmp"},
       "",
       "link/q.bmp",
       "named as both OUTPUT and --save-hop"},
      {{"sub/q.png", "--save-hop", "link/../sub/q.png"},
       "sub/q.png",
       "link/../sub/q.png",
       "named as both OUTPUT and --save-hop"},
      {{"c.npy", "--counts", "./c.npy"}, "", "./c.npy", "named as both OUTPUT and --counts"},
      {{"q.png", "--counts", "c.npy", "--save-hop", "sub/../c.npy"},
       "",
       "sub/../c.npy",
       "named as both --counts and --save-hop"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = density;
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    SCOPED_TRACE(c.refused);
    if (!c.existing.empty()) WriteText(Path(c.existing), "the old file");
    const RunResult r = RunHere(args);
    EXPECT_EQ(r.exitCode, 1);
    ExpectFailureLine(r, c.refused, std::string(c.reason) + "; nothing written");
    if (!c.existing.empty()) {
      const Bytes kept = ReadBytes(Path(c.existing));
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old file");
      fs::remove(Path(c.existing));
    }
    EXPECT_EQ(Listing(m_dir), (std::set<std::string>{"link", "sub"}));
    EXPECT_EQ(Listing(Path("sub")), std::set<std::string>{});
  }
  const RunResult two = RunHere({"--defaults", "sub/q.png", "--save-hop", "q.png"});
  EXPECT_EQ(two.exitCode, 0) << two.err;
}

// ---------------------------------------------------------------------------
// Failures: exit 1, one line "plivet-render: FILE: reason", nothing left behind.

struct InputCase {
  const char* name;
  std::optional<Bytes> content;  // nothing: the file does not exist
  const char* reason;
};

Bytes Truncated(std::size_t size) {
  Bytes bytes = HopBytes(ParameterSet{});
  bytes.resize(size);
  return bytes;
}

Bytes WithWidth(std::int32_t width) {
  ParameterSet p;
  p.m_width = width;
  return HopBytes(p);
}

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputFailureTest : public RenderCliTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputFailureTest, ExitsWithOneAndNamesTheInput) {
  const InputCase& c = GetParam();
  if (c.content) WriteBytes(Path("in.hop"), *c.content);
  // With an image the file is loaded as File Open loads it; without one only
  // its fields are read. Both must refuse the same files.
  for (const std::string output : {"out.bmp", "out.png", ""}) {
    SCOPED_TRACE(output);
    std::vector<std::string> args = {"in.hop", "--save-hop", "out.hop", "--print"};
    if (!output.empty()) args.push_back(output);
    const RunResult r = RunHere(args);
    EXPECT_EQ(r.exitCode, 1);
    ExpectFailureLine(r, "in.hop", c.reason);
    EXPECT_EQ(r.out, "") << "a failed load prints nothing";
    EXPECT_EQ(Listing(m_dir),
              c.content ? std::set<std::string>{"in.hop"} : std::set<std::string>{});
  }
}

const InputCase kInputFailures[] = {
    {"Missing", std::nullopt, "No such file or directory"},
    {"Empty", Bytes{}, "unexpected end of file"},
    {"EndsInsideTheFixedPart", Truncated(100), "unexpected end of file"},
    {"EndsInsideTheFormulaName", Truncated(161), "unexpected end of file"},
    {"EndsAfterThePlotMode", Truncated(143), "unexpected end of file"},
    {"WidthZero", WithWidth(0), "out of range"},
    {"WidthTooLarge", WithWidth(16385), "out of range"},
};
INSTANTIATE_TEST_SUITE_P(Cases, InputFailureTest, ::testing::ValuesIn(kInputFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderCliTest, InputThatIsAFolderFails) {
  fs::create_directory(Path("in.hop"));
  const RunResult r = RunHere({"in.hop", "out.bmp"});
  EXPECT_EQ(r.exitCode, 1);
  ExpectFailureLine(r, "in.hop", "Is a directory");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"in.hop"});
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  const char* file;
  const char* reason;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputFailureTest : public RenderCliTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputFailureTest, ExitsWithOneAndLeavesNoFile) {
  const OutputCase& c = GetParam();
  fs::create_directory(Path("existing.bmp"));
  WriteText(Path("existing.bmp/keep"), "keep");
  const auto before = Listing(m_dir);
  const RunResult r = RunHere(c.args);
  EXPECT_EQ(r.exitCode, 1);
  ExpectFailureLine(r, c.file, c.reason);
  EXPECT_EQ(Listing(m_dir), before);
  EXPECT_EQ(Listing(Path("existing.bmp")), std::set<std::string>{"keep"});
}

const OutputCase kOutputFailures[] = {
    {"BmpInMissingFolder", {"--defaults", "no/such/out.bmp"}, "no/such/out.bmp",
     "No such file or directory"},
    {"PngInMissingFolder", {"--defaults", "no/out.png"}, "no/out.png",
     "No such file or directory"},
    {"HopInMissingFolder", {"--defaults", "--save-hop", "no/out.hop"}, "no/out.hop",
     "No such file or directory"},
    {"HopInMissingFolderWithImage", {"--defaults", "out.bmp", "--save-hop", "no/out.hop"},
     "no/out.hop", "No such file or directory"},
    {"BmpUnderAFile", {"--defaults", "existing.bmp/keep/out.bmp"}, "existing.bmp/keep/out.bmp",
     "Not a directory"},
    {"BmpOverAFolder", {"--defaults", "existing.bmp"}, "existing.bmp", "Is a directory"},
};
INSTANTIATE_TEST_SUITE_P(Cases, OutputFailureTest, ::testing::ValuesIn(kOutputFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A file-size limit makes the write itself fail part-way, even for root.
class FailedWriteTest : public RenderCliTest,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FailedWriteTest, KeepsTheExistingFileIntact) {
  const std::vector<std::string>& args = GetParam();
  const std::string target = args.back();
  WriteText(Path(target), "the old file");
  // Large enough that the PNG encoder meets the failure part-way, not only
  // at the last flush.
  std::vector<std::string> full = {"--defaults", "--set", "iterations=100000"};
  full.insert(full.end(), args.begin(), args.end());
  RunOptions options;
  options.fileSizeLimit = 40;
  const RunResult r = RunHere(full, options);
  EXPECT_EQ(r.signal, 0) << "the program must not die of SIGXFSZ";
  EXPECT_EQ(r.exitCode, 1);
  ExpectFailureLine(r, target, "File too large");
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{target}) << "no temporary file left behind";
  const Bytes kept = ReadBytes(Path(target));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old file");
}

INSTANTIATE_TEST_SUITE_P(Formats, FailedWriteTest,
                         ::testing::Values(std::vector<std::string>{"out.bmp"},
                                           std::vector<std::string>{"out.png"},
                                           std::vector<std::string>{"--save-hop", "out.hop"}));

class InterruptTest : public RenderCliTest, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptTest, StopsTheRenderAndWritesNothing) {
  WriteText(Path("out.png"), "the old file");
  // About half a minute of work if the signal were ignored.
  Child child(kProgram,
              {"--defaults", "--set", "iterations=2000000000", "--progress", "out.png",
               "--save-hop", "out.hop"},
              RunOptions{m_dir.string(), std::nullopt});
  ASSERT_TRUE(child.WaitForStderr("Rendering: ")) << "the render should report progress";
  child.Signal(GetParam());
  const RunResult r = child.Finish(10000);
  EXPECT_FALSE(r.timedOut) << "the render did not stop";
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("\nplivet-render: out.png: interrupted; nothing written\n")) << r.err;
  EXPECT_EQ(Listing(m_dir), std::set<std::string>{"out.png"});
  const Bytes kept = ReadBytes(Path("out.png"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old file");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT    ? "Sigint"
                                              : info.param == SIGTERM ? "Sigterm"
                                                                      : "Sighup");
                         });

// ---------------------------------------------------------------------------
// The progress line.

TEST_F(RenderCliTest, ProgressLineOnlyWhenAskedForOrOnATerminal) {
  const RunResult shown = RunHere({"--defaults", "--progress", "out.bmp"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(shown.err.starts_with("\rRendering: 0% (0 of 10,000)")) << shown.err;
  EXPECT_TRUE(shown.err.ends_with("\rRendering: 100% (10,000 of 10,000)\n")) << shown.err;
  EXPECT_EQ(std::count(shown.err.begin(), shown.err.end(), '\n'), 1);

  const RunResult quiet = RunHere({"--defaults", "--progress", "--no-progress", "out.bmp"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "") << "the last of the two flags counts";
  const RunResult piped = RunHere({"--defaults", "out.bmp"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err, "") << "stderr is a pipe here, so no progress by default";

  RunOptions terminal;
  terminal.stderrTerminal = true;
  const RunResult onTerminal = RunHere({"--defaults", "out.bmp"}, terminal);
  ASSERT_EQ(onTerminal.exitCode, 0) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("\rRendering: 100% (10,000 of 10,000)"), std::string::npos)
      << onTerminal.err;
  const RunResult quietTerminal = RunHere({"--defaults", "--no-progress", "out.bmp"}, terminal);
  ASSERT_EQ(quietTerminal.exitCode, 0) << quietTerminal.err;
  EXPECT_EQ(quietTerminal.err, "");
}


// ---------------------------------------------------------------------------
// Pictures and listings as parameter files.

struct PngChunk {
  std::string type;
  std::string data;
};

// The chunks of a PNG file in order; empty when the signature is wrong.
std::vector<PngChunk> PngChunks(const Bytes& file) {
  static const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<PngChunk> chunks;
  if (file.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
    return chunks;
  }
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    if (at + 12 + length > file.size()) break;
    const auto* base = reinterpret_cast<const char*>(file.data() + at);
    chunks.push_back({std::string(base + 4, 4), std::string(base + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

// A picture whose listing has every kind of value that is hard to keep.
ParameterSet HardToKeepPicture() {
  ParameterSet p = OverwriteGradientPicture();
  p.m_initialY = -0.0;
  p.m_b = 0.1;
  p.m_e = 1e-300;  // Quadrup 2 does not read E
  p.m_d = std::bit_cast<double>(std::uint64_t{0x7FF0000000000001});
  p.m_color3 = 0xFF000080;
  return p;
}

TEST_F(RenderCliTest, PngCarriesTheListingAndIsAParameterFile) {
  const ParameterSet p = HardToKeepPicture();
  WriteBytes(Path("in.hop"), HopBytes(p));
  const RunResult r = RunHere({"in.hop", "out.png", "--print"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, listing::FormatParameterSet(p));

  const std::vector<PngChunk> chunks = PngChunks(ReadBytes(Path("out.png")));
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  std::map<std::string, std::string> texts;
  bool textAfterData = false;
  bool sawData = false;
  for (const PngChunk& chunk : chunks) {
    EXPECT_NE(chunk.type, "zTXt");
    EXPECT_NE(chunk.type, "iTXt");
    sawData = sawData || chunk.type == "IDAT";
    if (chunk.type != "tEXt") continue;
    textAfterData = textAfterData || sawData;
    const std::size_t nul = chunk.data.find('\0');
    ASSERT_NE(nul, std::string::npos);
    texts[chunk.data.substr(0, nul)] = chunk.data.substr(nul + 1);
  }
  EXPECT_FALSE(textAfterData) << "a reader finds the texts without decoding the picture";
  EXPECT_EQ(texts["plivet"], r.out);
  const RunResult version = RunHere({"--version"});
  EXPECT_EQ(texts["Software"], "plivet " PLIVET_VERSION);
  EXPECT_EQ(version.out, "plivet-render Version " PLIVET_VERSION_NAME " (" PLIVET_VERSION ")\n");

  // Read back: the same fields bit for bit, and the same file again.
  const RunResult again = RunHere({"out.png", "again.png", "--save-hop", "again.hop"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(ReadBytes(Path("again.hop")) == HopBytes(p));
  EXPECT_TRUE(ReadBytes(Path("again.png")) == ReadBytes(Path("out.png")));
}

TEST_F(RenderCliTest, ListingIsAParameterFileWhateverItsName) {
  const ParameterSet p = HardToKeepPicture();
  const std::string text = "# from --print\n\n" + listing::FormatParameterSet(p);
  for (const std::string name : {"in.txt", "listing", "looks-like.hop"}) {
    SCOPED_TRACE(name);
    WriteText(Path(name), text);
    const RunResult r = RunHere({name, "--save-hop", "out.hop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadBytes(Path("out.hop")) == HopBytes(p));
  }
  // And a .hop file is a .hop file, whatever its name.
  WriteBytes(Path("renamed.txt"), HopBytes(p));
  const RunResult renamed = RunHere({"renamed.txt", "--save-hop", "out.hop"});
  ASSERT_EQ(renamed.exitCode, 0) << renamed.err;
  EXPECT_TRUE(ReadBytes(Path("out.hop")) == HopBytes(p));
}

TEST_F(RenderCliTest, RefusedParameterFilesSayWhy) {
  const QImage plain(4, 3, QImage::Format_RGB888);
  ASSERT_TRUE(plain.save(QString::fromStdString(Path("plain.png")), "PNG"));
  WriteText(Path("typo.txt"), "a = 0.5\ngama = 2\n");
  WriteText(Path("empty.txt"), "");
  ASSERT_EQ(RunHere({"--defaults", "--set", "width=8", "--set", "height=8", "good.png"}).exitCode,
            0);
  Bytes damaged = ReadBytes(Path("good.png"));
  const std::string marker = "width = 8";
  const auto found = std::search(damaged.begin(), damaged.end(), marker.begin(), marker.end());
  ASSERT_NE(found, damaged.end());
  found[8] = '9';  // width = 9, with the checksum of width = 8
  WriteBytes(Path("damaged.png"), damaged);
  // Cut off inside the plivet chunk, and right after the signature.
  const Bytes good = ReadBytes(Path("good.png"));
  WriteBytes(Path("cut.png"), Bytes(good.begin(), good.begin() + 60));
  WriteBytes(Path("signature.png"), Bytes(good.begin(), good.begin() + 8));
  // A field name of 100 KB: the line shows 200 characters of it.
  WriteText(Path("long-name.txt"), "a = 0.5\n" + std::string(100000, 'x') + " = 2\n");
  // Comments longer than a page before the first field, and no .txt name.
  WriteText(Path("long-comment"), "#" + std::string(5000, 'c') + "\n\nwidth = 0\n");
  WriteText(Path("prose"), "Hello, world.\nwidth = 10\n");
  WriteText(Path("nul"), std::string("a = 0.5\nb = 2\0\n", 15));
  struct Case {
    const char* file;
    std::string line;
  };
  const Case cases[] = {
      {"plain.png", "plivet-render: plain.png holds no plivet parameters\n"},
      {"typo.txt", "plivet-render: typo.txt: line 2: unknown field 'gama'\n"},
      {"damaged.png",
       "plivet-render: damaged.png: the plivet parameters in it are damaged (a wrong checksum)\n"},
      {"cut.png",
       "plivet-render: cut.png: the PNG is cut off (damaged), and no plivet parameters come "
       "before the cut\n"},
      {"signature.png",
       "plivet-render: signature.png: the PNG is cut off (damaged), and no plivet parameters come "
       "before the cut\n"},
      {"long-name.txt", "plivet-render: long-name.txt: line 2: unknown field '" +
                            std::string(200, 'x') + "\xE2\x80\xA6'\n"},
      {"long-comment", "plivet-render: long-comment: line 3: width: out of range (1 to 16384)\n"},
      {"prose",
       "plivet-render: prose: neither a .hop file nor a text listing: its first line that is not "
       "blank or a comment does not read FIELD = VALUE\n"},
      {"nul", "plivet-render: nul: line 2: a NUL byte, which no text listing holds\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = RunHere({c.file, "out.png"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.line);
    EXPECT_FALSE(fs::exists(Path("out.png")));
  }
  // An empty listing leaves every field at its default.
  const RunResult empty = RunHere({"empty.txt", "--save-hop", "out.hop"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_TRUE(ReadBytes(Path("out.hop")) == HopBytes(ParameterSet{}));
}

TEST_F(RenderCliTest, UnknownNamesInAFileLoadWithAWarning) {
  ParameterSet p;
  p.m_width = 20;
  p.m_height = 10;
  p.m_formula = "Tarnwell Zero";
  p.m_plotMode = "Glow";
  WriteBytes(Path("in.hop"), HopBytes(p));
  const RunResult r = RunHere({"in.hop", "out.bmp"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "plivet-render: warning: in.hop: unknown formula \"Tarnwell Zero\"; drawing Hopalong "
            "Formula 1 instead\n"
            "plivet-render: warning: in.hop: unknown plot mode \"Glow\"; nothing is drawn, the "
            "picture stays black\n");
  // Nothing is drawn, so there is nothing to warn about.
  EXPECT_EQ(RunHere({"in.hop", "--print"}).err, "");
  // A --set that mends the names silences the warnings.
  EXPECT_EQ(RunHere({"in.hop", "--set", "formula=Three Ply", "--set", "plotMode=Blend (Simple)",
                     "out.bmp"})
                .err,
            "");
}

TEST_F(RenderCliTest, HelpListsTheNames) {
  const RunResult help = RunHere({"--help"});
  for (const std::string_view name : kPlotModes) {
    EXPECT_NE(help.out.find("\n  " + std::string(name) + "\n"), std::string::npos) << name;
  }
  for (const FormulaRow& row : kFormulas) {
    EXPECT_NE(help.out.find("\n  " + std::string(row.label) + "\n"), std::string::npos)
        << row.label;
  }
}

}  // namespace
