#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "document/cplivetdoc.h"
#include "document/documentui.h"
#include "tests/support/testfiles.h"

namespace {

class FakeUi : public DocumentUi {
 public:
  std::optional<std::string> AskBmpSavePath() override {
    ++asked;
    return savePath;
  }
  bool RunSettingsDialog(ParameterSet& p) override {
    ++dialogs;
    if (edit) edit(p);
    return accept;
  }
  void ReportError(const std::string& message) override { errors.push_back(message); }
  void BeforeDocumentChange() override { ++changes; }

  std::optional<std::string> savePath;
  std::function<void(ParameterSet&)> edit;
  bool accept = false;
  int asked = 0;
  int dialogs = 0;
  int changes = 0;
  std::vector<std::string> errors;
};

// A small picture with a recognisable first pixel.
void Paint(CPlivetDoc& doc, Colorref colour) {
  std::fill(doc.m_pixels.begin(), doc.m_pixels.end(), colour);
}

std::size_t FilesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

class ExportTest : public ::testing::Test {
 protected:
  CPlivetDoc doc;
  FakeUi ui;
  ScratchDir dir;
};

TEST_F(ExportTest, CancelWritesNothingAndKeepsSaveBmpDisabled) {
  ui.savePath.reset();
  doc.OnSaveBmpAs(ui);
  EXPECT_EQ(ui.asked, 1);
  EXPECT_EQ(doc.m_hasBmpPath, 0);
  EXPECT_TRUE(doc.m_bmpPath.empty());
  EXPECT_FALSE(doc.OnUpdateSaveBmp());
  doc.OnSaveBmp(ui);  // disabled: nothing to write to
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(FilesIn(dir.path()), 0u);
}

TEST_F(ExportTest, SaveAsWritesTheBufferAndRemembersThePath) {
  const std::string path = dir / "picture.bmp";
  Paint(doc, 0x00123456);  // red 0x56, green 0x34, blue 0x12
  ui.savePath = path;
  doc.OnSaveBmpAs(ui);
  ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(doc.m_bmpPath, path);
  EXPECT_EQ(doc.m_hasBmpPath, 1);
  EXPECT_TRUE(doc.OnUpdateSaveBmp());
  Bytes b = ReadBytes(path);
  ASSERT_EQ(b.size(), 54u + 2400u * 600u);
  EXPECT_EQ(b[54], 0x12);
  EXPECT_EQ(b[55], 0x34);
  EXPECT_EQ(b[56], 0x56);
  EXPECT_EQ(FilesIn(dir.path()), 1u);  // no temporary file left behind

  // "Save BMP" writes the current buffer again to the same place, also
  // after New.
  ASSERT_TRUE(doc.OnNewDocument());
  doc.m_pixels[599 * 800] = 0x00CCBBAA;  // bottom-left: the first pixel in the file
  doc.OnSaveBmp(ui);
  ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(ui.asked, 1);
  b = ReadBytes(path);
  ASSERT_EQ(b.size(), 54u + 2400u * 600u);
  EXPECT_EQ(b[54], 0xCC);
  EXPECT_EQ(b[55], 0xBB);
  EXPECT_EQ(b[56], 0xAA);
  EXPECT_EQ(b[57], 0x00);
}

TEST_F(ExportTest, UnrenderedBufferExportsBlackAtTheCurrentSize) {
  std::string error;
  ASSERT_TRUE(doc.Load(SmallFile(101, 3), error)) << error;
  ui.savePath = dir / "black.bmp";
  doc.OnSaveBmpAs(ui);
  const Bytes b = ReadBytes(*ui.savePath);
  ASSERT_EQ(b.size(), 54u + 304u * 3u);
  EXPECT_TRUE(std::all_of(b.begin() + 54, b.end(), [](std::uint8_t v) { return v == 0; }));
}

// A write that cannot succeed: reported with the path, nothing remembered,
// and a file already at the target left as it was.
TEST_F(ExportTest, FailedWritesAreReportedAndChangeNothing) {
  const std::string goodPath = dir / "good.bmp";
  const std::string existing = dir / "existing.bmp";
  const std::string notADir = dir / "plain-file";
  WriteBytes(existing, Bytes{'o', 'l', 'd'});
  WriteBytes(notADir, Bytes{'x'});

  struct Case {
    const char* name;
    std::string path;
    bool limitFileSize;
  } cases[] = {
      {"directory does not exist", dir / "missing/sub/picture.bmp", false},
      {"parent is a regular file", notADir + "/picture.bmp", false},
      {"disk full while writing over an existing file", existing, true},
  };
  for (bool hadPath : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hadPath ? ", after a good export" : ""));
      CPlivetDoc doc;
      FakeUi ui;
      if (hadPath) {
        ui.savePath = goodPath;
        doc.OnSaveBmpAs(ui);
        ASSERT_EQ(doc.m_hasBmpPath, 1);
      }
      const std::size_t filesBefore = FilesIn(dir.path());

      rlimit saved{};
      void (*oldHandler)(int) = SIG_DFL;
      if (c.limitFileSize) {
        // Writes beyond 64 KiB fail with EFBIG, as on a full disk; this
        // works for root as well.
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit low = saved;
        low.rlim_cur = 65536;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
      }
      ui.savePath = c.path;
      doc.OnSaveBmpAs(ui);
      if (c.limitFileSize) {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
      }

