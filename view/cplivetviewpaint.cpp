// Painting and scrolling of the canvas view: the document's picture, or
// while a pass runs (and once after it) the pass's screen, converted part by
// part for each paint; the scroll ranges that follow the picture on show;
// and the mapping between viewport, device and picture pixels.
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <span>

#include "document/cplivetdoc.h"
#include "framework/imageconversion.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"
#include "view/rendersession.h"

namespace {

// One click on a scroll-bar arrow.
constexpr int kScrollLine = 20;

}  // namespace

// --- scrolling --------------------------------------------------------------

// The scroll sizes are set at two moments only: the initial update (the
// client's size, so no bars until the first render) and Render (the larger
// of the client and the picture, axis by axis). A resize, a new picture size
// or a zoom leaves them as they are; the bars then cover what the sizes
// cover beyond the client of the moment.
void CPlivetView::SetScrollSizes(QSize size) {
  m_scrollSize = size;
  UpdateScrollBars();
}

QSize CPlivetView::ShownPictureSize() const {
  const RenderSession& session = *m_session;
  if (session.ScreenShown()) return QSize(session.ScreenWidth(), session.ScreenHeight());
  return QSize(std::max(m_document->m_width, 0), std::max(m_document->m_height, 0));
}

QRect CPlivetView::FittedRect() const {
  if (!m_zoomToFit) return QRect();
  const QSize picture = ShownPictureSize();
  if (picture.isEmpty() || m_clientWidth < 1 || m_clientHeight < 1) return QRect();
  if (picture.width() <= m_clientWidth && picture.height() <= m_clientHeight) return QRect();
  const double scale = std::min(m_clientWidth / static_cast<double>(picture.width()),
                                m_clientHeight / static_cast<double>(picture.height()));
  const int width =
      std::clamp(static_cast<int>(std::lround(picture.width() * scale)), 1, m_clientWidth);
  const int height =
      std::clamp(static_cast<int>(std::lround(picture.height() * scale)), 1, m_clientHeight);
  return QRect((m_clientWidth - width) / 2, (m_clientHeight - height) / 2, width, height);
}

QRect CPlivetView::PictureRect() const {
  QRect device = FittedRect();
  if (device.isEmpty()) {
    const QSize picture = ShownPictureSize();
    const QPoint origin = QPoint(m_offsetX, m_offsetY) -
                          QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    device = QRect(origin, picture) & ClientRect();
  }
  if (device.isEmpty()) return QRect();
  const qreal ratio = PixelRatio();
  return QRect(static_cast<int>(std::floor(device.x() / ratio)),
               static_cast<int>(std::floor(device.y() / ratio)),
               static_cast<int>(std::ceil(device.width() / ratio)),
               static_cast<int>(std::ceil(device.height() / ratio)));
}

void CPlivetView::SetZoomToFit(bool on) {
  if (on == m_zoomToFit) return;
  if (m_selecting != 0) CancelSelection();
  m_zoomToFit = on;
  UpdateScrollBars();
  viewport()->update();
}

void CPlivetView::UpdateScrollBars() {
  const QSize extent = FittedRect().isEmpty() ? m_scrollSize : QSize(0, 0);
  const QSize client(m_clientWidth, m_clientHeight);
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setRange(0, std::max(0, extent.width() - client.width()));
  h->setPageStep(std::max(1, client.width()));
  h->setSingleStep(kScrollLine);
  v->setRange(0, std::max(0, extent.height() - client.height()));
  v->setPageStep(std::max(1, client.height()));
  v->setSingleStep(kScrollLine);
}

void CPlivetView::RepaintScreenArea(const QRect& global) {
  if (!global.isValid()) return;
  const QRect local(viewport()->mapFromGlobal(global.topLeft()), global.size());
  viewport()->update(local & viewport()->rect());
}

QPoint CPlivetView::ClientToLogical(QPoint client) const {
  const QRect fitted = FittedRect();
  if (fitted.isEmpty())
    return client + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
  // The picture pixel under the client pixel, in the picture's logical
  // coordinates (its column 0 at the offset).
  const QSize picture = ShownPictureSize();
  const double x = (client.x() - fitted.x()) * (picture.width() / double(fitted.width()));
  const double y = (client.y() - fitted.y()) * (picture.height() / double(fitted.height()));
  return QPoint(static_cast<int>(std::floor(x)) + m_offsetX,
                static_cast<int>(std::floor(y)) + m_offsetY);
}

QPoint CPlivetView::LogicalToClient(QPoint logical) const {
  const QRect fitted = FittedRect();
  if (fitted.isEmpty())
    return logical - QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const QSize picture = ShownPictureSize();
  const double x = (logical.x() - m_offsetX) * (fitted.width() / double(picture.width()));
  const double y = (logical.y() - m_offsetY) * (fitted.height() / double(picture.height()));
  return QPoint(static_cast<int>(std::floor(x)) + fitted.x(),
                static_cast<int>(std::floor(y)) + fitted.y());
}

