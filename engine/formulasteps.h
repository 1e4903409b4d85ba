// The eighteen steps as one inline function per formula, for loops that
// pick the formula once per pass. Every operation is written in the order
// the formulas define, so every loop gives the same bits.
#pragma once

#include <cmath>
#include <type_traits>
#include <utility>

#include "engine/formula.h"

// Everything in a step that depends only on the parameters, computed once.
struct StepConstants {
  double a, b, c, d, e;
  double absE;        // the exponent of P in formulas 3 and 6
  double sinD, cosD;  // D as an angle in radians, formulas 3 and 6
  double cosT, sinT;  // the rotation
};

inline StepConstants MakeStepConstants(double a, double b, double c, double d, double e,
                                       double rotation) {
  // pi is taken as 3.14159265 on purpose: stored pictures depend on it.
  const double theta = (rotation * 3.14159265) / 180.0;
  return {a, b, c, d, e, std::fabs(e), std::sin(d), std::cos(d), std::cos(theta), std::sin(theta)};
}

// The functions the steps call, on plain doubles.
struct ScalarMaths {
  using Value = double;
  static double Sqrt(double v) { return std::sqrt(v); }
  static double Abs(double v) { return std::fabs(v); }
  static double Sin(double v) { return std::sin(v); }
  static double Cos(double v) { return std::cos(v); }
  static double Log(double v) { return std::log(v); }
  static double Exp(double v) { return std::exp(v); }
  static double Pow(double v, double e) { return std::pow(v, e); }
  static double Atan(double v) { return std::atan(v); }
  static double Asin(double v) { return std::asin(v); }
  static double Acos(double v) { return std::acos(v); }
};

#include "engine/formulastepbody.inc"

template <int Id>
inline void StepOf(double& x, double& y, const StepConstants& k, double s) {
  StepWith<Id, ScalarMaths>(x, y, k, s);
}

// Calls f(std::integral_constant<int, Id>{}) for the formula `id` (1 to
// kFormulaCount). Returns false, calling nothing, for any other id. Every row
// of the catalogue is dispatched, so a row whose step StepWith lacks does not
// compile.
template <class F, int... Index>
inline bool DispatchFormulaOf(FormulaId id, F& f, std::integer_sequence<int, Index...>) {
  return ((id == Index + 1 ? (static_cast<void>(f(std::integral_constant<int, Index + 1>{})), true)
                           : false) ||
          ...);
}

template <class F>
inline bool DispatchFormula(FormulaId id, F&& f) {
  return DispatchFormulaOf(id, f, std::make_integer_sequence<int, kFormulaCount>{});
}
