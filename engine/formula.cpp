/*
 * Finds formulas in the kFormulas table by label or id, and runs one step by turning a runtime id
 * into the matching compile-time StepOf.
 */
#include "engine/formula.h"

#include <type_traits>

#include "engine/formulasteps.h"

std::optional<FormulaId> FormulaIdFromName(std::string_view name) {
  for (const FormulaRow& row : kFormulas) {
    if (row.label == name) return row.id;
  }
  return std::nullopt;
}

std::string_view FormulaLabel(FormulaId id) {
  if (id < 1 || id > kFormulaCount) return {};
  // Rows must stay in id order: id 18 reads index 17.
  return kFormulas[static_cast<std::size_t>(id - 1)].label;
}

void StepFormula(FormulaId id, double& x, double& y, double a, double b, double c, double d,
                 double e, double rotation, double s) {
  // Rebuilt on every call, sines and cosines included.
  const StepConstants k = MakeStepConstants(a, b, c, d, e, rotation);
  DispatchFormula(id, [&](auto formula) { StepOf<decltype(formula)::value>(x, y, k, s); });
}
