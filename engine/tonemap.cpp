#include "engine/tonemap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>

#include "engine/builtinpalettes.h"
#include "engine/palettetext.h"
#include "engine/parameterset.h"
#include "engine/threadpool.h"

namespace {

// The tone table: counts below kExact one entry each; above, one entry per
// 2^(e) wide bucket of 2048 counts, so 12 significant bits.
constexpr std::uint64_t kExact = 4096;
constexpr std::uint64_t kBucketsPerOctave = 2048;

// Entries of the palette's table for "Density (Simple)": finer than 8 bits,
// so that neither the 8-bit nor the 16-bit picture shows its steps.
constexpr std::size_t kPaletteEntries = 4096;

ToneColour ColourOf(Colorref c) {
  return {static_cast<double>(c & 0xFF), static_cast<double>((c >> 8) & 0xFF),
          static_cast<double>((c >> 16) & 0xFF)};
}

}  // namespace

std::optional<Exposure> ExposureFromName(std::string_view name) {
  if (name == kExposureMax) return Exposure::Max;
  if (name == kExposureAuto) return Exposure::Auto;
  if (name == kExposureEqualize) return Exposure::Equalize;
  return std::nullopt;
}

std::shared_ptr<const Palette> PaletteOf(const ParameterSet& p, std::string* error) {
  std::shared_ptr<const Palette> palette;
  if (!p.m_paletteStops.empty()) {
    std::string why;
    auto parsed = ParsePalette(p.m_paletteStops, why);
    if (!parsed) {
      if (error) *error = "the palette's stops: " + why;
      return nullptr;
    }
    palette = std::make_shared<const Palette>(std::move(*parsed));
  } else if (const BuiltinPalette* builtin = FindBuiltinPalette(p.m_palette)) {
    palette = std::make_shared<const Palette>(builtin->palette);
  } else {
    if (error && !IsBuiltinPaletteName(p.m_palette)) *error = "no palette is named " + p.m_palette;
    return nullptr;  // "Classic", or a name the program does not know
  }
  if (p.m_paletteReversed != 0) palette = std::make_shared<const Palette>(palette->Reversed());
  return palette;
}

void ClassicColours(const ParameterSet& p, Colorref colours[4]) {
  const Colorref inOrder[4] = {p.m_color1, p.m_color2, p.m_color3, p.m_color4};
  for (int i = 0; i < 4; ++i) colours[i] = inOrder[p.m_paletteReversed != 0 ? 3 - i : i];
}

bool CountsPositions(const ParameterSet& p) {
  return PlotModeOf(p).density == DensityKind::Gradient && PaletteOf(p) != nullptr;
}

ToneOptions ToneOptionsOf(const ParameterSet& p) {
  ToneOptions o;
  o.gamma = p.m_gamma;
  o.brightness = p.m_brightness;
  o.exposure = ExposureFromName(p.m_exposure).value_or(Exposure::Auto);
  o.vibrancy = p.m_vibrancy;
  o.background = p.m_background;
  o.smoothing = p.m_smoothing;
  ClassicColours(p, o.colours);
  o.palette = PaletteOf(p);
  return o;
}

// ---- the tone table --------------------------------------------------------

std::uint64_t ToneBinHits(std::size_t bin) {
  if (bin < kExact) return bin;
  const std::uint64_t rest = bin - kExact;
  const int e = static_cast<int>(rest / kBucketsPerOctave) + 1;
  return (kBucketsPerOctave + rest % kBucketsPerOctave) << e;
}

void ToneHistogram::Add(const ToneHistogram& other) {
  if (other.m_cells.size() > m_cells.size()) m_cells.resize(other.m_cells.size(), 0);
  for (std::size_t i = 0; i < other.m_cells.size(); ++i) m_cells[i] += other.m_cells[i];
}

std::uint64_t ToneHistogram::Lit() const {
  std::uint64_t n = 0;
  for (const std::uint64_t c : m_cells) n += c;
  return n;
}

namespace {

// The least count at or above which lie no more than 1 - share of the lit
// cells; 0 when no cell is lit.
std::uint64_t WhitePoint(const ToneHistogram& histogram, double share) {
  const std::vector<std::uint64_t>& cells = histogram.Cells();
  const double lit = static_cast<double>(histogram.Lit());
  std::uint64_t below = 0;
  for (std::size_t bin = 1; bin < cells.size(); ++bin) {
    below += cells[bin];
    if (static_cast<double>(below) >= share * lit) return ToneBinHits(bin);
  }
  return 0;
}

// "equalize": for each bin, the share of lit cells in it or below.
std::vector<double> Shares(const ToneHistogram& histogram, std::size_t bins) {
  const std::vector<std::uint64_t>& cells = histogram.Cells();
  const double lit = static_cast<double>(histogram.Lit());
  std::vector<double> share(bins, 0.0);
  std::uint64_t below = 0;
  for (std::size_t bin = 1; bin < bins; ++bin) {
    if (bin < cells.size()) below += cells[bin];
    share[bin] = lit > 0.0 ? static_cast<double>(below) / lit : 0.0;
  }
  return share;
}

}  // namespace

