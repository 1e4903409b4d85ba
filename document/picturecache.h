// The pictures last shown, kept so that Back and Forward to one of them show
// it at once instead of rendering it again. A picture is a pure function of
// its parameter set, so a kept picture is found by its parameters, bit for
// bit. The pictures share one memory budget: keeping a new one drops the
// least recently used until the rest fit, and a picture larger than the
// whole budget is not kept. Plain data, no Qt.
#pragma once

#include <cstddef>
#include <list>
#include <memory>

#include "engine/orbitreport.h"
#include "engine/parameterset.h"

class DensityGrid;

struct KeptPicture {
  ParameterSet params;  // what made it, the tone included
  PixelBuffer pixels;
  // A density picture's counts, for re-toning it; shared with the view.
  std::shared_ptr<const DensityGrid> grid;
  OrbitReport report;
  int formulaId = 1;  // the formula the pass drew with
};

class PictureCache {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{256} << 20;  // 256 MiB

  explicit PictureCache(std::size_t budget = kDefaultBudget) : m_budget(budget) {}

  // Keeps `picture` as the most recent, in place of one with the same
  // parameters, and drops the least recently used until all fit.
  void Keep(KeptPicture picture);
  // The picture of `p`, now the most recent, or null.
  const KeptPicture* Find(const ParameterSet& p);
  void Clear() { m_pictures.clear(); }

  // A smaller budget drops pictures at once.
  void SetBudget(std::size_t bytes);
  std::size_t Budget() const { return m_budget; }
  std::size_t Bytes() const;
  std::size_t Count() const { return m_pictures.size(); }
  // What a picture counts against the budget: its pixels and its counts.
  static std::size_t BytesOf(const KeptPicture& picture);

 private:
  void Trim();
  std::list<KeptPicture> m_pictures;  // most recent first
  std::size_t m_budget;
};
