// plivet-render in a pipeline: "-" as INPUT reads stdin, "-" as OUTPUT
// writes stdout (--format png, bmp or npy), with the bytes the same input
// and output files give; a reader that goes away is a failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/hopfile.h"
#include "formats/inputfile.h"
#include "tests/cli/rendercli.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// Checks that plivet-render gives the same bytes through pipes as through files, and that it fails
// cleanly where a stream cannot serve. SetUp writes one classic and one density document, then has
// the program itself turn the classic one into a PNG and a text listing. Piped feeds a string to
// the child's stdin and Text reads a file back as a string, so file contents and captured stdout
// compare directly. The later tests cover a reader that has gone, exact refusal messages and
// terminals.
class StreamsTest : public RenderCliTest {
 protected:
  // The base SetUp comes first because it provides m_dir. A failed ASSERT in here also keeps the
  // test body from running on missing inputs.
  void SetUp() override {
    RenderCliTest::SetUp();
    ParameterSet p = OverwriteGradientPicture();
    // StdinAndStdoutGiveTheBytesOfFiles repeats this count when it rebuilds the document, so the
    // two must change together.
    p.m_iterations = 20000;
    WriteBytes(m_dir / "in.hop", HopBytes(p));
    // The same object is changed further, so density.hop differs from in.hop only in plot mode and
    // orbits.
    p.m_plotMode = "Density (Gradient)";
    p.m_orbits = 3;
    WriteBytes(m_dir / "density.hop", HopBytes(p));
    // The same document as a PNG and as a listing without a .txt name.
    ASSERT_EQ(RunHere({"in.hop", "in.png"}).exitCode, 0);
    const RunResult print = RunHere({"--print", "in.hop"});
    ASSERT_EQ(print.exitCode, 0);
    WriteBytes(m_dir / "listing", Bytes(print.out.begin(), print.out.end()));
  }
  RunResult Piped(const std::vector<std::string>& args, const std::string& input) const {
    RunOptions options;
    options.input = input;
    return RunHere(args, options);
  }
  std::string Text(const std::string& name) const {
    const Bytes bytes = ReadBytes(m_dir / name);
    return std::string(bytes.begin(), bytes.end());
  }
};