// At a device-pixel ratio above 1 the view works in device pixels: one
// picture pixel is one pixel of the screen, the client size, the offsets, the
// scroll positions and every mouse position are counted in them, and a paint
// draws through a painter scaled down by the ratio.
qreal CPlivetView::PixelRatio() const { return viewport()->devicePixelRatioF(); }

QPoint CPlivetView::ToDevice(QPointF position) const {
  const qreal ratio = PixelRatio();
  // A position on a pixel's edge, give or take the rounding of a division
  // by the ratio, is on that pixel.
  constexpr double kSnap = 1.0 / 4096.0;
  return {static_cast<int>(std::floor(position.x() * ratio + kSnap)),
          static_cast<int>(std::floor(position.y() * ratio + kSnap))};
}

QPoint CPlivetView::ToDevice(const QSinglePointEvent& event) const {
  QPointF position = event.position();
  const QPointF exact =
      event.scenePosition() - QPointF(viewport()->mapTo(viewport()->window(), QPoint(0, 0)));
  // An event made for the viewport alone has its own position as its
  // window's: that differs by the viewport's offset, and is not taken.
  if (std::fabs(exact.x() - position.x()) <= 0.5 && std::fabs(exact.y() - position.y()) <= 0.5) {
    position = exact;
  }
  return ToDevice(position);
}

QRegion CPlivetView::DeviceRegion(const QRegion& region) const {
  const qreal ratio = PixelRatio();
  if (ratio == 1.0) return region;
  QRegion device;
  for (const QRect& r : region) {
    const int left = static_cast<int>(std::floor(r.x() * ratio));
    const int top = static_cast<int>(std::floor(r.y() * ratio));
    const int right = static_cast<int>(std::ceil((r.x() + r.width()) * ratio));
    const int bottom = static_cast<int>(std::ceil((r.y() + r.height()) * ratio));
    device += QRect(left, top, right - left, bottom - top);
  }
  return device;
}

void CPlivetView::UpdateDevice(const QRegion& device) {
  const qreal ratio = PixelRatio();
  if (ratio == 1.0) {
    viewport()->update(device);
    return;
  }
  QRegion logical;
  for (const QRect& r : device) {
    const int left = static_cast<int>(std::floor(r.x() / ratio));
    const int top = static_cast<int>(std::floor(r.y() / ratio));
    const int right = static_cast<int>(std::ceil((r.x() + r.width()) / ratio));
    const int bottom = static_cast<int>(std::ceil((r.y() + r.height()) / ratio));
    logical += QRect(left, top, right - left, bottom - top);
  }
  viewport()->update(logical);
}

void CPlivetView::UpdateClientSize() {
  const qreal ratio = PixelRatio();
  const int width = static_cast<int>(std::lround(viewport()->width() * ratio));
  const int height = static_cast<int>(std::lround(viewport()->height() * ratio));
  if (width == m_clientWidth && height == m_clientHeight) return;
  m_clientWidth = width;
  m_clientHeight = height;
  UpdateScrollBars();
}

void CPlivetView::resizeEvent(QResizeEvent*) {
  m_clientWidth = -1;  // always brought up to date
  UpdateClientSize();
}

// --- painting ---------------------------------------------------------------

namespace {

void FillRegion(QPainter& painter, const QRegion& region, const QBrush& brush) {
  if (region.isEmpty()) return;
  painter.setClipRegion(region);
  painter.fillRect(region.boundingRect(), brush);
  painter.setClipping(false);
}

// Fills `region` outside `picture` with the background.
void EraseAround(QPainter& painter, const QRegion& region, const QRect& picture,
                 const QBrush& background) {
  FillRegion(painter, region.subtracted(picture), background);
}

}  // namespace

void CPlivetView::paintEvent(QPaintEvent* event) {
  RenderSession& session = *m_session;
  UpdateClientSize();  // the window may have moved to a screen of another ratio
  if (!session.Running()) {
    if (m_rendered == 0) {
      StartRender();  // sets the offsets, and drops the last pass's screen
    } else if (!session.ScreenShown()) {
      CentrePicture();
    }
  }

  QPainter painter(viewport());
  const qreal ratio = PixelRatio();
  if (ratio != 1.0) painter.scale(1.0 / ratio, 1.0 / ratio);
  const QRegion region = DeviceRegion(event->region());
  const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const QBrush background = viewport()->palette().brush(viewport()->backgroundRole());

  if (PaintDragPreview(painter, region, background)) {
    // the preview of a parameter drag, over the picture's place
  } else if (!FittedRect().isEmpty()) {
    PaintFitted(painter, region, background);
  } else if (session.ScreenShown()) {
    PaintScreen(painter, region, scroll, background);
  } else {
    PaintDocument(painter, region, scroll, background);
  }
  PaintBand(painter);
}

