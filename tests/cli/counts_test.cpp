// plivet-render's counts: --counts, shards of orbit ranges, and --merge,
// through the program. A merged picture is compared byte for byte with the
// picture of one render of the whole document; NumPy reads the files; the
// render-farm recipes run on this machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/parameterset.h"
#include "formats/hopfile.h"
#include "tests/support/files.h"
#include "tests/support/folderfixture.h"
#include "tests/support/subprocess.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = PLIVET_RENDER_PATH;
// The two Slurm scripts, count-shards.sbatch and merge-shards.sbatch, are run from this folder
// with /bin/bash.
const std::string kFarm = PLIVET_FARM_DIR;
const char* const kPython = "/usr/bin/python3";  // Debian's, with python3-numpy

// A small picture of seven orbits that cross its edges.
ParameterSet Picture(std::string_view mode, int oversample) {
  ParameterSet p;
  p.m_plotMode = std::string(mode);
  // Shapes expected further down follow from this size: at oversample 3 the fine grid has 29 * 3 =
  // 87 rows and 41 * 3 = 123 columns.
  p.m_width = 41;
  p.m_height = 29;
  p.m_oversample = oversample;
  // Ranges that are to cover the whole document must run from 0 to 7, and the expected messages
  // say "of the 7", so a change here has to be made there too.
  p.m_orbits = 7;
  p.m_spread = 0.4;
  // With seven orbits this makes 42000 steps, the total from which the NumPy test works out its
  // hits.
  p.m_iterations = 6000;
  p.m_a = 0.4;
  // A refusal quotes this value as "not 1.1", and the document with the long formula sets it again
  // by hand.
  p.m_b = 1.1;
  p.m_top = 3.0;
  p.m_bottom = -4.0;
  p.m_left = -4.5;
  p.m_right = 3.5;
  p.m_color1 = 0x2040FF;
  p.m_color2 = 0xFF8010;
  p.m_color3 = 0x10FF80;
  p.m_color4 = 0x8010FF;
  return p;
}

// Documents, shards and pictures lie in the fixture's folder, m_dir. The programs run there too,
// so a test passes bare file names on the command line and looks for the same names under m_dir
// afterwards.
class CountsTest : public FolderFixture {
 protected:
  CountsTest() : FolderFixture("plivet-counts-test") {}

  void WriteDocument(const std::string& name, const ParameterSet& p) {
    WriteBytes(m_dir / name, HopBytes(p));
  }
  // Takes the arguments by value because it puts one in front of them. Tests compare stderr with
  // exact text, so progress output has to stay out of it.
  RunResult Render(std::vector<std::string> args) const {
    args.insert(args.begin(), "--no-progress");
    return RunIn(kProgram, args);
  }
  // For programs other than plivet-render, such as Python or env, with a limit of 60 seconds. The
  // exit code is left to the caller to check.
  RunResult RunHere(const std::string& program, const std::vector<std::string>& args) const {
    RunOptions options;
    options.timeoutMs = 60000;
    return RunIn(program, args, options);
  }
  // Counts orbits bounds[i] to bounds[i + 1] - 1 into shard-i.npz; the
  // shard names, last one first.
  std::vector<std::string> CountShards(const std::string& input, const std::vector<int>& bounds) {
    std::vector<std::string> names;
    // N + 1 bounds make N shards: {0, 5, 7} gives 0:5 in shard-0.npz and 5:7 in shard-1.npz.
    // Comparing i + 1 with the size, instead of i with size() - 1, keeps an empty list from
    // wrapping round to a huge count.
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      const std::string name = "shard-" + std::to_string(i) + ".npz";
      const std::string range = std::to_string(bounds[i]) + ":" + std::to_string(bounds[i + 1]);
      const RunResult r = Render({"--orbit-range", range, input, name});
      // An ASSERT returns without a value, so it cannot be used in a function that returns the
      // names; after a failure the loop goes on.
      EXPECT_EQ(r.exitCode, 0) << range << ": " << r.err;
      // Putting each name in front gives descending order, so callers that pass the list on to
      // --merge also test that the merge does not depend on ascending ranges.
      names.insert(names.begin(), name);
    }
    return names;
  }
};

