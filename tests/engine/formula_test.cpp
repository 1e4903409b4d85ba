#include "engine/formula.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/formulasteps.h"
#include "tests/support/reference.h"
#include "tests/support/stepformula.h"

namespace {

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

struct Params {
  double a, b, c, d, e, rotation;
};

// The render path's step for a runtime id.
void RenderStep(FormulaId id, double& x, double& y, const Params& p, double s) {
  const StepConstants k = MakeStepConstants(p.a, p.b, p.c, p.d, p.e, p.rotation);
  const bool known =
      DispatchFormula(id, [&](auto formula) { StepOf<decltype(formula)::value>(x, y, k, s); });
  ASSERT_TRUE(known) << id;
}

// Every formula at many points and parameter sets, against the plain
// implementation, through both the step function and the render path's
// per-formula step. A reordered product, a sign taken from the wrong x, a
// swapped sin/cos or a missing rotation each change bits here.
TEST(StepFormulaTest, AllFormulasMatchPlainEvaluationBitForBit) {
  const Params params[] = {
      {0.3, 0.3, 0.3, 0.3, 0.3, 0.0},        {1.1, -0.7, 0.45, 2.2, -1.5, 0.0},
      {-2.5, 1.3, -0.8, -0.6, 2.75, 37.5},   {0.05, 0.9, 0.2, 1.7, 0.0, -90.0},
      {3.0, 0.001, 1e-3, 0.25, 0.5, 1000.0},
  };
  const double points[][2] = {
      {0.0, 0.0},    {-0.0, 1.0}, {0.5, -0.25},     {-1.3, 2.7},     {3.0, -0.1},
      {-7.25, -4.5}, {0.1, 0.2},  {123.456, -9.87}, {-0.001, 0.001}, {1.0 / 3.0, 2.0 / 3.0},
  };
  for (int id = 1; id <= kFormulaCount; ++id) {
    for (const Params& p : params) {
      for (const auto& pt : points) {
        SCOPED_TRACE("formula " + std::to_string(id) + " at (" + std::to_string(pt[0]) + ", " +
                     std::to_string(pt[1]) + ") A=" + std::to_string(p.a) +
                     " rot=" + std::to_string(p.rotation));
        const double s = reference::Sign(pt[0]);
        double rx = pt[0], ry = pt[1];
        reference::Step(id, rx, ry, p.a, p.b, p.c, p.d, p.e, p.rotation, s);

        double fx = pt[0], fy = pt[1];
        StepFormula(id, fx, fy, p.a, p.b, p.c, p.d, p.e, p.rotation, s);
        EXPECT_TRUE(reference::SameDouble(fx, rx)) << fx << " vs " << rx;
        EXPECT_TRUE(reference::SameDouble(fy, ry)) << fy << " vs " << ry;

        double vx = pt[0], vy = pt[1];
        RenderStep(id, vx, vy, p, SignOf(pt[0]));
        EXPECT_TRUE(reference::SameDouble(vx, rx)) << vx << " vs " << rx;
        EXPECT_TRUE(reference::SameDouble(vy, ry)) << vy << " vs " << ry;
      }
    }
  }
}

// Long orbits accumulate any one-ulp difference; compare 2,000 steps.
TEST(StepFormulaTest, OrbitsStayIdenticalOverManySteps) {
  const Params p{0.4, 1.1, 0.7, 1.3, 0.8, 12.5};
  for (int id = 1; id <= kFormulaCount; ++id) {
    SCOPED_TRACE("formula " + std::to_string(id));
    double rx = 0.1, ry = -0.2, vx = 0.1, vy = -0.2;
    const StepConstants k = MakeStepConstants(p.a, p.b, p.c, p.d, p.e, p.rotation);
    for (int i = 0; i < 2000; ++i) {
      reference::Step(id, rx, ry, p.a, p.b, p.c, p.d, p.e, p.rotation, reference::Sign(rx));
      DispatchFormula(id, [&](auto f) { StepOf<decltype(f)::value>(vx, vy, k, SignOf(vx)); });
    }
    EXPECT_TRUE(reference::SameDouble(vx, rx));
    EXPECT_TRUE(reference::SameDouble(vy, ry));
  }
}

TEST(StepFormulaTest, FirstStepFromTheDefaults) {
  double x = 0.0, y = 0.0;
  StepFormula(1, x, y, 0.3, 0.3, 0.3, 0.3, 0.3, 0.0, SignOf(x));
  EXPECT_EQ(Bits(x), Bits(0.0));  // +0.0, not -0.0
  EXPECT_EQ(Bits(y), Bits(0.3));
}

TEST(StepFormulaTest, SignTreatsBothZerosAlike) {
  EXPECT_EQ(Bits(SignOf(-0.0)), Bits(0.0));
  EXPECT_EQ(Bits(SignOf(0.0)), Bits(0.0));
  EXPECT_EQ(SignOf(-1e-300), -1.0);
  EXPECT_EQ(SignOf(1e-300), 1.0);
  EXPECT_EQ(SignOf(-std::numeric_limits<double>::infinity()), -1.0);
  // NaN is neither below nor equal to 0: "otherwise", so +1.
  EXPECT_EQ(SignOf(std::numeric_limits<double>::quiet_NaN()), 1.0);

  // Formula 1 from -0.0 steps exactly as from +0.0.
  double x1 = -0.0, y1 = 0.7, x2 = 0.0, y2 = 0.7;
  StepFormula(1, x1, y1, 0.3, 0.5, 0.2, 0, 0, 0, SignOf(x1));
  StepFormula(1, x2, y2, 0.3, 0.5, 0.2, 0, 0, 0, SignOf(x2));
  EXPECT_EQ(Bits(x1), Bits(0.7));
  EXPECT_EQ(Bits(x1), Bits(x2));
  EXPECT_EQ(y1, y2);
}

TEST(StepFormulaTest, FormulaTwoIgnoresTheSign) {
  for (double s : {-1.0, 0.0, 1.0}) {
    double x = 0.8, y = -0.4;
    StepFormula(2, x, y, 0.3, 1.2, 0.6, 0, 0, 25.0, s);
    double ex = 0.8, ey = -0.4;
    StepFormula(2, ex, ey, 0.3, 1.2, 0.6, 0, 0, 25.0, 1.0);
    EXPECT_EQ(Bits(x), Bits(ex)) << s;
    EXPECT_EQ(Bits(y), Bits(ey)) << s;
  }
}

// With E = 0 the power is 1 for every x, also where B*x - C is 0
// (pow(0, 0) = 1). D = 0 makes sin(D) = 0 and cos(D) = 1 so the results can
// be written down: formula 3 gives (-T, x - A), formula 6 (x - A, T), with
// T = y - s.
TEST(StepFormulaTest, VarkellFormulasWithZeroExponentUseAPowerOfOne) {
  const double A = 0.1, B = 0.5, C = 0.25, D = 0.0, E = 0.0;
  for (double x0 : {0.5 /* B*x == C */, 3.0, -2.0}) {
    SCOPED_TRACE(x0);
    const double y0 = 2.0;
    const double s = SignOf(x0);
    const double T = y0 - s;
    double x = x0, y = y0;
    StepFormula(3, x, y, A, B, C, D, E, 0.0, s);
    EXPECT_EQ(x, -T);
    EXPECT_EQ(y, x0 - A);
    x = x0;
    y = y0;
    StepFormula(6, x, y, A, B, C, D, E, 0.0, s);
    EXPECT_EQ(x, x0 - A);
    EXPECT_EQ(y, T);
  }
}

// Formula 2 with B = 0, C = 0 and A = 0 from (0, 1) gives X1 = 1, Y1 = 0,
// so the result is (cos t, sin t) of the rotation angle itself.
TEST(StepFormulaTest, RotationUsesTheEightDigitPi) {
  double x = 0.0, y = 1.0;
  StepFormula(2, x, y, 0.0, 0.0, 0.0, 0, 0, 90.0, 1.0);
  // 90 degrees comes out as 1.570796325, about 1.795e-9 short of pi/2.
  EXPECT_NE(x, 0.0);
  EXPECT_NEAR(x, 1.7948966e-9, 1e-15);
  EXPECT_EQ(y, 1.0);

  // A whole turn is 6.2831853, about 7.18e-9 short of 2 pi: from X1 = 0,
  // Y1 = 1 the point moves to (-sin t, cos t) = (7.18e-9, 1).
  x = 1.0;
  y = 0.0;  // X1 = y = 0, Y1 = A - C*x = 1 with A = 1
  StepFormula(2, x, y, 1.0, 0.0, 0.0, 0, 0, 360.0, 1.0);
  EXPECT_NEAR(x, 7.1795865e-9, 1e-15);
  EXPECT_EQ(y, 1.0);

  // The rotation by 90 degrees is (-Y1, X1) up to that error.
  x = 0.5;
  y = 2.0;  // formula 1, A = 0.3, B = 0, C = 0.25: X1 = 2 - 0.5 = 1.5, Y1 = -0.2
  StepFormula(1, x, y, 0.3, 0.0, 0.25, 0, 0, 90.0, 1.0);
  const double Y1 = 0.3 - 0.5;
  EXPECT_NEAR(x - (-Y1), 1.5 * 1.7948966e-9, 1e-15);
  EXPECT_NEAR(y - 1.5, Y1 * 1.7948966e-9, 1e-15);
}

// The rotation runs even at 0 degrees: an infinite X1 turns y into NaN,
// because sin(0) * inf is NaN.
TEST(StepFormulaTest, ZeroRotationStillMultipliesThrough) {
  double x = 1.0, y = std::numeric_limits<double>::infinity();
  StepFormula(1, x, y, 0.3, 0.3, 0.3, 0, 0, 0.0, 1.0);
  EXPECT_TRUE(std::isinf(x));
  EXPECT_TRUE(std::isnan(y));
}

TEST(StepFormulaTest, TarnwellOneOutsideTheArcsineDomainGivesNaN) {
  // C = 0, B = 2: w*w = 4 for every x, so asin is NaN at the first step,
  // even where s = 0 makes the factor in front of it zero.
  for (double x0 : {0.0, 1.5, -3.0}) {
    double x = x0, y = 0.25;
    StepFormula(7, x, y, 0.3, 2.0, 0.0, 0.3, 0.3, 0.0, SignOf(x));
    EXPECT_TRUE(std::isnan(x)) << x0;
    EXPECT_TRUE(std::isnan(y)) << x0;
  }
}

TEST(StepFormulaTest, UnknownIdsLeaveThePointAlone) {
  for (FormulaId id : {0, -1, 19, 1000}) {
    double x = 0.25, y = -0.5;
    StepFormula(id, x, y, 1, 2, 3, 4, 5, 45.0, 1.0);
    EXPECT_EQ(x, 0.25);
    EXPECT_EQ(y, -0.5);
  }
}

TEST(FormulaCatalogueTest, LabelsResolveExactlyInIdOrder) {
  const char* labels[] = {"Hopalong Formula 1", "Hopalong Formula 2", "Varkell's Formula",
                          "Three Ply",          "Quadrup 2",          "Varkell Variant One",
                          "Tarnwell One",       "Tarnwell Two",       "Tarnwell Three",
                          "Tarnwell Four",      "Tarnwell Five",      "Tarnwell Six",
                          "Tarnwell Seven",     "Tarnwell Eight",     "Tarnwell Nine",
                          "Tarnwell Ten",       "Tarnwell Eleven",    "Tarnwell Twelve"};
  for (int id = 1; id <= 18; ++id) {
    SCOPED_TRACE(labels[id - 1]);
    EXPECT_EQ(FormulaIdFromName(labels[id - 1]), id);
    EXPECT_EQ(FormulaLabel(id), labels[id - 1]);
  }
  EXPECT_EQ(FormulaLabel(0), "");
  EXPECT_EQ(FormulaLabel(19), "");
}

TEST(FormulaCatalogueTest, NearMissesDoNotMatch) {
  for (const char* name : {"hopalong formula 1", "Hopalong Formula 1 ", " Hopalong Formula 1",
                           "Hopalong Formula", "Tarnwell one", "", "Quadrup 2\n"}) {
    EXPECT_FALSE(FormulaIdFromName(name).has_value()) << '"' << name << '"';
  }
  // An embedded zero byte is part of the name, not its end.
  EXPECT_FALSE(FormulaIdFromName(std::string("Three Ply\0x", 11)).has_value());
}

}  // namespace
