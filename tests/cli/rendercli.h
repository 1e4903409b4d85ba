// What the plivet-render tests share: the program, its fixture with a
// folder of its own, the one-line failure message and a picture that
// several of them start from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/parameterset.h"
#include "tests/support/folderfixture.h"
#include "tests/support/subprocess.h"

inline const std::string kProgram = PLIVET_RENDER_PATH;

// One line on stderr that names the file: "plivet-render: FILE: reason".
inline void ExpectFailureLine(const RunResult& r, const std::string& file,
                              const std::string& reason) {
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

// A picture with a formula other than the first, a window that is not the
// default one, padded BMP rows (width 103) and colours with distinct
// channels.
inline ParameterSet OverwriteGradientPicture() {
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