// For each case the whole document is rendered to PNG, BMP and NPY, then counted in shards and
// merged into the same three formats. Equal bytes show that splitting the orbits changes neither
// the counts nor the toned picture.
TEST_F(CountsTest, ShardsMergeIntoTheBytesOfOneRender) {
  struct Case {
    std::string_view mode;
    int oversample;
    std::vector<int> bounds;
  };
  // Both density modes are taken through oversample 1 to 4. The splits go from a single shard
  // holding everything to one shard per orbit, with uneven ones between, such as {0, 6, 7}: six
  // orbits and then one.
  const Case cases[] = {
      {kPlotDensitySimple, 1, {0, 7}},
      {kPlotDensityGradient, 1, {0, 5, 7}},
      {kPlotDensitySimple, 2, {0, 3, 7}},
      {kPlotDensityGradient, 2, {0, 6, 7}},
      {kPlotDensitySimple, 3, {0, 1, 2, 7}},
      {kPlotDensityGradient, 3, {0, 2, 3, 7}},
      {kPlotDensitySimple, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
      {kPlotDensityGradient, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ", oversample " + std::to_string(c.oversample) + ", " +
                 std::to_string(c.bounds.size() - 1) + " shards");
    WriteDocument("in.hop", Picture(c.mode, c.oversample));
    RunResult r = Render({"in.hop", "whole.png", "--counts", "whole.npy"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Render({"in.hop", "whole.bmp"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> shards = CountShards("in.hop", c.bounds);

    for (const std::string output : {"merged.png", "merged.bmp", "merged.npy"}) {
      std::vector<std::string> args = {"--merge", output};
      args.insert(args.end(), shards.begin(), shards.end());
      r = Render(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // A merge that succeeds must also be silent, without so much as a warning.
      EXPECT_EQ(r.err, "");
      // The suffix picks the reference: "merged.bmp" is compared with "whole.bmp".
      const std::string whole = "whole" + output.substr(output.find('.'));
      // Compared inside EXPECT_TRUE so that a failure prints the file's name instead of the bytes
      // of two pictures.
      EXPECT_TRUE(ReadBytes(m_dir / output) == ReadBytes(m_dir / whole)) << output;
    }
    const Bytes picture = ReadBytes(m_dir / "whole.png");
    // Two empty or blank pictures would be equal as well; a floor on the file size makes the
    // comparisons above mean something.
    EXPECT_GT(picture.size(), 1000u);
    // The next case uses the same names from shard-0.npz on, so a shard left behind could stand in
    // for one that was not written.
    for (const std::string& shard : shards) fs::remove(m_dir / shard);
  }
}

// Six good shards and two damaged copies are combined so that each merge has one reason to fail.
// The exact message is checked, and so is that neither the picture nor the counts file appears and
// that an existing output keeps its bytes.
TEST_F(CountsTest, RefusedMergesNameTheShardAndWriteNothing) {
  WriteDocument("in.hop", Picture(kPlotDensityGradient, 2));
  ParameterSet other = Picture(kPlotDensityGradient, 2);
  other.m_b = 1.25;
  WriteDocument("other.hop", other);
  ParameterSet longName = other;
  // The copy was taken from the document with b = 1.25. Setting b back leaves the formula as the
  // one difference from in.hop, so the message must be about the formula.
  longName.m_b = 1.1;
  // Far longer than the 200 characters a message quotes, so the quote has to be cut.
  longName.m_formula = std::string(600, 'F');
  WriteDocument("long.hop", longName);
  // The end of a range is not counted: a holds orbits 0 to 2, b 3 to 6, c 4 to 6 and d 2 to 3. So
  // a with b is complete, a with c leaves out orbit 3, and a with d shares orbit 2.
  for (const auto& [range, input, name] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"0:3", "in.hop", "a.npz"},
           {"3:7", "in.hop", "b.npz"},
           {"4:7", "in.hop", "c.npz"},
           {"2:4", "in.hop", "d.npz"},
           {"3:7", "other.hop", "e.npz"},
           {"3:7", "long.hop", "f.npz"}}) {
    const RunResult r = Render({"--orbit-range", range, input, name});
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
  }
  Bytes damaged = ReadBytes(m_dir / "b.npz");
  // A zip file keeps its directory at the end, so the first 5000 bytes alone have none. This copy
  // is made before the bit is flipped, which keeps the two kinds of damage apart.
  WriteBytes(m_dir / "cut.npz", Bytes(damaged.begin(), damaged.begin() + 5000));
  // One flipped bit leaves the length and the zip directory as they were, so the checksum of
  // counts.npy is what has to catch it.
  damaged[3000] ^= 0x40;
  WriteBytes(m_dir / "flipped.npz", damaged);
  WriteBytes(m_dir / "old.png", {'o', 'l', 'd'});

  // At most 200 characters of a value: the quote and 199 of its letters.
  std::string formula(1, '"');
  // The opening quote and 199 letters make the 200 characters. No closing quote follows, because
  // the end of the value is not reached.
  formula.append(199, 'F');
  formula += "\xE2\x80\xA6";
  struct Case {
    std::vector<std::string> shards;
    std::string message;
  };
  // Gaps and overlaps are reported against a particular shard: with a and c it is c, the one after
  // the gap, and with a, d and b it is d, whose orbit 2 is already in a. The last case is refused
  // for its file name, before any question of content, and so counts as wrong usage.
  const Case cases[] = {
      {{"a.npz", "c.npz"},
       "plivet-render: c.npz: no shard counts orbit 3 of the 7 (this shard counts orbits 4 to "
       "6)\n"},
      {{"b.npz"},
       "plivet-render: b.npz: no shard counts orbits 0 to 2 of the 7 (this shard counts "
       "orbits 3 to 6)\n"},
      {{"a.npz", "d.npz", "b.npz"},
       "plivet-render: d.npz: orbit 2 is counted twice: here and in a.npz\n"},
      {{"b.npz", "a.npz", "b.npz"},
       "plivet-render: b.npz: orbits 3 to 6 are counted twice: the shard is given twice\n"},
      {{"a.npz", "e.npz"},
       "plivet-render: e.npz: not a shard of the same document as a.npz: its b is 1.25, not 1.1\n"},
      {{"a.npz", "f.npz"},
       "plivet-render: f.npz: not a shard of the same document as a.npz: its "
       "formula is " +
           formula + ", not \"Hopalong Formula 1\"\n"},
      {{"a.npz", "cut.npz"},
       "plivet-render: cut.npz: unexpected end of file: the shard is cut short (its zip directory "
       "is missing)\n"},
      {{"a.npz", "flipped.npz"},
       "plivet-render: flipped.npz: the shard is damaged: a wrong checksum in \"counts.npy\"\n"},
      {{"a.npz", "in.hop"},
       "plivet-render: usage: --merge: 'in.hop' is not a shard (a shard's name ends in .npz); try "
       "'plivet-render --help'\n"},
  };
  for (const Case& c : cases) {
    // Each refusal is tried with an output that does not exist and with one that does: the first
    // must not be created, the second must not be emptied or replaced.
    for (const std::string output : {"new.png", "old.png"}) {
      SCOPED_TRACE(c.message + " into " + output);
      std::vector<std::string> args = {"--merge", output};
      args.insert(args.end(), c.shards.begin(), c.shards.end());
      args.insert(args.end(), {"--counts", "new.npy"});
      const RunResult r = Render(args);
      // Wrong usage exits with 2, and shards that cannot be merged with 1.
      EXPECT_EQ(r.exitCode, c.message.find("usage") != std::string::npos ? 2 : 1);
      EXPECT_EQ(r.err, c.message);
      EXPECT_FALSE(fs::exists(m_dir / "new.png"));
      EXPECT_FALSE(fs::exists(m_dir / "new.npy"));
      EXPECT_EQ(ReadBytes(m_dir / "old.png"), (Bytes{'o', 'l', 'd'}));
    }
  }
  // The same shards in any order are fine.
  const RunResult r = Render({"--merge", "new.png", "b.npz", "a.npz"});
  // This merge creates new.png, which the loop expects to be absent, so it has to come after the
  // loop. It also shows that a.npz and b.npz were sound all along.
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The shards carry the document's parameters. The listing printed by the merge is compared with
// the one printed from in.hop, and the saved .hop file with in.hop itself.
TEST_F(CountsTest, AMergeGivesBackTheDocumentThatWasCounted) {
  ParameterSet p = Picture(kPlotDensityGradient, 3);
  // In doubles the sum is 0.30000000000000004, so a listing rounded to 0.3 would give another
  // document back.
  p.m_a = 0.1 + 0.2;  // a double that only an exact listing keeps
  // Quotes inside the name must survive being written in a listing that itself puts strings in
  // quotes.
  p.m_formula = "Tarnwell \"Five\"";
  WriteDocument("in.hop", p);
  const RunResult print = Render({"--print", "in.hop"});
  ASSERT_EQ(print.exitCode, 0) << print.err;
  const std::vector<std::string> shards = CountShards("in.hop", {0, 4, 7});
  const RunResult r =
      Render({"--merge", "out.npy", shards[0], shards[1], "--print", "--save-hop", "back.hop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The whole of stdout is compared, so the merge may print nothing besides the listing.
  EXPECT_EQ(r.out, print.out);
  EXPECT_TRUE(ReadBytes(m_dir / "back.hop") == ReadBytes(m_dir / "in.hop"));
}

// Options and documents that do not fit together must fail with status 2 and leave no output of
// any kind. The cases cover modes without counts, bad ranges, wrong extensions and options that
// exclude each other.
TEST_F(CountsTest, CountsAndRangesAreRefusedWhereTheyCannotApply) {
  WriteDocument("classic.hop", Picture(kPlotBlendGradient, 2));
  WriteDocument("density.hop", Picture(kPlotDensitySimple, 2));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // 5:8 would count orbits 5 to 7, but the last of seven orbits is number 6; 3:3 is empty and so
  // fails as a range before the document matters. The two --merge cases name a.npz, which this
  // test never writes: they must be refused on their arguments alone.
  const Case cases[] = {
      {{"classic.hop", "--counts", "x.npy"},
       2,
       "plivet-render: classic.hop: the plot mode \"Blend (Gradient)\" keeps no counts; --counts "
       "needs \"Density (Simple)\" or \"Density (Gradient)\"\n"},
      {{"classic.hop", "x.npz"},
       2,
       "plivet-render: classic.hop: the plot mode \"Blend (Gradient)\" keeps no counts; a .npy or "
       ".npz OUTPUT needs \"Density (Simple)\" or \"Density (Gradient)\"\n"},
      {{"density.hop", "--orbit-range", "5:8", "x.npz"},
       2,
       "plivet-render: density.hop: --orbit-range 5:8 goes past the 7 orbits of the document\n"},
      {{"density.hop", "--orbit-range", "0:7", "x.png"},
       2,
       "plivet-render: usage: option --orbit-range writes a shard: OUTPUT must end in .npz; try "
       "'plivet-render --help'\n"},
      {{"density.hop", "--orbit-range", "3:3", "x.npz"},
       2,
       "plivet-render: usage: option --orbit-range 3:3: expected FROM:TO, whole numbers with 0 <= "
       "FROM < TO <= 4096; try 'plivet-render --help'\n"},
      {{"density.hop", "--counts", "x.png"},
       2,
       "plivet-render: usage: option --counts needs a file name ending in .npy; try "
       "'plivet-render --help'\n"},
      {{"density.hop", "x.npz", "--counts", "x.npy"},
       2,
       "plivet-render: usage: option --counts cannot be used with a shard OUTPUT (the shard holds "
       "the counts); try 'plivet-render --help'\n"},
      {{"--merge", "x.png", "a.npz", "--set", "gamma=2"},
       2,
       "plivet-render: usage: option --set cannot be used with --merge (the shards hold the "
       "document that was counted); try 'plivet-render --help'\n"},
      {{"--merge", "x.npz", "a.npz"},
       2,
       "plivet-render: usage: cannot tell what to merge into 'x.npz' (the output name must end in "
       ".bmp, .png or .npy, or be - for stdout); try 'plivet-render --help'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = Render(c.args);
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_EQ(r.err, c.message);
    // All three names are checked for each case, since a case may name two outputs, as x.npz with
    // --counts x.npy does.
    EXPECT_FALSE(fs::exists(m_dir / "x.npy"));
    EXPECT_FALSE(fs::exists(m_dir / "x.npz"));
    EXPECT_FALSE(fs::exists(m_dir / "x.png"));
  }
  // --counts alone renders and writes the counts.
  const RunResult r = Render({"density.hop", "--counts", "x.npy"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(m_dir / "x.npy"));
}

// NumPy reads both a file from --counts and a shard. Its sum of the cells is compared with the
// hits worked out from the report, which ties the stored numbers to the steps that were really
// made.
TEST_F(CountsTest, NumpyLoadsTheCountsAndTheyAddUpToTheHits) {
  // The file is looked for first, so that a machine without this Python skips the test before
  // anything is started; the import then shows whether NumPy is there.
  if (!fs::exists(kPython) || RunHere(kPython, {"-c", "import numpy"}).exitCode != 0) {
    GTEST_SKIP() << "Debian's python3-numpy is not installed; tools/setup-deps installs it";
  }
  struct Case {
    std::string_view mode;
    int oversample;
    std::string dtype;
    std::string shape;  // of the counts, as numpy prints it
  };
  // The simple mode stores the fine grid, here 87 by 123. The gradient mode stores one row of
  // numbers per pixel, oversample squared plus three: 2 * 2 + 3 = 7, and 1 + 3 = 4. The script
  // leaves the last three out when it adds up hits.
  const Case cases[] = {
      {kPlotDensitySimple, 3, "uint32", "(87, 123)"},
      {kPlotDensityGradient, 2, "uint64", "(29, 41, 7)"},
      {kPlotDensityGradient, 1, "uint64", "(29, 41, 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ", oversample " + std::to_string(c.oversample));
    WriteDocument("in.hop", Picture(c.mode, c.oversample));
    // The hits are the steps that land inside the picture.
    RunResult r = Render({"in.hop", "--counts", "all.npy", "--report"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::size_t at = r.out.find("outside = ");
    // This has to stop the test: npos + 10 would wrap round to a small index, and the next line
    // would read a number from the wrong place.
    ASSERT_NE(at, std::string::npos) << r.out;
    // "outside = " is 10 characters long, and stoll stops at the first character after the number,
    // so the rest of the report does no harm. If 2000 steps fell outside, the hits would be 42000
    // - 2000 = 40000.
    const long long hits = 7LL * 6000 - std::stoll(r.out.substr(at + 10));
    // Keeps the sum from being checked on a picture that is nearly empty.
    ASSERT_GT(hits, 10000);
    r = Render({"--orbit-range", "2:5", "in.hop", "part.npz"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::string script = R"py(
import numpy as np
a = np.load('all.npy')
cells = a if a.ndim == 2 else a[..., :-3]
print(a.dtype, a.shape, int(cells.sum(dtype=np.uint64)))
z = np.load('part.npz')
print(sorted(z.files), z['counts'].dtype, z['counts'].shape, list(z['range']))
print(z['params'][4])
)py";
    r = RunHere(kPython, {"-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A shard of three orbits has counts of the same shape as the whole document, since it covers
    // the full grid. Its range holds the two numbers of the option, 2 and 5, although orbit 5
    // itself is not counted.
    EXPECT_EQ(r.out, c.dtype + " " + c.shape + " " + std::to_string(hits) + "\n" +
                         "['counts', 'params', 'range'] " + c.dtype + " " + c.shape +
                         " [2, 5]\nplotMode = \"" + std::string(c.mode) + "\"\n");
  }
}

// Python rewrites the first shard in several ways. The copies that keep its meaning must merge to
// the picture of one render; the others must be refused in words a NumPy user can act on.
TEST_F(CountsTest, ShardsNumpyWroteAreMergedOrRefusedInItsWords) {
  if (!fs::exists(kPython) || RunHere(kPython, {"-c", "import numpy"}).exitCode != 0) {
    GTEST_SKIP() << "Debian's python3-numpy is not installed; tools/setup-deps installs it";
  }
  WriteDocument("in.hop", Picture(kPlotDensityGradient, 2));
  ASSERT_EQ(Render({"in.hop", "whole.png"}).exitCode, 0);
  // The returned names are not needed, as the script and the merges name shard-0.npz (orbits 0 to
  // 2) and shard-1.npz (orbits 3 to 6) directly.
  CountShards("in.hop", {0, 3, 7});
  // shard-0.npz saved again by numpy.savez as it is, and as a NumPy user
  // may have changed it.
  const std::string script = R"py(
import numpy as np
z = np.load('shard-0.npz')
c, p, r = z['counts'], z['params'], z['range']
np.savez('same.npz', counts=c, params=p, range=r)
np.savez('fortran.npz', counts=np.asfortranarray(c), params=p, range=r)
np.savez('int32.npz', counts=c, params=p, range=r.astype(np.int32))
np.savez('bytes.npz', counts=c, params=np.array([l.encode() for l in p]), range=r)
# counts.npy twice, the zeros first: zipfile and numpy.load take the last.
import io, warnings, zipfile
def member(a):
    b = io.BytesIO()
    np.save(b, a)
    return b.getvalue()
warnings.simplefilter('ignore')
with zipfile.ZipFile('twice.npz', 'w') as out:
    out.writestr('counts.npy', member(np.zeros_like(c)))
    out.writestr('params.npy', member(p))
    out.writestr('range.npy', member(r))
    out.writestr('counts.npy', member(c))
assert (np.load('twice.npz')['counts'] == c).all()
print(p.dtype.str[2:], end='')
)py";
  const RunResult py = RunHere(kPython, {"-c", script});
  ASSERT_EQ(py.exitCode, 0) << py.err;
  // The script prints the digits of the dtype, for instance 40 for "<U40". The refusal of
  // bytes.npz quotes this width twice, for bytes and for str; the two agree as long as the listing
  // is ASCII, where a character encodes to one byte.
  const std::string width = py.out;

  RunResult r;
  for (const std::string shard : {"same.npz", "twice.npz"}) {
    SCOPED_TRACE(shard);
    r = Render({"--merge", "merged.png", shard, "shard-1.npz"});
    // Stopping here matters in the second round: merged.png from the first is still there and
    // would pass the comparison.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadBytes(m_dir / "merged.png") == ReadBytes(m_dir / "whole.png"));
  }

  struct Case {
    std::string shard;
    std::string message;
  };
  const Case cases[] = {
      {"fortran.npz",
       "counts.npy is in Fortran order; save it C-contiguous (numpy.ascontiguousarray)"},
      {"int32.npz",
       "range.npy is int32 (\"<i4\") of shape (2,) where a shard needs int64 (\"<i8\") of shape "
       "(2,): numpy.array([FIRST, LAST], dtype=numpy.int64)"},
      {"bytes.npz", "params.npy holds bytes (\"|S" + width + "\") where a shard needs str (\"<U" +
                        width + "\"): the listing's lines as Python str, not bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shard);
    // shard-1.npz is untouched and completes the orbits, so the refusal can come from the
    // rewritten shard alone.
    r = Render({"--merge", "refused.png", c.shard, "shard-1.npz"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "plivet-render: " + c.shard + ": " + c.message + "\n");
    EXPECT_FALSE(fs::exists(m_dir / "refused.png"));
  }
}

// ---------------------------------------------------------------------------
// One picture counted over processes, as over machines: GNU parallel and a
// Slurm job array, as docs/many-pictures.md gives them.

class CountsFarmTest : public CountsTest {
 protected:
  void SetUp() override {
    CountsTest::SetUp();
    // Eleven orbits do not divide evenly among 5, 13 or 15 tasks, so the tests get uneven ranges
    // and, with more tasks than orbits, tasks with nothing to count.
    ParameterSet p = Picture(kPlotDensityGradient, 2);
    p.m_orbits = 11;
    WriteDocument("poster.hop", p);
    const RunResult r = Render({"poster.hop", "whole.png"});
    // A fatal failure in SetUp keeps the test body from running, so no test compares with a
    // reference that was not rendered.
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
};

// The shards' recipe of docs/many-pictures.md as it is written there,
// with this machine (':') as the only host.
std::string GnuParallelRecipe() {
  // A file that cannot be opened yields no lines, so the recipe stays empty and the function
  // returns an empty string, which the test reports as a failure.
  std::ifstream in(std::string(PLIVET_DOCS_DIR) + "/many-pictures.md");
  std::string recipe;
  bool section = false;
  // The first block of the section of GNU parallel that counts shards.
  for (std::string line; std::getline(in, line);) {
    // A heading of this level opens the section if it has exactly this title, and closes it
    // otherwise.
    if (line.starts_with("### ")) section = line == "### GNU parallel";
    if (!section) continue;
    // Lines indented by four spaces are the code block, and the indent is taken off. The first
    // other line, a blank one included, ends the block: it is kept if it uses --orbit-range, and
    // otherwise dropped so that the search goes on.
    if (line.starts_with("    ")) {
      recipe += line.substr(4) + "\n";
    } else if (!recipe.empty()) {
      if (recipe.find("--orbit-range") != std::string::npos) break;
      recipe.clear();
    }
  }
  const std::string hosts = "-S host1,host2,:";
  const std::size_t at = recipe.find(hosts);
  if (at == std::string::npos) return {};
  // With these shell options a failing command, even one inside a pipe, fails the whole recipe. In
  // the host list, 4/: stands for this machine taken as having four CPUs.
  return "set -euo pipefail\n" + recipe.replace(at, hosts.size(), "-S 4/:");
}

TEST_F(CountsFarmTest, GnuParallelShardsMergeIntoOneRender) {
  if (!fs::exists("/usr/bin/parallel")) {
    GTEST_SKIP() << "GNU parallel is not installed; tools/setup-deps installs it";
  }
  const std::string recipe = GnuParallelRecipe();
  ASSERT_NE(recipe, "") << "no GNU parallel recipe with -S host1,host2,: in many-pictures.md";
  // A home of its own, so that a user's ~/.parallel/config does not change
  // the run.
  fs::create_directories(m_dir / "home" / ".parallel");
  // GNU parallel looks for this file before it prints its citation notice; being there is enough,
  // so it is empty.
  WriteBytes(m_dir / "home" / ".parallel" / "will-cite", {});
  // The recipe calls the program by its bare name, so the folder of the tested build goes first in
  // PATH.
  const std::string bin = fs::path(kProgram).parent_path().string();
  // 11 orbits over the recipe's 15 shards, and the default of one orbit.
  for (const int orbits : {11, 1}) {
    SCOPED_TRACE(std::to_string(orbits) + " orbits");
    // Each count of orbits gets a folder of its own; shards of the 11-orbit document must not
    // reach the merge of the other.
    const fs::path dir = m_dir / ("orbits-" + std::to_string(orbits));
    fs::create_directories(dir);
    ParameterSet p = Picture(kPlotDensityGradient, 2);
    p.m_orbits = orbits;
    WriteBytes(dir / "poster.hop", HopBytes(p));
    RunOptions options;
    options.workDir = dir.string();
    options.timeoutMs = 60000;
    // Render works in the fixture's folder, so the reference is made with Run in the folder where
    // the recipe will work.
    RunResult r = ::Run(kProgram, {"poster.hop", "whole.png"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = ::Run("/usr/bin/env",
              {"HOME=" + Path("home"), "PATH=" + bin + ":/usr/bin:/bin", "/bin/bash", "-c", recipe},
              options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One file per orbit, though there are more jobs: a job without orbits must leave nothing
    // behind, and no other file may remain among the shards.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "shards"), fs::directory_iterator()),
              orbits);
    EXPECT_TRUE(ReadBytes(dir / "poster.png") == ReadBytes(dir / "whole.png"));
  }
}

// The batch scripts run under bash with Slurm's variables set by hand, so no Slurm is needed. Two
// splits of the same document, into 5 and into 13 tasks, must both give the picture that SetUp
// rendered.
TEST_F(CountsFarmTest, SlurmArrayShardsAndTheMergeJobMakeOneRender) {
  // Each array task as Slurm starts it, with its id and the array's size
  // in the environment; five tasks share eleven orbits, then the merge job.
  const std::string render = "PLIVET_RENDER=" + kProgram;
  for (int task = 0; task < 5; ++task) {
    SCOPED_TRACE("task " + std::to_string(task));
    const RunResult r = RunHere(
        "/usr/bin/env", {"SLURM_ARRAY_TASK_ID=" + std::to_string(task), "SLURM_ARRAY_TASK_MIN=0",
                         "SLURM_ARRAY_TASK_COUNT=5", "SLURM_CPUS_PER_TASK=2", render, "/bin/bash",
                         kFarm + "/count-shards.sbatch", "shards", "poster.hop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const RunResult r =
      RunHere("/usr/bin/env", {"SLURM_CPUS_PER_TASK=2", render, "/bin/bash",
                               kFarm + "/merge-shards.sbatch", "shards", "poster.png"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadBytes(m_dir / "poster.png") == ReadBytes(m_dir / "whole.png"));

  // More tasks than orbits: the tasks without orbits write nothing, and
  // the merge of the others is the same picture.
  for (int task = 0; task < 13; ++task) {
    // The array's lowest id is not passed this time, nor is a number of CPUs. The shards go to a
    // folder of their own, because those of the five tasks would count the same orbits twice.
    const RunResult t =
        RunHere("/usr/bin/env",
                {"SLURM_ARRAY_TASK_ID=" + std::to_string(task), "SLURM_ARRAY_TASK_COUNT=13", render,
                 "/bin/bash", kFarm + "/count-shards.sbatch", "many", "poster.hop"});
    ASSERT_EQ(t.exitCode, 0) << t.err;
  }
  // 13 tasks for 11 orbits leave two without work, and so 11 files.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "many"), fs::directory_iterator()), 11);
  const RunResult m = RunHere(
      "/usr/bin/env", {render, "/bin/bash", kFarm + "/merge-shards.sbatch", "many", "many.png"});
  ASSERT_EQ(m.exitCode, 0) << m.err;
  EXPECT_TRUE(ReadBytes(m_dir / "many.png") == ReadBytes(m_dir / "whole.png"));
}

// A task that failed: the merge names the orbits no shard counts, and the
// failed tasks submitted again, with the array's task count, count the
// ranges they had; the merge then makes the one picture. The merge job is
// submitted to be cancelled when its dependency can no longer be met.
TEST_F(CountsFarmTest, FailedSlurmTasksAreCountedAgainAndThenMerged) {
  const std::string render = "PLIVET_RENDER=" + kProgram;
  // env takes assignments up to the first word that is not one, so the task's id and the caller's
  // variables must stand before /bin/bash and its script.
  const auto task = [&](int id, std::vector<std::string> environment) {
    environment.insert(environment.begin(), "SLURM_ARRAY_TASK_ID=" + std::to_string(id));
    environment.insert(environment.end(), {render, "/bin/bash", kFarm + "/count-shards.sbatch",
                                           "shards", "poster.hop"});
    return RunHere("/usr/bin/env", environment);
  };
  const auto merge = [&] {
    return RunHere("/usr/bin/env",
                   {render, "/bin/bash", kFarm + "/merge-shards.sbatch", "shards", "poster.png"});
  };
  // 15 tasks for 11 orbits; tasks 4 and 8 (orbits 2 and 5) fail.
  for (int id = 0; id < 15; ++id) {
    // The expected orbits agree with task t starting at t * 11 / 15, rounded down. Task 4 starts
    // at 2 and task 5 at 3, so task 4 has orbit 2; tasks 8 and 9 start at 5 and 6, so task 8 has
    // orbit 5.
    if (id == 4 || id == 8) continue;
    ASSERT_EQ(task(id, {"SLURM_ARRAY_TASK_MIN=0", "SLURM_ARRAY_TASK_COUNT=15"}).exitCode, 0);
  }
  RunResult r = merge();
  EXPECT_EQ(r.exitCode, 1);
  // Orbit 5 is uncounted as well, but the message is about the first gap. It names the shard that
  // follows the gap, from task 5, which holds orbit 3.
  EXPECT_EQ(r.err,
            "plivet-render: shards/shard-00005.npz: no shard counts orbit 2 of the 11 (this "
            "shard counts orbit 3)\n");
  EXPECT_FALSE(fs::exists(m_dir / "poster.png"));
  // sbatch --array=4,8 --export=ALL,PLIVET_SHARD_TASKS=15
  for (const int id : {4, 8}) {
    // The array of two reports a count of 2 and a lowest id of 4. Split by that count, the tasks
    // would get other ranges than before; PLIVET_SHARD_TASKS=15 gives them back orbits 2 and 5.
    r = task(id, {"SLURM_ARRAY_TASK_MIN=4", "SLURM_ARRAY_TASK_COUNT=2", "PLIVET_SHARD_TASKS=15"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  r = merge();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadBytes(m_dir / "poster.png") == ReadBytes(m_dir / "whole.png"));

  std::ifstream script(kFarm + "/merge-shards.sbatch");
  const std::string text{std::istreambuf_iterator<char>(script), {}};
  // The line breaks on both sides make this match a whole line, so a directive that is commented
  // out or has more text after it does not pass.
  EXPECT_NE(text.find("\n#SBATCH --kill-on-invalid-dep=yes\n"), std::string::npos);
}

}  // namespace
