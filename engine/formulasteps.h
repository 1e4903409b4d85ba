// The eighteen steps as one inline function per formula, for loops that
// pick the formula once per pass. Every operation is written in the order
// the formulas define, so the results are the bits StepFormula gives.
#pragma once

#include <cmath>

#include "formula.h"

// Everything in a step that depends only on the parameters, computed once.
struct StepConstants {
  double a, b, c, d, e;
  double absE;            // the exponent of P in formulas 3 and 6
  double sinD, cosD;      // D as an angle in radians, formulas 3 and 6
  double cosT, sinT;      // the rotation
};

inline StepConstants MakeStepConstants(double a, double b, double c, double d, double e,
                                       double rotation) {
  // pi is taken as 3.14159265 on purpose: stored pictures depend on it.
  const double theta = (rotation * 3.14159265) / 180.0;
  return {a, b, c, d, e, std::fabs(e), std::sin(d), std::cos(d), std::cos(theta),
          std::sin(theta)};
}

template <int Id>
inline void StepOf(double& x, double& y, const StepConstants& k, double s) {
  static_assert(Id >= 1 && Id <= kFormulaCount);
  double X1;
  double Y1;
  if constexpr (Id == 1) {
    X1 = y - std::sqrt(std::fabs(k.b * x - k.c)) * s;
    Y1 = k.a - x;
  } else if constexpr (Id == 2) {
    X1 = y - std::sin(x) * k.b;
    Y1 = k.a - k.c * x;
  } else if constexpr (Id == 3 || Id == 6) {
    const double P = std::pow(std::fabs(k.b * x - k.c), k.absE);
    const double T = y - P * s;
    const double xa = x - k.a;
    if constexpr (Id == 3) {
      X1 = xa * k.sinD - T * k.cosD;
      Y1 = xa * k.cosD + T * k.sinD;
    } else {
      X1 = xa * k.cosD - T * k.sinD;
      Y1 = xa * k.sinD + T * k.cosD;
    }
  } else if constexpr (Id == 4) {
    X1 = y - ((std::sin(x) * k.a + k.b) - k.c * x) * s;
    Y1 = k.d - x;
  } else if constexpr (Id == 18) {
    X1 = y - ((std::cos(x) * k.a + k.b) - k.c * x) * s;
    Y1 = k.d - x;
  } else if constexpr (Id == 5 || Id == 7 || Id == 8) {
    const double u = std::fabs(k.b * x - k.c) + 0.00001;
    const double w = std::fabs(k.c * x - k.b);
    if constexpr (Id == 5) {
      X1 = y - (std::sin(std::log(u)) * s) * std::atan(w * w);
    } else if constexpr (Id == 7) {
      X1 = y - ((k.d * s) * std::cos(std::log(u))) * std::asin(w * w);
    } else {
      X1 = y - ((k.d * s) * std::sin(std::log(u))) * std::asin(w * w);
    }
    Y1 = k.a - x;
  } else {
    const double u = std::fabs(k.b * x - k.c) + 0.00001;
    const double e = std::exp(-u);
    const double ds = k.d * s;
    if constexpr (Id == 9) {
      X1 = y - (ds * std::sin(e)) * std::atan(e * e);
    } else if constexpr (Id == 10) {
      X1 = y - ds * std::atan(e * e);
    } else if constexpr (Id == 11) {
      X1 = y - ds * std::asin(e);
    } else if constexpr (Id == 12) {
      X1 = y - ds * std::acos(e);
    } else if constexpr (Id == 13) {
      X1 = y - (ds * std::acos(e)) * e;
    } else if constexpr (Id == 14) {
      X1 = y - ds * std::atan(e);
    } else if constexpr (Id == 15) {
      X1 = y - (ds * std::cos(e)) * std::atan(e * e);
    } else if constexpr (Id == 16) {
      X1 = y - (ds * std::asin(e)) * e;
    } else {
      X1 = y - (ds * std::atan(e)) * e;
    }
    Y1 = k.a - x;
  }
  x = k.cosT * X1 - k.sinT * Y1;
  y = k.sinT * X1 + k.cosT * Y1;
}

// Calls f(std::integral_constant<int, Id>{}) for the formula `id` (1 to 18).
// Returns false, calling nothing, for any other id.
template <class F>
inline bool DispatchFormula(FormulaId id, F&& f) {
  switch (id) {
#define PLIVET_FORMULA_CASE(N) \
  case N:                      \
    f(std::integral_constant<int, N>{}); \
    return true;
    PLIVET_FORMULA_CASE(1) PLIVET_FORMULA_CASE(2) PLIVET_FORMULA_CASE(3) PLIVET_FORMULA_CASE(4)
    PLIVET_FORMULA_CASE(5) PLIVET_FORMULA_CASE(6) PLIVET_FORMULA_CASE(7) PLIVET_FORMULA_CASE(8)
    PLIVET_FORMULA_CASE(9) PLIVET_FORMULA_CASE(10) PLIVET_FORMULA_CASE(11)
    PLIVET_FORMULA_CASE(12) PLIVET_FORMULA_CASE(13) PLIVET_FORMULA_CASE(14)
    PLIVET_FORMULA_CASE(15) PLIVET_FORMULA_CASE(16) PLIVET_FORMULA_CASE(17)
    PLIVET_FORMULA_CASE(18)
#undef PLIVET_FORMULA_CASE
    default:
      return false;
  }
}
