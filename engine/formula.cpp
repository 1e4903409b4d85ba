/*
 * Lookups over the constant catalogue: label to id by linear search, id to label by index, plus
 * the name lists in table order.
 */
#include "engine/formula.h"

#include <iterator>
#include <type_traits>

#include "engine/formulasteps.h"
#include "engine/plotmodes.h"

std::optional<FormulaId> FormulaIdFromName(std::string_view name) {
  for (const FormulaRow& row : kFormulas) {
    if (row.label == name) return row.id;
  }
  return std::nullopt;
}

std::string_view FormulaLabel(FormulaId id) {
  if (id < 1 || id > kFormulaCount) return {};
  // Ids start at 1 and rows at 0, so id 18 reads row 17.
  return kFormulas[static_cast<std::size_t>(id - 1)].label;
}

std::vector<std::string_view> FormulaNames() {
  std::vector<std::string_view> names;
  for (const FormulaRow& row : kFormulas) names.push_back(row.label);
  return names;
}

std::vector<std::string_view> PlotModeNames() {
  return std::vector<std::string_view>(std::begin(kAllPlotModes), std::end(kAllPlotModes));
}
