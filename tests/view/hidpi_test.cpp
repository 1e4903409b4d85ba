// The canvas view at a device-pixel ratio of 2 and of 1.5 (this test runs
// with QT_SCALE_FACTOR=2 and again with 1.5): one picture pixel is one
// device pixel, and mouse positions, which arrive in widget units, land on
// the device pixels under them, so the zoom proposals are those of the same
// pixels at a ratio of 1.
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "document/cplivetdoc.h"
#include "engine/render.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"
#include "view/selectionmapping.h"

namespace {

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The picture pixel a colour of PatternPicture() shows: 1 as it is, 2
// inverted (under the band), 0 none.
int PatternPixel(QRgb c, int& x, int& y) {
  if (qBlue(c) == 0x80) {
    x = qRed(c);
    y = qGreen(c);
    return 1;
  }
  if (qBlue(c) == 0x7F) {
    x = 255 - qRed(c);
    y = 255 - qGreen(c);
    return 2;
  }
  return 0;
}

}  // namespace

class HiDpiTest : public QObject {
  Q_OBJECT

  CPlivetDoc m_doc;
  std::unique_ptr<CPlivetView> m_view;
  struct Asked {
    double top, left, bottom, right;
  };
  QList<Asked> m_asked;

  void Send(QEvent::Type type, QPointF p, Qt::MouseButtons held) {
    QMouseEvent event(type, p, m_view->viewport()->mapToGlobal(p), Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(m_view->viewport(), &event);
  }

 private slots:
  void init() {
    m_doc.OnNewDocument();
    m_doc.m_width = 201;
    m_doc.m_height = 151;
    m_doc.m_iterations = 40000;
    m_doc.m_plotMode = "Blend (Gradient)";
    m_doc.ReplacePixelBuffer(201 * 151);
    m_view = std::make_unique<CPlivetView>(&m_doc);
    m_view->SetConfirmation([this](int, double top, double left, double bottom, double right) {
      m_asked.push_back({top, left, bottom, right});
      return false;
    });
    m_view->resize(300, 200);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->OnInitialUpdate();
    QSignalSpy finished(&m_view->Controller(), &CPlivetController::renderFinished);
    m_view->OnRender();
    QVERIFY(finished.wait(20000));
    m_asked.clear();
  }
  void cleanup() { m_view.reset(); }

  void pictureIsDrawnOnePixelToADevicePixel() {
    if (m_view->viewport()->devicePixelRatioF() != 2.0) QSKIP("written for a ratio of 2");
    // The client area in device pixels, and the picture centred in it.
    QCOMPARE(m_view->ClientWidth(), 2 * m_view->viewport()->width());
    QCOMPARE(m_view->ClientHeight(), 2 * m_view->viewport()->height());
    QCOMPARE(m_view->OffsetX(), CentringOffset(m_view->ClientWidth(), 201));
    QCOMPARE(m_view->OffsetY(), CentringOffset(m_view->ClientHeight(), 151));

    const QImage shown = m_view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(m_view->ClientWidth(), m_view->ClientHeight()));
    int lit = 0;
    for (int y = 0; y < 151; ++y) {
      for (int x = 0; x < 201; ++x) {
        const Colorref c = m_doc.m_pixels[static_cast<std::size_t>(y) * 201 + x];
        const QRgb expected = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        lit += c != 0;
        const QRgb actual = shown.pixel(m_view->OffsetX() + x, m_view->OffsetY() + y);
        if (actual != expected) {
          QFAIL(qPrintable(QStringLiteral("picture pixel %1, %2 is %3 on the screen, not %4")
                               .arg(x)
                               .arg(y)
                               .arg(actual, 8, 16)
                               .arg(expected, 8, 16)));
        }
      }
    }
    QVERIFY(lit > 100);
  }

