#include "app/windowplacement.h"

namespace window_placement {

QRect DefaultGeometry(const QRect& available) {
  const int width = available.width() * 3 / 4;
  const int height = available.height() * 3 / 4;
  return QRect(available.x() + (available.width() - width) / 2,
               available.y() + (available.height() - height) / 2, width, height);
}

QRect ChooseGeometry(const QRect& saved, const QList<QRect>& screens, const QRect& current) {
  // Smaller than this is no window anyone meant to keep.
  constexpr int kMinimumSide = 100;
  if (saved.isValid() && saved.width() >= kMinimumSide && saved.height() >= kMinimumSide) {
    for (const QRect& screen : screens) {
      // The top edge, where the title bar is, across its middle.
      const QPoint titleBar(saved.x() + saved.width() / 2, saved.y());
      if (screen.contains(titleBar) && saved.width() <= screen.width() &&
          saved.height() <= screen.height()) {
        return saved;
      }
    }
  }
  return DefaultGeometry(current);
}

}  // namespace window_placement