ToneScale::ToneScale(const ToneOptions& options, std::uint64_t most, const ToneHistogram& histogram)
    : m_exposure(options.exposure), m_inverseGamma(1.0 / options.gamma) {
  m_cells.assign(most == 0 ? 1 : ToneBin(most) + 1, 0.0);
  switch (m_exposure) {
    case Exposure::Max:
      m_logWhite = std::log1p(static_cast<double>(most));
      break;
    case Exposure::Auto:
      m_logWhite = std::log1p(
          static_cast<double>(std::max<std::uint64_t>(WhitePoint(histogram, kAutoWhiteShare), 1)));
      break;
    case Exposure::Equalize:
      m_share = Shares(histogram, m_cells.size() + 1);
      break;
  }
  if (most == 0) return;
  if (m_exposure == Exposure::Max) {
    for (std::size_t i = 1; i < m_cells.size(); ++i) {
      const double ratio = std::log1p(static_cast<double>(ToneBinHits(i))) / m_logWhite;
      m_cells[i] = std::pow(std::min(ratio, 1.0), m_inverseGamma);
    }
    return;
  }
  for (std::size_t i = 1; i < m_cells.size(); ++i) {
    m_cells[i] = Exposure(static_cast<double>(ToneBinHits(i)));
  }
  m_gamma.resize(kGammaSteps + 1);
  for (std::size_t i = 0; i <= kGammaSteps; ++i) {
    m_gamma[i] = std::pow(static_cast<double>(i) / kGammaSteps, m_inverseGamma);
  }
}

double ToneScale::Exposure(double density) const {
  if (!(density > 0.0)) return 0.0;
  if (m_exposure != Exposure::Equalize) return std::min(std::log1p(density) / m_logWhite, 1.0);
  if (m_share.size() < 2) return 0.0;
  // Between the least counts of two bins, the shares are joined by a
  // straight line; below one hit, from 0; at the bin of the most, 1.
  const std::size_t last = m_share.size() - 2;
  if (density >= static_cast<double>(ToneBinHits(last))) return 1.0;
  const std::size_t bin = ToneBin(static_cast<std::uint64_t>(density));
  const double low = static_cast<double>(ToneBinHits(bin));
  const double high = static_cast<double>(ToneBinHits(bin + 1));
  return m_share[bin] + (m_share[bin + 1] - m_share[bin]) * ((density - low) / (high - low));
}

double ToneScale::CellOf(double density) const {
  if (m_exposure == Exposure::Max) {
    if (!(density > 0.0)) return 0.0;
    return std::pow(std::min(std::log1p(density) / m_logWhite, 1.0), m_inverseGamma);
  }
  return Exposure(density);
}

// ---- a pixel's colour ------------------------------------------------------

namespace {

// The palette's colours at kPaletteEntries positions. A slider's run of
// re-tones asks for the same palette's table again and again, and making
// one takes a good part of a re-tone, so the last one is kept.
std::vector<ToneColour> PaletteTable(const Palette& palette, bool sixteenBits) {
  static std::mutex mutex;
  static std::optional<Palette> lastPalette;
  static bool lastSixteen = false;
  static std::vector<ToneColour> lastTable;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (lastPalette && lastSixteen == sixteenBits && *lastPalette == palette) return lastTable;
  }
  std::vector<ToneColour> table;
  table.reserve(kPaletteEntries);
  if (sixteenBits) {
    for (const Rgb16& c : palette.Table16(kPaletteEntries)) {
      table.push_back({c.red / 257.0, c.green / 257.0, c.blue / 257.0});
    }
  } else {
    for (const Colorref c : palette.Table(kPaletteEntries)) table.push_back(ColourOf(c));
  }
  const std::lock_guard<std::mutex> lock(mutex);
  lastPalette = palette;
  lastSixteen = sixteenBits;
  lastTable = table;
  return table;
}

}  // namespace

PixelTone::PixelTone(const ToneOptions& options, bool sixteenBits)
    : m_brightness(options.brightness),
      m_vibrancy(std::clamp(options.vibrancy, 0.0, 1.0)),
      m_background(options.background & 0xFFFFFFu),
      m_backgroundColour(ColourOf(options.background & 0xFFFFFFu)),
      m_ramp{ColourOf(options.colours[0]), ColourOf(options.colours[1]),
             ColourOf(options.colours[2]), ColourOf(options.colours[3])} {
  if (options.palette) m_palette = PaletteTable(*options.palette, sixteenBits);
}

