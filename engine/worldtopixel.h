// World coordinates to pixels, the one mapping every pass uses (the
// classic pass, the density pass's orbits and lanes, the orbit report, the
// live preview). Its operations keep one order, so that a point falls in
// the same pixel whichever pass maps it:
//   column = ((x - left) * (W - 1)) / (right - left)
//   row    = (H - 1) - ((y - bottom) * (H - 1)) / (top - bottom)
// each truncated; a point whose column or row is not in (-1, n) (NaN
// included) lies outside the picture.
#pragma once

// Two doubles in one register (as the orbit thread hands its points over).
typedef double Pair __attribute__((vector_size(16)));

struct WorldWindow {
  double left, top, right, bottom;
};

// A window mapped onto a width x height picture, its differences worked
// out once.
struct PixelMap {
  double left, bottom, dx, dy, w1, h1, wd, hd;
};

inline PixelMap MakePixelMap(const WorldWindow& w, int width, int height) {
  return {w.left,
          w.bottom,
          w.right - w.left,
          w.top - w.bottom,
          static_cast<double>(width - 1),
          static_cast<double>(height - 1),
          static_cast<double>(width),
          static_cast<double>(height)};
}

// The column `cd` and row `rd` of (x, y), before truncation. Both quotients
// in one packed division: the same IEEE results as two scalar ones, at half
// the divider's time (which the square roots and the gradient share).
[[gnu::always_inline]] inline void PixelOf(const PixelMap& m, double x, double y, double& cd,
                                           double& rd) {
  const Pair q = Pair{(x - m.left) * m.w1, (y - m.bottom) * m.h1} / Pair{m.dx, m.dy};
  cd = q[0];
  rd = m.h1 - q[1];
}

// The same for a vector of points, lane by lane, with the same operations.
template <class V>
[[gnu::always_inline]] inline void PixelOf(const PixelMap& m, const V& x, const V& y, V& cd,
                                           V& rd) {
  cd = ((x - m.left) * m.w1) / m.dx;
  rd = m.h1 - ((y - m.bottom) * m.h1) / m.dy;
}

// Whether column `cd` and row `rd` lie in the picture: trunc(v) lies in
// [0, n) exactly when -1 < v < n; NaN fails both tests.
[[gnu::always_inline]] inline bool InPicture(const PixelMap& m, double cd, double rd) {
  return cd > -1.0 && cd < m.wd && rd > -1.0 && rd < m.hd;
}

// Maps a world point to pixel (column, row) of a width x height image.
// Returns false when the point lies outside the image, or when either value
// is not finite.
inline bool WorldToPixel(const WorldWindow& w, int width, int height, double x, double y,
                         int& column, int& row) {
  const PixelMap m = MakePixelMap(w, width, height);
  double cd, rd;
  PixelOf(m, x, y, cd, rd);
  if (!InPicture(m, cd, rd)) return false;
  column = static_cast<int>(cd);
  row = static_cast<int>(rd);
  return true;
}
