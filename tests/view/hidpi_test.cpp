// The canvas view at a device-pixel ratio of 2 (this test runs with
// QT_SCALE_FACTOR=2): one picture pixel is one device pixel, and mouse
// positions, which arrive in widget units, land on the device pixels under
// them, so the zoom proposals are those of the same pixels at a ratio of 1.
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cstring>
#include <memory>

#include "cplivetdoc.h"
#include "cplivetview.h"
#include "render.h"
#include "selectionmapping.h"

namespace {

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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
    m_view->m_confirm = [this](int, double top, double left, double bottom, double right) {
      m_asked.push_back({top, left, bottom, right});
      return false;
    };
    m_view->resize(300, 200);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->OnInitialUpdate();
    QSignalSpy finished(m_view.get(), &CPlivetView::renderFinished);
    m_view->OnRender();
    QVERIFY(finished.wait(20000));
    m_asked.clear();
  }
  void cleanup() { m_view.reset(); }

  void pictureIsDrawnOnePixelToADevicePixel() {
    QCOMPARE(m_view->viewport()->devicePixelRatioF(), 2.0);
    // The client area in device pixels, and the picture centred in it.
    QCOMPARE(m_view->m_clientWidth, 2 * m_view->viewport()->width());
    QCOMPARE(m_view->m_clientHeight, 2 * m_view->viewport()->height());
    QCOMPARE(m_view->m_offsetX, CentringOffset(m_view->m_clientWidth, 201));
    QCOMPARE(m_view->m_offsetY, CentringOffset(m_view->m_clientHeight, 151));

    const QImage shown = m_view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(m_view->m_clientWidth, m_view->m_clientHeight));
    int lit = 0;
    for (int y = 0; y < 151; ++y) {
      for (int x = 0; x < 201; ++x) {
        const Colorref c = m_doc.m_pixels[static_cast<std::size_t>(y) * 201 + x];
        const QRgb expected = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        lit += c != 0;
        const QRgb actual = shown.pixel(m_view->m_offsetX + x, m_view->m_offsetY + y);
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
                            m_view->m_offsetX, m_view->m_offsetY);
    const EdgeProposal expected = ZoomInProposal(window, 121, 80, 220, 181);
    QVERIFY(Same(m_asked[0].left, expected.left));
    QVERIFY(Same(m_asked[0].right, expected.right));
    QVERIFY(Same(m_asked[0].top, expected.top));
    QVERIFY(Same(m_asked[0].bottom, expected.bottom));
    // The first picture column is the left edge: pixel (offsetX, .) maps to L.
    QVERIFY(Same(SelectionWorldX(window, m_view->m_offsetX), m_doc.m_left));
  }

  void recentreAndWheelLandOnTheDevicePixelUnderThePointer() {
    const SelectionWindow window =
        MakeSelectionWindow(m_doc.m_top, m_doc.m_left, m_doc.m_bottom, m_doc.m_right, 201, 151,
                            m_view->m_offsetX, m_view->m_offsetY);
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
};

QTEST_MAIN(HiDpiTest)
#include "hidpi_test.moc"
