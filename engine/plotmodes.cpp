/*
 * Scans kPlotModeTable in order, matching names exactly, case included; the rows are static
 * constants, so the pointers and references handed out outlive the parameters.
 */
#include "engine/plotmodes.h"

#include <vector>

#include "engine/parameterset.h"

const PlotModeRow* PlotModeRowOf(std::string_view name) {
  for (const PlotModeRow& row : kPlotModeTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const PlotModeRow& PlotModeOf(const ParameterSet& p) {
  const PlotModeRow* row = PlotModeRowOf(p.m_plotMode);
  return row != nullptr ? *row : kUnknownPlotMode;
}

std::string CountingPlotModeNames() {
  std::vector<std::string_view> names;
  for (const PlotModeRow& row : kPlotModeTable) {
    if (row.keepsCounts) names.push_back(row.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator precedes its name: of three names, i = 1 adds a comma and i = 2, the last,
    // adds "or".
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += '"' + std::string(names[i]) + '"';
  }
  return text;
}
