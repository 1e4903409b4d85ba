#include "engine/windowplace.h"

#include <algorithm>
#include <cmath>

#include "engine/fieldranges.h"
#include "engine/parameterset.h"

namespace {

// The box of the points takes this share of the limiting side.
constexpr double kFill = 0.95;

// A value with at most `bits` significant bits below 2^k: a whole multiple
// of 2^k, so that sums and differences of such values are exact.
double RoundDownTo(double v, int k) { return std::ldexp(std::floor(std::ldexp(v, -k)), k); }
double RoundUpTo(double v, int k) { return std::ldexp(std::ceil(std::ldexp(v, -k)), k); }

}  // namespace

bool PlaceWindow(const ParameterSet& p, double loX, double hiX, double loY, double hiY,
                 WindowFit& fit, double& pixel) {
  const int W = std::max(p.m_width, 2);
  const int H = std::max(p.m_height, 2);
  const double w1 = static_cast<double>(W - 1);
  const double h1 = static_cast<double>(H - 1);
  // The box, a hair wider than its bins for the rounding of the bins.
  const double spanX = hiX - loX;
  const double spanY = hiY - loY;
  const double cx = loX / 2 + hiX / 2;
  const double cy = loY / 2 + hiY / 2;
  double size = std::max(spanX / w1, spanY / h1) / kFill;
  if (!(size > 0.0)) {
    // One point (a fixed point): a small window around it.
    size = std::max({std::fabs(cx), std::fabs(cy), 1.0}) * 1e-6 / w1;
  }
  if (!std::isfinite(size) || !std::isfinite(cx) || !std::isfinite(cy)) {
    return false;
  }
  // The pixel size rounded up to 21 significant bits, and the edges to whole
  // multiples of its lowest bit: then every edge difference below is exact
  // and the pixels are exactly square.
  const double reach = std::max(std::fabs(cx), std::fabs(cy)) + size * std::max(w1, h1);
  const int k = std::max(std::ilogb(size) - 20, std::ilogb(reach) - 50);
  int grid = k;
  pixel = RoundUpTo(size, grid);
  // Within the reach of the Settings dialog (every edge within +-1000): a
  // larger box gives the largest window there, and a box beyond it the
  // window as near as it can go, both over the box's centre; the rounding
  // is then that of a window within +-1000.
  const double limit = kSettingsNumberLimit;
  if (pixel * w1 > 2 * limit || pixel * h1 > 2 * limit) {
    const double largest = std::min(2 * limit / w1, 2 * limit / h1);
    grid = std::max(std::ilogb(largest) - 20, std::ilogb(limit) - 50);
    pixel = RoundDownTo(largest, grid);
    fit.clipped = true;
  }
  fit.left = RoundDownTo(cx - pixel * w1 / 2, grid);
  fit.bottom = RoundDownTo(cy - pixel * h1 / 2, grid);
  if (std::isfinite(fit.left) && std::isfinite(fit.bottom)) {
    const double left = std::clamp(fit.left, -limit, limit - pixel * w1);
    const double bottom = std::clamp(fit.bottom, -limit, limit - pixel * h1);
    if (left != fit.left || bottom != fit.bottom) {
      // Moved: the edges were beyond +-1000, so whole multiples of a power
      // of two no smaller than the window's grid; +-1000 and the pixel
      // size are multiples of the grid too.
      if (grid < std::ilogb(limit) - 50) grid = std::ilogb(limit) - 50;
      pixel = RoundDownTo(pixel, grid);
      fit.left = std::clamp(fit.left, -limit, limit - pixel * w1);
      fit.bottom = std::clamp(fit.bottom, -limit, limit - pixel * h1);
      fit.clipped = true;
    }
  }
  fit.right = fit.left + pixel * w1;
  fit.top = fit.bottom + pixel * h1;
  return true;
}