  void zoomLandsOnTheDevicePixelsUnderThePointer() {
    if (m_view->viewport()->devicePixelRatioF() != 2.0) QSKIP("written for a ratio of 2");
    // Widget positions of a half unit fall on the odd device pixels.
    const QPointF from(60.5, 40.0);
    const QPointF to(110.0, 90.5);
    Send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    Send(QEvent::MouseMove, QPointF(80, 60), Qt::LeftButton);
    Send(QEvent::MouseMove, to, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    QCOMPARE(m_asked.size(), 1);

    const SelectionWindow window =
        MakeSelectionWindow(m_doc.m_top, m_doc.m_left, m_doc.m_bottom, m_doc.m_right, 201, 151,
                            m_view->OffsetX(), m_view->OffsetY());
    const EdgeProposal expected = ZoomInProposal(window, 121, 80, 220, 181);
    QVERIFY(Same(m_asked[0].left, expected.left));
    QVERIFY(Same(m_asked[0].right, expected.right));
    QVERIFY(Same(m_asked[0].top, expected.top));
    QVERIFY(Same(m_asked[0].bottom, expected.bottom));
    // The first picture column is the left edge: pixel (offsetX, .) maps to L.
    QVERIFY(Same(SelectionWorldX(window, m_view->OffsetX()), m_doc.m_left));
  }

  void recentreAndWheelLandOnTheDevicePixelUnderThePointer() {
    if (m_view->viewport()->devicePixelRatioF() != 2.0) QSKIP("written for a ratio of 2");
    const SelectionWindow window =
        MakeSelectionWindow(m_doc.m_top, m_doc.m_left, m_doc.m_bottom, m_doc.m_right, 201, 151,
                            m_view->OffsetX(), m_view->OffsetY());
    m_view->OnRecenter();
    Send(QEvent::MouseButtonPress, QPointF(75.5, 50.5), Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, QPointF(75.5, 50.5), Qt::NoButton);
    QWheelEvent wheel(QPointF(30.0, 120.5), m_view->viewport()->mapToGlobal(QPointF(30.0, 120.5)),
                      QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(m_view->viewport(), &wheel);
    QCOMPARE(m_asked.size(), 2);
    const EdgeProposal recentre = RecenterProposal(window, 151, 101);
    QVERIFY(Same(m_asked[0].top, recentre.top) && Same(m_asked[0].left, recentre.left) &&
            Same(m_asked[0].bottom, recentre.bottom) && Same(m_asked[0].right, recentre.right));
    const EdgeProposal wheelIn = WheelProposal(window, 60, 241, 0.5);
    QVERIFY(Same(m_asked[1].top, wheelIn.top) && Same(m_asked[1].left, wheelIn.left) &&
            Same(m_asked[1].bottom, wheelIn.bottom) && Same(m_asked[1].right, wheelIn.right));
  }

  // In a window, as the program shows it: the view below a strip of an odd
  // number of units, so that at a ratio of 1.5 its first device pixel is
  // half a pixel into one of the window's. Events come as Qt hands them to
  // a widget: the position rounded to whole units, the position in the
  // window exact. The band covers exactly the picture pixels under the
  // pointer at both corners, and the zoom proposes them, wherever the
  // pointer is: odd or even screen pixels, the picture's first and last.
  void theBandCoversThePixelsUnderThePointer() {
    // Each picture pixel in a colour of its own.
    for (int y = 0; y < 151; ++y) {
      for (int x = 0; x < 201; ++x) {
        m_doc.m_pixels[static_cast<std::size_t>(y) * 201 + static_cast<std::size_t>(x)] =
            static_cast<Colorref>(x) | (static_cast<Colorref>(y) << 8) | (0x80u << 16);
      }
    }
    QWidget window;
    window.resize(300, 223);
    CPlivetView view(&m_doc, &window);
    view.setGeometry(0, 23, 300, 200);
    view.SetConfirmation([this](int, double top, double left, double bottom, double right) {
      m_asked.push_back({top, left, bottom, right});
      return false;
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    view.OnInitialUpdate();
    const qreal ratio = view.viewport()->devicePixelRatioF();
    const QPoint inWindow = view.viewport()->mapTo(&window, QPoint(0, 0));
    const auto send = [&](QEvent::Type type, QPoint screen, Qt::MouseButtons held) {
      const QPointF scene(screen.x() / ratio, screen.y() / ratio);
      const QPointF local(scene.toPoint() - inWindow);
      QMouseEvent event(type, local, scene, view.viewport()->mapToGlobal(local), Qt::LeftButton,
                        held, Qt::NoModifier);
      QApplication::sendEvent(view.viewport(), &event);
    };
    const auto grab = [&] { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); };

    // Where the picture's corners are on the screen.
    QImage shown = grab();
    QCOMPARE(shown.size(), (QSize(300, 223) * ratio));
    QPoint first(-1, -1);
    QPoint last(-1, -1);
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        int px = 0;
        int py = 0;
        if (PatternPixel(shown.pixel(x, y), px, py) != 1) continue;
        if (px == 0 && py == 0) first = QPoint(x, y);
        if (px == 200 && py == 150) last = QPoint(x, y);
      }
    }
    QVERIFY(first.x() >= 0 && last.x() >= 0);
    QCOMPARE(last - first, QPoint(200, 150));

    const SelectionWindow world =
        MakeSelectionWindow(m_doc.m_top, m_doc.m_left, m_doc.m_bottom, m_doc.m_right, 201, 151,
                            view.OffsetX(), view.OffsetY());
    const QPoint drags[][2] = {
        {first, last},
        {first + QPoint(1, 1), last - QPoint(1, 1)},
        {first + QPoint(20, 33), first + QPoint(61, 64)},
        {first + QPoint(21, 34), first + QPoint(60, 63)},
        {last - QPoint(2, 5), first + QPoint(7, 8)},
    };
    for (const auto& drag : drags) {
      const QString where = QStringLiteral("drag from %1, %2 to %3, %4")
                                .arg(drag[0].x())
                                .arg(drag[0].y())
                                .arg(drag[1].x())
                                .arg(drag[1].y());
      int ax = 0, ay = 0, cx = 0, cy = 0;
      QVERIFY(PatternPixel(shown.pixel(drag[0]), ax, ay) == 1);
      QVERIFY(PatternPixel(shown.pixel(drag[1]), cx, cy) == 1);
      m_asked.clear();
      send(QEvent::MouseButtonPress, drag[0], Qt::LeftButton);
      send(QEvent::MouseMove, (drag[0] + drag[1]) / 2, Qt::LeftButton);
      send(QEvent::MouseMove, drag[1], Qt::LeftButton);
      const QImage banded = grab();
      int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
      for (int y = 0; y < banded.height(); ++y) {
        for (int x = 0; x < banded.width(); ++x) {
          int px = 0;
          int py = 0;
          if (PatternPixel(banded.pixel(x, y), px, py) != 2) continue;
          left = std::min(left, px);
          right = std::max(right, px);
          top = std::min(top, py);
          bottom = std::max(bottom, py);
        }
      }
      QVERIFY2(left == std::min(ax, cx) && right == std::max(ax, cx) && top == std::min(ay, cy) &&
                   bottom == std::max(ay, cy),
               qPrintable(QStringLiteral("%1: the band covers columns %2 to %3, rows %4 to %5; "
                                         "the pointer was over %6, %7 and %8, %9")
                              .arg(where)
                              .arg(left)
                              .arg(right)
                              .arg(top)
                              .arg(bottom)
                              .arg(ax)
                              .arg(ay)
                              .arg(cx)
                              .arg(cy)));
      send(QEvent::MouseButtonRelease, drag[1], Qt::NoButton);
      QVERIFY2(m_asked.size() == 1, qPrintable(where));
      const EdgeProposal expected = ZoomInProposal(world, view.OffsetX() + ax, view.OffsetY() + ay,
                                                   view.OffsetX() + cx, view.OffsetY() + cy);
      QVERIFY2(Same(m_asked[0].left, expected.left) && Same(m_asked[0].right, expected.right) &&
                   Same(m_asked[0].top, expected.top) && Same(m_asked[0].bottom, expected.bottom),
               qPrintable(where));
    }
  }
};

QTEST_MAIN(HiDpiTest)
#include "hidpi_test.moc"