// Each case runs three times: file to file for the expected bytes, file to stdout, then stdin to
// stdout.
TEST_F(StreamsTest, StdinAndStdoutGiveTheBytesOfFiles) {
  struct Case {
    std::string input;  // a file, also piped in
    std::vector<std::string> options;
    std::string file;  // the output written as a file, for the bytes
  };
  // Rows without --format expect a PNG on stdout, including the one that gives only --depth 16.
  const Case cases[] = {
      {"in.hop", {}, "a.png"},
      {"in.png", {}, "b.png"},
      {"listing", {"--format", "png"}, "c.png"},
      {"in.hop", {"--format", "bmp"}, "d.bmp"},
      {"density.hop", {"--format", "npy"}, "e.npy"},
      {"density.hop", {"--depth", "16"}, "f.png"},
      {"density.hop", {"--format", "bmp"}, "g.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " into " + c.file);
    const std::vector<std::string>& args = c.options;
    std::vector<std::string> toFile = args;
    toFile.insert(toFile.end(), {c.input, c.file});
    const RunResult file = RunHere(toFile);
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const std::string expected = Text(c.file);

    std::vector<std::string> streamed = args;
    streamed.insert(streamed.end(), {c.input, "-"});
    RunResult r = RunHere(streamed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // EXPECT_TRUE with the two sizes keeps binary picture data out of the failure message.
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, not " << expected.size();

    // The last two arguments are INPUT and OUTPUT, so this replaces the input: {"--format", "bmp",
    // "in.hop", "-"} becomes {"--format", "bmp", "-", "-"}.
    streamed.end()[-2] = "-";
    r = Piped(streamed, Text(c.input));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, not " << expected.size();
  }
  // A .hop file from stdin, as --save-hop writes it to stdout.
  const RunResult hop = Piped({"--set", "a=0.125", "--save-hop", "-", "-"}, Text("in.hop"));
  // In that command the first "-" is the value of --save-hop and the second is INPUT. No OUTPUT is
  // named, so stdout carries the .hop bytes alone.
  ASSERT_EQ(hop.exitCode, 0) << hop.err;
  ParameterSet p = OverwriteGradientPicture();
  p.m_iterations = 20000;
  // 0.125 is a power of two, so the parsed text and this literal are exactly the same double.
  p.m_a = 0.125;
  const std::vector<std::uint8_t> bytes = HopBytes(p);
  EXPECT_TRUE(hop.out == std::string(bytes.begin(), bytes.end()));
}

TEST_F(StreamsTest, AReaderThatGoesAwayIsAFailure) {
  // Far more than a pipe holds, so that the write meets the closed pipe.
  for (const std::vector<std::string>& format :
       {std::vector<std::string>{}, std::vector<std::string>{"--format", "bmp"}}) {
    std::vector<std::string> args = format;
    // As a BMP this is 1000 rows of 1500 x 3 = 4500 bytes after a 54-byte header.
    args.insert(args.end(), {"--set", "width=1500", "--set", "height=1000", "in.hop", "-"});
    RunOptions options;
    options.stdoutReaderGone = true;
    const RunResult r = RunHere(args, options);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. The
    // run must instead see the failed write, name stdout and exit with 1.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "plivet-render: stdout: Broken pipe\n");
  }
  RunOptions options;
  options.stdoutReaderGone = true;
  // A listing is short, so a buffered write may fail only when it is flushed; the exit code must
  // still report it.
  const RunResult r = RunHere({"--print", "in.hop"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "plivet-render: stdout: Broken pipe\n");
}

TEST_F(StreamsTest, RefusalsNameStdinAndStdout) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string message;
  };
  // One byte over the limit, the smallest input that is refused for its size. The parentheses
  // matter: braces would make a string of two characters.
  const std::string tooLarge(kMaxParameterFileBytes + 1, '#');
  // Status 1 marks input that cannot be read and the clash of OUTPUT with --save-hop; status 2
  // marks the usage errors and a picture without counts sent to npy. The second row is the 8-byte
  // PNG signature alone, enough to be taken for a PNG but with no chunk after it.
  const Case cases[] = {
      {{"-", "out.png"},
       "",
       1,
       "plivet-render: stdin: unexpected end of file: the file ends inside the image width (at "
       "byte 0, 4 more bytes needed, 0 left)\n"},
      {{"-", "out.png"},
       "\x89PNG\r\n\x1a\n",
       1,
       "plivet-render: stdin: the PNG is cut off (damaged), and no plivet parameters come before "
       "the cut\n"},
      {{"-", "out.png"},
       "width = 12\ngama = 2\n",
       1,
       "plivet-render: stdin: line 2: unknown field 'gama'\n"},
      {{"-", "out.png"},
       tooLarge,
       1,
       "plivet-render: stdin: the file is larger than 64 MiB, the most a parameter file may "
       "hold\n"},
      {{"--print", "in.hop", "-"},
       "",
       2,
       "plivet-render: usage: option --print writes to stdout, where OUTPUT - writes; try "
       "'plivet-render --help'\n"},
      {{"--report", "--save-hop", "-", "in.hop"},
       "",
       2,
       "plivet-render: usage: option --report writes to stdout, where --save-hop - writes; try "
       "'plivet-render --help'\n"},
      {{"--save-hop", "-", "in.hop", "-"},
       "",
       1,
       "plivet-render: stdout: named as both OUTPUT and --save-hop; nothing written\n"},
      {{"--format", "bmp", "in.hop", "out.png"},
       "",
       2,
       "plivet-render: usage: option --format bmp does not match the OUTPUT 'out.png'; try "
       "'plivet-render --help'\n"},
      {{"--format", "gif", "in.hop", "-"},
       "",
       2,
       "plivet-render: usage: option --format gif: expected png, bmp or npy; try 'plivet-render "
       "--help'\n"},
      {{"--format", "npy", "in.hop", "-"},
       "",
       2,
       "plivet-render: in.hop: the plot mode \"Overwrite (Gradient)\" keeps no counts; a .npy or "
       ".npz OUTPUT needs \"Density (Simple)\" or \"Density (Gradient)\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = Piped(c.args, c.input);
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_EQ(r.err, c.message);
    // A refusal must leave stdout empty, or the next program in the pipeline would take the text
    // for picture data.
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(m_dir / "out.png"));
  }
  // Checked only where ffmpeg is installed at this path. The missing frames folder shows that the
  // refusal comes before any frame is written.
  if (fs::exists("/usr/bin/ffmpeg")) {
    const RunResult video = RunHere(
        {"--animate", "--frames", "2", "--video", "-", "--out-dir", "frames", "in.hop", "in.hop"});
    EXPECT_EQ(video.exitCode, 1);
    EXPECT_EQ(video.err,
              "plivet-render: -: a video is written to a file (such as sweep.mp4), not to "
              "stdout\n");
    EXPECT_FALSE(fs::exists(m_dir / "frames"));
  }
  // A terminal is no stream of a picture: neither read from, which would
  // wait for typing, nor written to.
  RunOptions keyboard;
  keyboard.stdinTerminal = true;
  // If the program did wait for typing, the run would end as timed out after five seconds instead
  // of hanging the test.
  keyboard.timeoutMs = 5000;
  RunResult r = RunHere({"-", "out.png"}, keyboard);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "plivet-render: stdin: stdin is a terminal: pipe or redirect a parameter file into "
            "it\n");
  RunOptions screen;
  screen.stdoutTerminal = true;
  // Both ways of sending bytes to stdout, as OUTPUT and through --save-hop, must refuse a
  // terminal.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"in.hop", "-"},
        std::vector<std::string>{"in.hop", "--save-hop", "-"}}) {
    r = RunHere(args, screen);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "plivet-render: stdout: stdout is a terminal: redirect it to a file or a pipe\n");
    EXPECT_EQ(r.out, "");
  }
  // A file named "-" is still a file: "./-".
  WriteBytes(m_dir / "-", ReadBytes(m_dir / "in.hop"));
  // The result must equal the in.png made by SetUp from the same document, so neither file name
  // may leave a trace in the PNG.
  r = RunHere({"./-", "./-.png"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadBytes(m_dir / "-.png") == ReadBytes(m_dir / "in.png"));
}

}  // namespace
