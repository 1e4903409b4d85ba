// Parameters dragged live: a drag with the middle button (or the left one
// under Actions "Drag Parameters") moves A and B, or C and D with Ctrl,
// with the pointer, and the picture follows as a density preview that a
// timer steps a frame at a time. Nothing of the document changes until the
// release, which is one step of Undo.
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <new>

#include "document/cplivetdoc.h"
#include "engine/densitypreview.h"
#include "engine/numbertext.h"
#include "framework/imageconversion.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"

namespace {
// Frames a preview at rest still refines, about two seconds of them.
constexpr int kRestFrames = 120;
constexpr int kFrameMilliseconds = 15;
}  // namespace

struct CPlivetView::ParameterDrag {
  Qt::MouseButton button = Qt::MiddleButton;
  bool cd = false;      // C and D rather than A and B
  QPoint start;         // where the press was, device pixels
  ParameterSet before;  // the document's when it began
  ParameterSet now;     // what the pointer has made of them
  bool moved = false;   // `now` differs from `before`
  bool fresh = true;    // `now` is not the preview's yet
  int restFrames = 0;   // frames since the last change
  QSize size;           // of the preview
  DensityPreview preview;
  PixelBuffer pixels;
  QImage image;  // the last frame
  QTimer timer;
};

double CPlivetView::DragStep(double value) {
  const double size = std::fabs(value);
  return (size > 0.1 ? size : 0.1) / 400.0;
}

bool CPlivetView::IsDraggingParameters() const { return m_paramDrag != nullptr; }

void CPlivetView::SetDragParameters(bool on) {
  if (on == m_dragParameters) return;
  m_dragParameters = on;
  if (on) setFocus();  // Esc ends it
  emit dragParametersChanged(on);
}

QString CPlivetView::DragValues() const {
  if (!m_paramDrag) return QString();
  const ParameterSet& p = m_paramDrag->now;
  const auto text = [](double v) { return QString::fromStdString(listing::ShortestDouble(v)); };
  return m_paramDrag->cd ? QStringLiteral("C = %1, D = %2").arg(text(p.m_c), text(p.m_d))
                         : QStringLiteral("A = %1, B = %2").arg(text(p.m_a), text(p.m_b));
}

void CPlivetView::BeginParameterDrag(QPoint client, Qt::MouseButton button, bool cd) {
  if (!ClientRect().contains(client)) return;
  m_controller->CancelFit();
  m_controller->StopRender();  // what it drew stays the document's picture
  auto drag = std::make_shared<ParameterDrag>();
  drag->button = button;
  drag->cd = cd;
  drag->start = client;
  drag->before = m_document->GetParameterSet();
  drag->now = drag->before;
  // At most the client's size, the document's window and shape.
  const int width = std::max(m_document->m_width, 1);
  const int height = std::max(m_document->m_height, 1);
  const double scale = std::min({1.0, std::max(m_clientWidth, 1) / double(width),
                                 std::max(m_clientHeight, 1) / double(height)});
  drag->size = QSize(std::max(1, static_cast<int>(std::lround(width * scale))),
                     std::max(1, static_cast<int>(std::lround(height * scale))));
  drag->timer.setInterval(kFrameMilliseconds);
  connect(&drag->timer, &QTimer::timeout, this, &CPlivetView::PreviewFrame);
  m_paramDrag = std::move(drag);
  viewport()->setCursor(Qt::SizeAllCursor);
  emit parametersDragged(DragValues());
}

void CPlivetView::MoveParameterDrag(QPoint client) {
  ParameterDrag& drag = *m_paramDrag;
  const double dx = client.x() - drag.start.x();
  const double dy = drag.start.y() - client.y();  // up is more
  ParameterSet p = drag.before;
  if (drag.cd) {
    p.m_c = drag.before.m_c + dx * DragStep(drag.before.m_c);
    p.m_d = drag.before.m_d + dy * DragStep(drag.before.m_d);
  } else {
    p.m_a = drag.before.m_a + dx * DragStep(drag.before.m_a);
    p.m_b = drag.before.m_b + dy * DragStep(drag.before.m_b);
  }
  if (p.m_a == drag.now.m_a && p.m_b == drag.now.m_b && p.m_c == drag.now.m_c &&
      p.m_d == drag.now.m_d)
    return;
  drag.now = p;
  drag.moved = !(dx == 0.0 && dy == 0.0);
  drag.fresh = true;
  drag.restFrames = 0;
  if (!drag.timer.isActive()) {
    drag.timer.start();
    PreviewFrame();  // the first at once
  }
  emit parametersDragged(DragValues());
}

void CPlivetView::PreviewFrame() {
  if (!m_paramDrag) return;
  ParameterDrag& drag = *m_paramDrag;
  if (!drag.moved) return;
  try {
    if (drag.fresh) {
      ParameterSet shown = drag.now;
      shown.m_width = drag.size.width();
      shown.m_height = drag.size.height();
      if (!drag.preview.Start(shown)) return;
      drag.pixels.assign(static_cast<std::size_t>(shown.m_width) * shown.m_height, 0);
      drag.fresh = false;
    }
    if (drag.restFrames >= kRestFrames) {
      drag.timer.stop();  // refined enough; the release renders it whole
      return;
    }
    drag.preview.Frame(DensityPreview::kFrameSteps, drag.pixels);
  } catch (const std::bad_alloc&) {
    return;  // no preview: the picture stays, the release still takes the values
  }
  ++drag.restFrames;
  // The whole picture already: nothing more to refine until the next move.
  if (drag.preview.StepsPerOrbit() >= drag.preview.Parameters().m_iterations) drag.timer.stop();
  drag.image = PictureToImage(drag.pixels, drag.size.width(), drag.size.height());
  viewport()->update();
}

void CPlivetView::EndParameterDrag(bool apply) {
  if (!m_paramDrag) return;
  std::shared_ptr<ParameterDrag> drag = std::move(m_paramDrag);
  drag->timer.stop();
  viewport()->unsetCursor();
  viewport()->update();  // the picture again
  emit parametersDragged(QString());
  if (apply && drag->moved) {
    // The two values dragged, on whatever else the document has now.
    ParameterSet p = m_document->GetParameterSet();
    if (drag->cd) {
      p.m_c = drag->now.m_c;
      p.m_d = drag->now.m_d;
    } else {
      p.m_a = drag->now.m_a;
      p.m_b = drag->now.m_b;
    }
    m_controller->ApplyParameters(p, CPlivetController::Apply::Render,
                                  drag->cd ? "Drag C, D" : "Drag A, B");
  }
}

bool CPlivetView::PaintDragPreview(QPainter& painter, const QRegion& region,
                                   const QBrush& background) {
  if (!m_paramDrag || m_paramDrag->image.isNull()) return false;
  // Where the picture is: scaled to fit, or at its size from its offset.
  QRect target = FittedRect();
  if (target.isEmpty()) {
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    target = QRect(QPoint(m_offsetX, m_offsetY) - scroll,
                   QSize(m_document->m_width, m_document->m_height));
  }
  painter.save();
  const QRegion around = region.subtracted(target);
  if (!around.isEmpty()) {
    painter.setClipRegion(around);
    painter.fillRect(around.boundingRect(), background);
  }
  painter.setClipRegion(region);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(target), m_paramDrag->image);
  painter.restore();
  return true;
}