Rgb16 PixelTone::Unlit16() const {
  return {static_cast<std::uint16_t>((m_background & 0xFF) * 257u),
          static_cast<std::uint16_t>(((m_background >> 8) & 0xFF) * 257u),
          static_cast<std::uint16_t>(((m_background >> 16) & 0xFF) * 257u)};
}

// ---- smoothing -------------------------------------------------------------

DensitySmoothing::DensitySmoothing(double radius) {
  if (!(radius >= 1.0)) return;
  for (int k = 0;; ++k) {
    const double r = radius / std::sqrt(std::ldexp(1.0, k));
    if (r < 1.0 || k >= 64) break;
    const int taps = static_cast<int>(r);
    const double sigma = r / 2.0;
    std::vector<double> w(static_cast<std::size_t>(2 * taps + 1));
    double sum = 0.0;
    for (int d = -taps; d <= taps; ++d) {
      const double v = std::exp(-(static_cast<double>(d) * d) / (2.0 * sigma * sigma));
      w[static_cast<std::size_t>(d + taps)] = v;
      sum += v;
    }
    std::vector<float> kernel(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) kernel[i] = static_cast<float>(w[i] / sum);
    m_kernels.push_back(std::move(kernel));
  }
}

std::uint8_t DensitySmoothing::LevelOf(double hits) const {
  if (!(hits >= 1.0)) return hits > 0.0 && !m_kernels.empty() ? 0 : kNone;
  const int k = std::ilogb(hits);
  return k < static_cast<int>(m_kernels.size()) ? static_cast<std::uint8_t>(k) : kNone;
}

namespace {

// One term of a column sum: a row spread along, and its weight.
struct SpreadTap {
  float weight;
  const float* row;
};

// out[x] += weight * row[x] for each term in turn, for x in [lo, hi): each
// value takes the terms in their order, as a loop over the terms would
// give it, a block of values held at a time.
template <std::size_t kBlock>
inline void AddColumnBlocks(float* out, const SpreadTap* terms, std::size_t count, std::size_t lo,
                            std::size_t hi) {
  std::size_t x = lo;
  for (; x + kBlock <= hi; x += kBlock) {
    float sum[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) sum[i] = out[x + i];
    for (std::size_t t = 0; t < count; ++t) {
      const float weight = terms[t].weight;
      const float* in = terms[t].row + x;
      for (std::size_t i = 0; i < kBlock; ++i) sum[i] += weight * in[i];
    }
    for (std::size_t i = 0; i < kBlock; ++i) out[x + i] = sum[i];
  }
  for (; x < hi; ++x) {
    float sum = out[x];
    for (std::size_t t = 0; t < count; ++t) sum += terms[t].weight * terms[t].row[x];
    out[x] = sum;
  }
}

// row[j] += w[j - left] * v for j in [left, right).
inline void AddScaled(float* row, const float* w, float v, std::size_t left, std::size_t right) {
  for (std::size_t j = left; j < right; ++j) row[j] += w[j - left] * v;
}

void AddColumn(float* out, const std::vector<SpreadTap>& terms, std::size_t lo, std::size_t hi) {
  AddColumnBlocks<16>(out, terms.data(), terms.size(), lo, hi);
}

}  // namespace

