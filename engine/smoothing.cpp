#include "engine/smoothing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/threadpool.h"
#include "engine/tonemap.h"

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

void DensitySmoothing::Spread(int width, int height, std::span<const std::uint8_t> levels,
                              std::span<const std::span<float>> channels, int threads) const {
  smoothing::SpreadWith(smoothing::ChosenLanes(), *this, width, height, levels, channels, threads);
}

namespace smoothing {

Lanes ChosenLanes() {
  static const Lanes chosen = [] {
    if (densitypass::PlainLanesAsked()) return Lanes::kPlain;
    if (LanesAvailable(Lanes::kAvx512)) return Lanes::kAvx512;
    if (LanesAvailable(Lanes::kAvx2)) return Lanes::kAvx2;
    return Lanes::kPlain;
  }();
  return chosen;
}

const char* LanesName(Lanes set) {
  switch (set) {
    case Lanes::kPlain:
      return "plain";
    case Lanes::kAvx2:
      return "AVX2";
    case Lanes::kAvx512:
      return "AVX-512";
  }
  return "?";
}

namespace {

void SpreadPiece(Lanes set, const PieceJob& job) {
  switch (set) {
    case Lanes::kAvx512:
      return SpreadPieceAvx512(job);
    case Lanes::kAvx2:
      return SpreadPieceAvx2(job);
    case Lanes::kPlain:
      break;
  }
  SpreadPiecePlain(job);
}

// The kernels with kKernelPad zeros on either side.
struct PaddedKernels {
  std::vector<std::vector<float>> weights;
  std::vector<Kernel> kernels;

  explicit PaddedKernels(const std::vector<std::vector<float>>& of) {
    weights.reserve(of.size());
    for (const std::vector<float>& kernel : of) {
      std::vector<float>& w = weights.emplace_back(kKernelPad + kernel.size() + kKernelPad, 0.0f);
      std::copy(kernel.begin(), kernel.end(), w.begin() + kKernelPad);
      kernels.push_back({w.data() + kKernelPad, kernel.size() / 2});
    }
  }
};

// The pieces of a picture of W x H cells, in rows of pieces `wide` across.
// Taller pieces spread fewer rows twice; lower and narrower ones share the
// work more evenly: 32 pieces down the picture, of 16 to 64 rows, and
// across it a piece for each 640 columns or so, in whole tiles of 256.
struct PieceLayout {
  std::size_t W, H, rows, columns, down, wide;

  PieceLayout(std::size_t width, std::size_t height, std::size_t reach) : W(width), H(height) {
    rows = std::max(reach, std::clamp<std::size_t>(H / 32, 16, 64));
    const std::size_t across = std::clamp<std::size_t>(W / 640, 1, 8);
    columns = std::max(reach, ((W + across - 1) / across + 255) / 256 * 256);
    down = (H + rows - 1) / rows;
    wide = (W + columns - 1) / columns;
  }
  std::size_t Pieces() const { return down * wide; }
  // Calls each(q) for the pieces q around piece p, p itself included.
  template <class F>
  void Around(std::size_t p, const F& each) const {
    const std::size_t py = p / wide, px = p % wide;
    for (std::size_t qy = py > 0 ? py - 1 : 0; qy <= py + 1 && qy < down; ++qy) {
      for (std::size_t qx = px > 0 ? px - 1 : 0; qx <= px + 1 && qx < wide; ++qx) {
        each(qy * wide + qx);
      }
    }
  }
  // The cells of piece p in `job`.
  void Place(std::size_t p, PieceJob& job) const {
    job.y0 = p / wide * rows;
    job.y1 = std::min(H, job.y0 + rows);
    job.x0 = p % wide * columns;
    job.x1 = std::min(W, job.x0 + columns);
  }
};

}  // namespace

// The picture is cut into pieces of rows and columns, each at least as
// high and as wide as the widest kernel reaches, so that a piece's cells are
// read by its own spread and its eight neighbours' only. A piece's values
// are held aside until all of them have read, then written over its cells
// by whichever of them ends last. What a value comes to depends only on its
// own place, never on the piece it falls in, nor on the order the pieces
// run in.
void SpreadWith(Lanes set, const DensitySmoothing& filter, int width, int height,
                std::span<const std::uint8_t> levels, std::span<const std::span<float>> channels,
                int threads) {
  if (filter.Kernels().empty() || width < 1 || height < 1 || channels.empty()) return;
  if (!LanesAvailable(set)) set = Lanes::kPlain;
  const PaddedKernels held(filter.Kernels());
  const PieceLayout layout(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                           held.kernels.front().taps);
  std::vector<const float*> inputs;
  for (const std::span<float>& channel : channels) inputs.push_back(channel.data());
  PieceJob shared;
  shared.width = layout.W;
  shared.height = layout.H;
  shared.levels = levels.data();
  shared.channels = inputs.data();
  shared.channelCount = channels.size();
  shared.kernels = held.kernels.data();
  shared.levelCount = held.kernels.size();

  const std::size_t pieces = layout.Pieces();
  const std::size_t pieceValues = layout.rows * layout.columns;
  std::vector<std::unique_ptr<float[]>> results(pieces);
  std::unique_ptr<std::atomic<int>[]> readers(new std::atomic<int>[pieces]);
  for (std::size_t p = 0; p < pieces; ++p) {
    int n = 0;
    layout.Around(p, [&](std::size_t) { ++n; });
    readers[p] = n;
  }
  const auto writeBack = [&](std::size_t p) {
    PieceJob job = shared;
    layout.Place(p, job);
    const std::size_t n = job.x1 - job.x0;
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const float* from = results[p].get() + c * pieceValues;
      for (std::size_t y = job.y0; y < job.y1; ++y, from += n) {
        std::copy(from, from + n, channels[c].data() + y * layout.W + job.x0);
      }
    }
    results[p].reset();
  };
  ThreadPool& pool = ThreadPool::Shared();
  const int useThreads = threads <= 0 ? 0 : std::min(threads, pool.EnsureThreads(threads));
  pool.ParallelFor(
      pieces,
      [&](std::size_t p) {
        results[p].reset(new float[channels.size() * pieceValues]);
        std::vector<float*> outs;
        for (std::size_t c = 0; c < channels.size(); ++c) {
          outs.push_back(results[p].get() + c * pieceValues);
        }
        PieceJob job = shared;
        layout.Place(p, job);
        job.out = outs.data();
        SpreadPiece(set, job);
        layout.Around(p, [&](std::size_t q) {
          if (readers[q].fetch_sub(1, std::memory_order_acq_rel) == 1) writeBack(q);
        });
      },
      useThreads);
}

}  // namespace smoothing