      ASSERT_EQ(ui.errors.size(), 1u);
      EXPECT_NE(ui.errors[0].find(c.path), std::string::npos) << ui.errors[0];
      EXPECT_EQ(doc.m_hasBmpPath, hadPath ? 1 : 0);
      EXPECT_EQ(doc.m_bmpPath, hadPath ? goodPath : "");
      EXPECT_EQ(ReadBytes(existing), (Bytes{'o', 'l', 'd'}));
      EXPECT_EQ(FilesIn(dir.path()), filesBefore);  // the temporary file is removed

      // "Save BMP" on a path that has since become unwritable reports it too.
      if (hadPath) {
        std::filesystem::remove(goodPath);
        std::filesystem::create_directory(goodPath);  // a directory now stands there
        doc.OnSaveBmp(ui);
        EXPECT_EQ(ui.errors.size(), 2u);
        EXPECT_EQ(doc.m_bmpPath, goodPath);
        std::filesystem::remove(goodPath);
      }
    }
  }
}

// OnSetParameters with a dialog that edits and then says OK or Cancel.
class SetParametersTest : public ::testing::Test {
 protected:
  void SetUp() override { Paint(doc, 0x00ABCDEF); }
  bool BufferKept() const {
    return std::all_of(doc.m_pixels.begin(), doc.m_pixels.end(),
                       [](Colorref v) { return v == 0x00ABCDEF; });
  }
  bool BufferClear() const {
    return std::all_of(doc.m_pixels.begin(), doc.m_pixels.end(),
                       [](Colorref v) { return v == 0; });
  }
  CPlivetDoc doc;
  FakeUi ui;
};

TEST_F(SetParametersTest, CancelChangesNothing) {
  const Bytes before = DocumentBytes(doc);
  ui.accept = false;
  ui.edit = [](ParameterSet& p) {
    p = ParameterSet{};
    p.m_width = 600;
    p.m_height = 800;
    p.m_formula = "Tarnwell Six";
    p.m_color1 = 0x123456;
    p.m_a = -1.0;
  };
  doc.OnSetParameters(ui);
  EXPECT_EQ(ui.dialogs, 1);
  EXPECT_EQ(ui.changes, 0);
  EXPECT_EQ(DocumentBytes(doc), before);
  EXPECT_TRUE(BufferKept());
}

TEST_F(SetParametersTest, OkShowsTheCurrentValuesAndTakesTheEditedOnes) {
  std::string error;
  ASSERT_TRUE(doc.Load(SmallFile(800, 600), error));
  Paint(doc, 0x00ABCDEF);
  ParameterSet shown;
  ui.accept = true;
  ui.edit = [&](ParameterSet& p) {
    shown = p;
    p.m_formula = "Tarnwell Six";
    p.m_plotMode = "Blend (Simple)";
    p.m_color2 = 0x010203;
    p.m_iterations = 250000;
  };
  doc.OnSetParameters(ui);
  EXPECT_EQ(HopBytes(shown), SmallFile(800, 600));  // the dialog saw every field
  EXPECT_EQ(doc.m_formula, "Tarnwell Six");
  EXPECT_EQ(doc.m_plotMode, "Blend (Simple)");
  EXPECT_EQ(doc.m_color2, 0x010203u);
  EXPECT_EQ(doc.m_iterations, 250000);
  EXPECT_EQ(doc.m_a, 1.5);  // untouched fields keep the file's values
  EXPECT_EQ(ui.changes, 1);
  EXPECT_TRUE(BufferKept()) << "same size: the picture stays";
}

TEST_F(SetParametersTest, OkWithANewSizeReplacesAndClearsTheBuffer) {
  struct Case {
    std::int32_t width, height;
  } cases[] = {{801, 600}, {800, 601}, {600, 800}, {100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ASSERT_TRUE(doc.OnNewDocument());
    Paint(doc, 0x00ABCDEF);
    ui.accept = true;
    ui.edit = [&](ParameterSet& p) {
      p.m_width = c.width;
      p.m_height = c.height;
    };
    doc.OnSetParameters(ui);
    EXPECT_EQ(doc.m_width, c.width);
    EXPECT_EQ(doc.m_height, c.height);
    ASSERT_EQ(doc.m_pixels.size(), static_cast<std::size_t>(c.width) * c.height);
    // 600 x 800 has as many entries as 800 x 600 but is still a new picture.
    EXPECT_TRUE(BufferClear());
  }
}

TEST_F(SetParametersTest, SetParametersLeavesTheExportPathAlone) {
  doc.m_bmpPath = "/somewhere/picture.bmp";
  doc.m_hasBmpPath = 1;
  ui.accept = true;
  ui.edit = [](ParameterSet& p) { p.m_width = 640; };
  doc.OnSetParameters(ui);
  EXPECT_EQ(doc.m_bmpPath, "/somewhere/picture.bmp");
  EXPECT_EQ(doc.m_hasBmpPath, 1);
}

}  // namespace