void CPlivetView::PaintScreen(QPainter& painter, const QRegion& region, QPoint scroll,
                              const QBrush& background) {
  RenderSession& session = *m_session;
  CPlivetDoc& doc = *m_document;
  // The pass's screen, scrolled: the picture from the pass's buffer (or,
  // once the pass has ended, the document's), the rest of the pass's W x H
  // rectangle at the origin white, the margins the background. Until the
  // worker has cleared its buffer, the erased background.
  const int W = session.ScreenWidth();
  const int H = session.ScreenHeight();
  const bool running = session.Running();
  const bool drawn = running ? session.ScreenDrawn() : true;
  // The pass's vector is looked at only once the worker has made it
  // (ScreenDrawn, acquired above): before that the worker is assigning it.
  std::span<Colorref> pixels;
  if (drawn) {
    pixels = running ? session.ScreenPixels() : std::span<Colorref>(doc.m_pixels);
  }
  const bool fits = drawn && W > 0 && H > 0 &&
                    pixels.size() == static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  const QPoint origin = session.ScreenOffset() - scroll;
  const QRect picture = fits ? QRect(origin, QSize(W, H)) : QRect();
  const QRect white = fits ? QRect(QPoint(0, 0) - scroll, QSize(W, H)) : QRect();
  const QRegion margins = region.subtracted(QRegion(white).united(picture));
  const QRegion whiteParts = region.intersected(white).subtracted(picture);
  FillRegion(painter, margins, background);
  FillRegion(painter, whiteParts, Qt::white);
  for (const QRect& part : region) {
    const QRect local = (part & picture).translated(-origin);
    const QRect copied = PixelsToImage(pixels, W, H, local, m_paintImage,
                                       running ? PixelSource::BeingDrawn : PixelSource::Still);
    if (copied.isEmpty()) continue;
    painter.drawImage(copied.topLeft() + origin, m_paintImage, QRect(QPoint(0, 0), copied.size()));
  }
  // Once the pass has ended its screen is shown this once; the next paint
  // draws the pixel buffer, and the scroll ranges follow it after this
  // paint.
  if (!running) {
    session.DropScreen();
    QMetaObject::invokeMethod(
        this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
  }
}

void CPlivetView::PaintDocument(QPainter& painter, const QRegion& region, QPoint scroll,
                                const QBrush& background) {
  const CPlivetDoc& doc = *m_document;
  const int W = doc.m_width;
  const int H = doc.m_height;
  const bool fits =
      W > 0 && H > 0 &&
      doc.m_pixels.size() == static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  const QPoint origin = QPoint(m_offsetX, m_offsetY) - scroll;
  const QRect picture = fits ? QRect(origin, QSize(W, H)) : QRect();
  EraseAround(painter, region, picture, background);
  // Only the parts that need repainting are converted, each in one go, and
  // drawn as one image each.
  for (const QRect& part : region) {
    const QRect converted =
        PixelsToImage(doc.m_pixels, W, H, (part & picture).translated(-origin), m_paintImage);
    if (converted.isEmpty()) continue;
    painter.drawImage(converted.topLeft() + origin, m_paintImage,
                      QRect(QPoint(0, 0), converted.size()));
  }
}

void CPlivetView::PaintFitted(QPainter& painter, const QRegion& region, const QBrush& background) {
  RenderSession& session = *m_session;
  CPlivetDoc& doc = *m_document;
  const QRect fitted = FittedRect();
  const QSize picture = ShownPictureSize();
  const bool shown = session.ScreenShown();
  const bool running = session.Running();
  std::span<Colorref> pixels;
  if (!shown) {
    pixels = doc.m_pixels;
  } else if (!running || session.ScreenDrawn()) {
    pixels = running ? session.ScreenPixels() : std::span<Colorref>(doc.m_pixels);
  }
  const bool fits = pixels.size() == static_cast<std::size_t>(picture.width()) *
                                         static_cast<std::size_t>(picture.height());
  EraseAround(painter, region, fits ? fitted : QRect(), background);
  if (fits) {
    // The parts of the picture under the region, converted at 1:1 and drawn
    // scaled down, smoothly.
    const QRect bounds = region.boundingRect() & fitted;
    const double sx = picture.width() / double(fitted.width());
    const double sy = picture.height() / double(fitted.height());
    const int left = std::max(0, static_cast<int>(std::floor((bounds.left() - fitted.x()) * sx)));
    const int top = std::max(0, static_cast<int>(std::floor((bounds.top() - fitted.y()) * sy)));
    const int right = std::min(picture.width(),
                               static_cast<int>(std::ceil((bounds.right() + 1 - fitted.x()) * sx)));
    const int bottom = std::min(
        picture.height(), static_cast<int>(std::ceil((bounds.bottom() + 1 - fitted.y()) * sy)));
    const QRect source = QRect(left, top, right - left, bottom - top);
    const QRect converted =
        PixelsToImage(pixels, picture.width(), picture.height(), source, m_paintImage,
                      running && shown ? PixelSource::BeingDrawn : PixelSource::Still);
    if (!converted.isEmpty()) {
      const QRectF target(fitted.x() + converted.x() / sx, fitted.y() + converted.y() / sy,
                          converted.width() / sx, converted.height() / sy);
      painter.save();
      painter.setClipRegion(region);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(target, m_paintImage, QRectF(QPoint(0, 0), converted.size()));
      painter.restore();
    }
  }
  if (shown && !running) {
    session.DropScreen();
    QMetaObject::invokeMethod(
        this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
  }
}
