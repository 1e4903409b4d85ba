#include "document/parameterhistory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "document/cplivetdoc.h"
#include "tests/support/testfiles.h"

namespace {

// State n of a test history: parameter A carries the number.
ParameterSet State(int n) {
  ParameterSet p;
  p.m_a = n;
  return p;
}

int Number(const ParameterSet& p) { return static_cast<int>(p.m_a); }

TEST(ParameterHistoryTest, BackAndForwardWalkTheRecordedOrder) {
  ParameterHistory h;
  h.Reset(State(0));
  EXPECT_FALSE(h.CanGoBack());
  EXPECT_FALSE(h.CanGoForward());
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(h.Record(State(n)));
  EXPECT_EQ(Number(h.Current()), 3);
  EXPECT_FALSE(h.CanGoForward());
  EXPECT_EQ(Number(h.Back()), 2);
  EXPECT_EQ(Number(h.Back()), 1);
  EXPECT_EQ(Number(h.Back()), 0);
  EXPECT_FALSE(h.CanGoBack());
  EXPECT_EQ(Number(h.Back()), 0);  // at the start, Back stays
  EXPECT_EQ(Number(h.Forward()), 1);
  EXPECT_EQ(Number(h.Forward()), 2);
  EXPECT_EQ(Number(h.Forward()), 3);
  EXPECT_EQ(Number(h.Forward()), 3);  // at the end, Forward stays
}

TEST(ParameterHistoryTest, RecordingAfterBackDropsTheStatesAhead) {
  ParameterHistory h;
  h.Reset(State(0));
  h.Record(State(1));
  h.Record(State(2));
  h.Back();
  h.Back();
  ASSERT_TRUE(h.Record(State(7)));
  EXPECT_EQ(h.Size(), 2u);
  EXPECT_FALSE(h.CanGoForward());
  EXPECT_EQ(Number(h.Back()), 0);
  EXPECT_EQ(Number(h.Forward()), 7);
}

TEST(ParameterHistoryTest, TheCurrentStateAgainIsNoNewEntry) {
  ParameterHistory h;
  h.Reset(State(0));
  h.Record(State(1));
  EXPECT_FALSE(h.Record(State(1)));
  EXPECT_EQ(h.Size(), 2u);
  // A state ahead is kept when nothing new was recorded.
  h.Back();
  EXPECT_FALSE(h.Record(State(0)));
  EXPECT_TRUE(h.CanGoForward());
}

TEST(ParameterHistoryTest, BeyondTheLimitTheOldestStatesAreForgotten) {
  ParameterHistory h;
  h.Reset(State(0));
  const int extra = 5;
  for (int n = 1; n < static_cast<int>(ParameterHistory::kLimit) + extra; ++n) h.Record(State(n));
  EXPECT_EQ(h.Size(), ParameterHistory::kLimit);
  EXPECT_EQ(h.Index(), ParameterHistory::kLimit - 1);
  while (h.CanGoBack()) h.Back();
  EXPECT_EQ(Number(h.Current()), extra);  // states 0 to extra - 1 are gone
}

TEST(ParameterHistoryTest, StatesCompareByTheirBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double a, b;
    bool same;
  } cases[] = {
      {"a NaN is the same state as itself", nan, nan, true},
      {"-0 and 0 are different file bytes", -0.0, 0.0, false},
      {"equal values", 0.25, 0.25, true},
      {"the last bit differs", 0.25, std::nextafter(0.25, 1.0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterSet x;
    ParameterSet y;
    x.m_top = c.a;
    y.m_top = c.b;
    EXPECT_EQ(SameParameterBits(x, y), c.same);
    ParameterHistory h;
    h.Reset(x);
    EXPECT_EQ(h.Record(y), !c.same);
  }
  // Every field counts, the density fields too.
  const std::function<void(ParameterSet&)> edits[] = {
      [](ParameterSet& p) { p.m_formula = "Three Ply"; },
      [](ParameterSet& p) { p.m_plotMode = "Blend (Simple)"; },
      [](ParameterSet& p) { p.m_color4 = 1; },
      [](ParameterSet& p) { p.m_iterations = 1; },
      [](ParameterSet& p) { p.m_initialY = 1; },
      [](ParameterSet& p) { p.m_width = 1; },
      [](ParameterSet& p) { p.m_gamma = 1; },
      [](ParameterSet& p) { p.m_brightness = 2; },
      [](ParameterSet& p) { p.m_oversample = 1; },
      [](ParameterSet& p) { p.m_orbits = 3; },
      [](ParameterSet& p) { p.m_spread = 1; },
  };
  for (const auto& edit : edits) {
    ParameterSet p;
    edit(p);
    EXPECT_FALSE(SameParameterBits(p, ParameterSet{}));
  }
}

TEST(ParameterHistoryTest, NewAndOpenStartAFreshHistoryAndClearTheModifiedMark) {
  CPlivetDoc doc;
  EXPECT_FALSE(doc.IsModified());
  doc.m_history.Record(State(1));
  doc.SetParameterSet(State(1));
  EXPECT_TRUE(doc.IsModified());
  doc.SetParameterSet(ParameterSet{});
  EXPECT_FALSE(doc.IsModified());  // back at the state New left

  doc.SetParameterSet(State(2));
  doc.MarkSaved();
  EXPECT_FALSE(doc.IsModified());

  ASSERT_TRUE(doc.OnNewDocument());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_EQ(doc.m_history.Size(), 1u);
  EXPECT_TRUE(SameParameterBits(doc.m_history.Current(), ParameterSet{}));

  doc.m_history.Record(State(3));
  std::string error;
  ASSERT_TRUE(doc.Load(SmallFile(40, 30), error)) << error;
  EXPECT_FALSE(doc.IsModified());
  EXPECT_EQ(doc.m_history.Size(), 1u);
  EXPECT_EQ(doc.m_history.Current().m_width, 40);

  // A load that fails keeps the history and the mark.
  doc.m_history.Record(State(4));
  doc.SetParameterSet(State(4));
  const std::vector<std::uint8_t> cut(10, 0);
  EXPECT_FALSE(doc.Load(cut, error));
  EXPECT_EQ(doc.m_history.Size(), 2u);
  EXPECT_TRUE(doc.IsModified());
}

// The Edit menu names each step by what changed.
TEST(ChangeLabelTest, NamesTheChange) {
  struct Case {
    const char* label;
    std::function<void(ParameterSet&)> change;
  };
  const Case cases[] = {
      {"Zoom In", [](ParameterSet& p) { p.m_top = 4.0; }},
      {"Zoom Out", [](ParameterSet& p) { p.m_left = -6.0; }},
      // The same width and height elsewhere; a flipped window is as large.
      {"Recenter",
       [](ParameterSet& p) {
         p.m_left += 0.5;
         p.m_right += 0.5;
       }},
      {"Zoom Out",
       [](ParameterSet& p) {
         p.m_top = -5.0;
         p.m_bottom = 5.0;
         p.m_left = -5.5;
       }},
      {"Formula", [](ParameterSet& p) { p.m_formula = "Tarnwell One"; }},
      {"Formula",
       [](ParameterSet& p) {
         p.m_formula = "Tarnwell One";
         p.m_top = 1.0;
       }},
      {"Tone", [](ParameterSet& p) { p.m_gamma = 1.0; }},
      {"Density Options", [](ParameterSet& p) { p.m_orbits = 8; }},
      {"Settings", [](ParameterSet& p) { p.m_a = -0.0; }},  // -0 is a change
      {"Settings",
       [](ParameterSet& p) {
         p.m_formula = "Tarnwell One";
         p.m_a = 1.0;
       }},
  };
  for (const Case& c : cases) {
    ParameterSet after;
    after.m_a = 0.0;
    ParameterSet before = after;
    c.change(after);
    EXPECT_EQ(ChangeLabel(before, after), c.label) << c.label;
  }
}

TEST(ParameterHistoryTest, StepsKeepTheirLabels) {
  ParameterHistory history;
  EXPECT_EQ(history.BackLabel(), "");
  history.Record(State(1), "Settings");
  history.Record(State(2));  // named by ChangeLabel
  EXPECT_EQ(history.BackLabel(), ChangeLabel(State(1), State(2)));
  history.Back();
  EXPECT_EQ(history.BackLabel(), "Settings");
  EXPECT_EQ(history.ForwardLabel(), ChangeLabel(State(1), State(2)));
  history.Back();
  EXPECT_EQ(history.BackLabel(), "");
  EXPECT_EQ(history.ForwardLabel(), "Settings");
  // A new step drops the labels ahead of it with their states.
  history.Record(State(3), "Paste Parameters");
  EXPECT_EQ(history.ForwardLabel(), "");
  EXPECT_EQ(history.BackLabel(), "Paste Parameters");
  // Past the limit the oldest state goes, and the first one left has no step.
  for (int i = 0; i < int(ParameterHistory::kLimit) + 2; ++i)
    history.Record(State(10 + i), "Zoom In");
  EXPECT_EQ(history.LabelAt(0), "");
  EXPECT_EQ(history.LabelAt(1), "Zoom In");
}

}  // namespace

namespace {

// State n with gamma g: a tone change of state n.
ParameterSet Toned(int n, double gamma) {
  ParameterSet p = State(n);
  p.m_gamma = gamma;
  return p;
}

// A slider drag: the changes of one gesture make one step, and any other
// change, Back or Forward ends the step.
TEST(ParameterHistoryTest, TheChangesOfOneGestureAreOneStep) {
  ParameterHistory h;
  h.Reset(State(0));
  h.Record(State(1));
  for (const double gamma : {1.0, 1.5, 3.0}) EXPECT_TRUE(h.Record(Toned(1, gamma), "", 1));
  EXPECT_EQ(h.Size(), 3u);
  EXPECT_EQ(h.Current().m_gamma, 3.0);
  EXPECT_EQ(h.BackLabel(), "Tone");
  EXPECT_EQ(h.Back().m_gamma, kDefaultGamma);
  EXPECT_EQ(Number(h.Current()), 1);

  // After Back, a continuing change is a step of its own, in place of the
  // states ahead.
  EXPECT_TRUE(h.Record(Toned(1, 0.5), "", 1));
  EXPECT_EQ(h.Size(), 3u);
  EXPECT_FALSE(h.CanGoForward());
  EXPECT_TRUE(h.Record(Toned(1, 0.7), "", 1));
  EXPECT_EQ(h.Size(), 3u);

  // Another change ends the step; the next one of the gesture starts a new one.
  EXPECT_TRUE(h.Record(Toned(2, 0.7)));
  EXPECT_TRUE(h.Record(Toned(2, 4.0), "", 1));
  EXPECT_EQ(h.Size(), 5u);
  EXPECT_EQ(h.At(3).m_gamma, 0.7);

  // A step that comes back to where it began is gone.
  EXPECT_TRUE(h.Record(Toned(2, 0.7), "", 1));
  EXPECT_EQ(h.Size(), 4u);
  EXPECT_EQ(h.BackLabel(), "Settings");
  EXPECT_FALSE(h.Record(Toned(2, 0.7), "", 1));  // the current state again
  EXPECT_TRUE(h.Record(Toned(2, 9.0), "", 1));
  EXPECT_EQ(h.Size(), 5u);
  EXPECT_EQ(h.Back().m_gamma, 0.7);
}

// Six tone edits in a row, each its own gesture (a typed value, a pick):
// six steps, each undone alone.
TEST(ParameterHistoryTest, EveryOtherGestureIsAStepOfItsOwn) {
  ParameterHistory h;
  h.Reset(State(0));
  for (std::uint64_t gesture : {0, 0, 5, 6, 7, 0}) {
    EXPECT_TRUE(h.Record(Toned(0, 1.0 + static_cast<double>(h.Size())), "", gesture));
  }
  EXPECT_EQ(h.Size(), 7u);
  EXPECT_EQ(h.Back().m_gamma, 6.0);
  // Back ends a gesture: the same gesture again is a new step.
  EXPECT_TRUE(h.Record(Toned(0, 9.0), "", 7));
  EXPECT_TRUE(h.Record(Toned(0, 8.0), "", 7));
  EXPECT_EQ(h.Size(), 7u);
  EXPECT_EQ(h.Back().m_gamma, 6.0);
}

// A tone edit and a density option in one gesture: one step, named for both.
TEST(ParameterHistoryTest, AContinuingStepIsNamedForAllItChanged) {
  ParameterHistory h;
  h.Reset(State(0));
  h.Record(Toned(0, 1.0), "", 3);
  EXPECT_EQ(h.BackLabel(), "Tone");
  ParameterSet options = Toned(0, 1.0);
  options.m_orbits = 8;
  h.Record(options, "", 3);
  EXPECT_EQ(h.Size(), 2u);
  EXPECT_EQ(h.BackLabel(), "Density Options");
}

}  // namespace