void DensitySmoothing::Spread(int width, int height, std::span<const std::uint8_t> levels,
                              std::span<const std::span<float>> channels, int threads) const {
  if (m_kernels.empty() || width < 1 || height < 1) return;
  const auto W = static_cast<std::size_t>(width);
  const auto H = static_cast<std::size_t>(height);
  ThreadPool& pool = ThreadPool::Shared();
  const int useThreads = threads <= 0 ? 0 : std::min(threads, pool.EnsureThreads(threads));
  // The widest kernel is the first; a piece of rows reads `reach` rows above
  // and below it. What a value comes to depends only on its own place, never
  // on the piece it falls in, so the pieces may be of any height.
  const std::size_t reach = m_kernels.front().size() / 2;
  const std::size_t rowsPerPiece = std::max<std::size_t>(32, 2 * reach);
  const std::size_t pieces = (H + rowsPerPiece - 1) / rowsPerPiece;

  // Each value is as if each level's cells were spread along the rows over
  // the whole picture and then down the columns, the levels added in turn:
  // the result starts from the cells that do not spread, then takes each
  // level's column sums, each in the order of the kernel's taps, and each
  // row sum takes its cells from left to right. Terms of cells without hits
  // add nothing and are left out; so are the rows and the parts of rows
  // that a level does not reach.
  std::vector<std::unique_ptr<float[]>> results;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    results.push_back(std::unique_ptr<float[]>(new float[W * H]));
  }
  pool.ParallelFor(
      pieces,
      [&](std::size_t piece) {
        const std::size_t y0 = piece * rowsPerPiece;
        const std::size_t y1 = std::min(H, y0 + rowsPerPiece);
        const std::size_t read0 = y0 >= reach ? y0 - reach : 0;
        const std::size_t read1 = std::min(H, y1 + reach);
        // The cells of the rows read that spread, by row and level, each
        // list from left to right: row r's cells of level k are
        // places[first[(r - read0) * levelCount + k] ...] up to the next.
        const std::size_t levelCount = m_kernels.size();
        std::vector<char> present(levelCount, 0);
        std::vector<std::uint32_t> first((read1 - read0) * levelCount + 1, 0);
        for (std::size_t r = read0; r < read1; ++r) {
          std::uint32_t* counts = first.data() + (r - read0) * levelCount + 1;
          for (std::size_t x = 0; x < W; ++x) {
            const std::uint8_t level = levels[r * W + x];
            if (level != kNone) ++counts[level];
          }
        }
        for (std::size_t i = 1; i < first.size(); ++i) {
          if (first[i] > 0) present[(i - 1) % levelCount] = 1;
          first[i] += first[i - 1];
        }
        std::vector<std::uint32_t> places(first.back());
        {
          std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
          for (std::size_t r = read0; r < read1; ++r) {
            std::uint32_t* at = next.data() + (r - read0) * levelCount;
            for (std::size_t x = 0; x < W; ++x) {
              const std::uint8_t level = levels[r * W + x];
              if (level != kNone) places[at[level]++] = static_cast<std::uint32_t>(x);
            }
          }
        }
        // One level's rows spread along, from row `read0` on: zero but in
        // the part [from, to) of each, and cleared again after the level.
        const std::size_t rows = read1 - read0;
        std::vector<float> across(rows * W, 0.0f);
        std::vector<std::size_t> from(rows, 0), to(rows, 0);
        std::vector<SpreadTap> column;
        column.reserve(2 * reach + 1);
        for (std::size_t c = 0; c < channels.size(); ++c) {
          const float* channel = channels[c].data();
          float* out = results[c].get();
          for (std::size_t i = y0 * W; i < y1 * W; ++i) {
            out[i] = levels[i] == kNone ? channel[i] : 0.0f;
          }
          for (std::size_t k = 0; k < m_kernels.size(); ++k) {
            if (!present[k]) continue;
            const float* kernel = m_kernels[k].data();
            const std::size_t taps = m_kernels[k].size() / 2;
            const std::size_t a0 = y0 >= taps ? y0 - taps : 0;
            const std::size_t a1 = std::min(H, y1 + taps);
            for (std::size_t r = a0; r < a1; ++r) {
              float* row = across.data() + (r - read0) * W;
              std::size_t lo = W, hi = 0;
              const std::size_t list = (r - read0) * levelCount + k;
              for (std::uint32_t p = first[list]; p < first[list + 1]; ++p) {
                const std::size_t x = places[p];
                const float v = channel[r * W + x];
                if (v == 0.0f) continue;
                const std::size_t left = x >= taps ? x - taps : 0;
                const std::size_t right = std::min(W, x + taps + 1);
                lo = std::min(lo, left);
                hi = right;
                // Tap x - j + taps of the kernel for place j; the kernels
                // are the same read from either end, bit for bit.
                AddScaled(row, kernel + (left + taps - x), v, left, right);
              }
              from[r - read0] = lo == W ? 0 : lo;
              to[r - read0] = hi;
            }
            for (std::size_t y = y0; y < y1; ++y) {
              column.clear();
              std::size_t lo = W, hi = 0;
              for (std::size_t t = 0; t <= 2 * taps; ++t) {
                if (y + t < taps || y + t - taps >= H) continue;
                const std::size_t source = y + t - taps - read0;
                if (from[source] >= to[source]) continue;
                column.push_back({kernel[t], across.data() + source * W});
                lo = std::min(lo, from[source]);
                hi = std::max(hi, to[source]);
              }
              if (lo < hi) AddColumn(out + y * W, column, lo, hi);
            }
            for (std::size_t r = a0; r < a1; ++r) {
              float* row = across.data() + (r - read0) * W;
              std::fill(row + from[r - read0], row + to[r - read0], 0.0f);
              from[r - read0] = to[r - read0] = 0;
            }
          }
        }
      },
      useThreads);
  pool.ParallelFor(
      pieces,
      [&](std::size_t piece) {
        const std::size_t y0 = piece * rowsPerPiece;
        const std::size_t y1 = std::min(H, y0 + rowsPerPiece);
        for (std::size_t c = 0; c < channels.size(); ++c) {
          std::copy(results[c].get() + y0 * W, results[c].get() + y1 * W,
                    channels[c].data() + y0 * W);
        }
      },
      useThreads);
}
