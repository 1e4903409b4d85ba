/*
 * Parses the exploring options and applies the ones that change a parameter set.
 * ParseExploreOption only records what was asked; ApplyExploreOptions later makes the random pick
 * and then the window fit, in that order, on a copy. --report is recorded here but has no part in
 * that step.
 */
#include "cli/exploreoptions.h"

#include <cerrno>
#include <cstdlib>

#include "engine/explore.h"
#include "engine/windowfit.h"

namespace {

// Accepts digits only, because strtoull would also take leading spaces and a sign, and would wrap
// "-1" to the largest value. The largest 64-bit number has 20 digits, so longer text is refused at
// once.
std::optional<std::uint64_t> ParseSeed(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // strtoull leaves errno alone on success, so an old ERANGE must be cleared first. The check is
  // needed even within 20 digits: 99999999999999999999 has 20 but does not fit.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

OptionMatch ParseExploreOption(const std::string& name,
                               const std::function<std::optional<std::string>()>& takeValue,
                               const std::function<bool()>& noValue, ExploreOptions& explore,
                               std::string& error) {
  if (name == "--fit") {
    if (!noValue()) return OptionMatch::Failed;
    explore.fit = true;
    return OptionMatch::Taken;
  }
  if (name == "--report") {
    if (!noValue()) return OptionMatch::Failed;
    explore.report = true;
    return OptionMatch::Taken;
  }
  if (name == "--random") {
    const auto value = takeValue();
    if (!value) return OptionMatch::Failed;
    const auto seed = ParseSeed(*value);
    if (!seed) {
      error = "option --random needs a seed, a whole number from 0 to 18446744073709551615";
      return OptionMatch::Failed;
    }
    explore.randomSeed = *seed;
    return OptionMatch::Taken;
  }
  return OptionMatch::NotBatch;
}

std::string ExploreUsageText() {
  return R"(Exploring:
  --random SEED            replace the start point and the parameters the
                           formula reads (a to e) with a screened random pick
                           for the formula, then fit the window; the same
                           SEED gives the same parameters on every machine
  --fit                    after the --set options, fit the window to the
                           orbit as Fit Window does
  --report                 after the render (or, with no OUTPUT, after
                           running the orbit alone) print four lines:
                           lit = N pixels (P%), outside = M points (Q%),
                           escaped = none | at iteration I,
                           cycle = none | period K from iteration J
)";
}

bool ApplyExploreOptions(const ExploreOptions& explore, ParameterSet& p, std::string& error,
                         const std::function<bool()>& stop) {
  // All changes go to this copy, and `p` is assigned only at the end, so every early return leaves
  // the caller's set untouched.
  ParameterSet result = p;
  // Returning false asks the work to stop. `stop` is tested before the call because it may be
  // empty, and calling an empty std::function throws.
  const RenderProgress progress = [&](std::int64_t, std::int64_t) { return !(stop && stop()); };
  if (explore.randomSeed) {
    if (!FormulaIdFromName(result.m_formula)) {
      error = "--random needs one of the known formulas";
      return false;
    }
    const std::optional<ParameterSet> pick =
        RandomPick(result, *explore.randomSeed, 20000, 0, [&] { return stop && stop(); });
    // Asked before `pick` is looked at, so that an interrupted search is not reported as a seed
    // without a good candidate.
    if (stop && stop()) {
      error = "interrupted";
      return false;
    }
    if (!pick) {
      error = "no candidate of seed " + std::to_string(*explore.randomSeed) +
              " lights enough of the picture; try another seed";
      return false;
    }
    result = *pick;
  }
  // With both options given, the fit works on the random pick and replaces the window that came
  // with it.
  if (explore.fit) {
    const WindowFit fit = FitWindow(result, progress);
    if (!fit.ok) {
      error = stop && stop() ? "interrupted" : "cannot fit the window: " + fit.reason;
      return false;
    }
    result.m_top = fit.top;
    result.m_left = fit.left;
    result.m_bottom = fit.bottom;
    result.m_right = fit.right;
  }
  // Catches a stop that came after the last step, or when neither option was given, before `p` is
  // changed.
  if (stop && stop()) {
    error = "interrupted";
    return false;
  }
  p = result;
  return true;
}
