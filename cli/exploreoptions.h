// plivet-render's exploring options: --fit, --random SEED and --report, and
// what they do to a parameter set and after a render.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/batchoptions.h"

struct ParameterSet;

struct ExploreOptions {
  bool fit = false;                         // --fit
  std::optional<std::uint64_t> randomSeed;  // --random SEED
  bool report = false;                      // --report

  bool Any() const { return fit || randomSeed || report; }
};

// Takes --fit, --random and --report; NotBatch for any other option.
OptionMatch ParseExploreOption(const std::string& name,
                               const std::function<std::optional<std::string>()>& takeValue,
                               const std::function<bool()>& noValue, ExploreOptions& explore,
                               std::string& error);

// The lines of --help for these options.
std::string ExploreUsageText();

// After the --set options: --random replaces the start point and the
// parameters the formula reads with a screened pick and fits the window;
// --fit fits the window. False, with `p` unchanged and a reason, when no
// pick or no window could be found or `stop` asked to stop.
bool ApplyExploreOptions(const ExploreOptions& explore, ParameterSet& p, std::string& error,
                         const std::function<bool()>& stop = {});
