// One step of a formula by its id, picked at run time, for the tests and
// benchmarks that step a formula point by point: the formula's raw result
// followed by the rotation (in degrees). Ids outside the catalogue leave
// the point unchanged.
#pragma once

#include "engine/formula.h"
#include "engine/formulasteps.h"

inline void StepFormula(FormulaId id, double& x, double& y, double a, double b, double c, double d,
                        double e, double rotation, double s) {
  const StepConstants k = MakeStepConstants(a, b, c, d, e, rotation);
  DispatchFormula(id, [&](auto formula) { StepOf<decltype(formula)::value>(x, y, k, s); });
}
