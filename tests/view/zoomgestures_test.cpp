// Zoom in, zoom out and recentre through the real canvas view: the mouse
// goes in as Qt events, the proposals come out through the view's
// confirmation hook, and the screen is read back pixel by pixel.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "document/cplivetdoc.h"
#include "document/parameterhistory.h"
#include "engine/numbertext.h"
#include "view/cconfirmdlg.h"
#include "view/cplivetcontroller.h"
#include "view/cplivetview.h"
#include "view/czoomoutdlg.h"

namespace {

// A background that is neither black nor white, so that the picture, the
// margins and inverted pixels can be told apart.
const QColor kBackground(0x40, 0x50, 0x60);
constexpr int kNone = -1;  // no dialog shown
constexpr std::int32_t kLongPass = 200'000'000;

struct Asked {
  int kind;
  double top, left, bottom, right;
  bool rendering;  // a pass was running while the dialog was up
};

// Exact comparison of doubles, with both values printed in full on failure.
bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
QByteArray Describe(const char* what, double actual, double expected) {
  return QByteArray(what) + ": " + QByteArray::number(actual, 'g', 17) + " expected " +
         QByteArray::number(expected, 'g', 17);
}
#define COMPARE_EXACT(actual, expected) \
  QVERIFY2(Same((actual), (expected)), Describe(#actual, (actual), (expected)).constData())

// The selection mapping, written out from its definition.
double WorldX(int px, int offsetX, double left, double right, int width) {
  return ((px - offsetX) * (right - left)) / static_cast<double>(width - 1) + left;
}
double WorldY(int py, int offsetY, double top, double bottom, int height) {
  return (1 - (py - offsetY) / static_cast<double>(height - 1)) * (top - bottom) + bottom;
}

// One view on one document, shown at a given viewport size, with the
// confirmation dialogs replaced by a recorder that answers from a queue.
struct Scene {
  CPlivetDoc doc;
  std::unique_ptr<CPlivetView> view;
  std::unique_ptr<QSignalSpy> started;
  std::unique_ptr<QSignalSpy> finished;
  std::unique_ptr<QSignalSpy> progress;
  QList<Asked> asked;
  QList<bool> answers;  // consumed front first; "No" when empty

  explicit Scene(QSize viewport = QSize(800, 600), QSize image = QSize(800, 600)) {
    if (image != QSize(doc.m_width, doc.m_height)) {
      doc.m_width = image.width();
      doc.m_height = image.height();
      doc.ReplacePixelBuffer(static_cast<std::size_t>(image.width()) * image.height());
    }
    view = std::make_unique<CPlivetView>(&doc);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, kBackground);
    palette.setColor(QPalette::Window, kBackground);
    view->setPalette(palette);
    started = std::make_unique<QSignalSpy>(&view->Controller(), &CPlivetController::renderStarted);
    finished =
        std::make_unique<QSignalSpy>(&view->Controller(), &CPlivetController::renderFinished);
    progress =
        std::make_unique<QSignalSpy>(&view->Controller(), &CPlivetController::renderProgress);
    view->SetConfirmation([this](int kind, double top, double left, double bottom, double right) {
      asked.push_back({kind, top, left, bottom, right, view->Controller().IsRendering()});
      return answers.isEmpty() ? false : answers.takeFirst();
    });
    view->resize(viewport);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get())) qFatal("view not exposed");
    // Active, as a window the user works in; losing that is what ends a drag.
    view->activateWindow();
    if (!QTest::qWaitForWindowActive(view.get())) qFatal("view not active");
    view->OnInitialUpdate();
    Settle();
  }

  QWidget* Viewport() const { return view->viewport(); }
  // Lets pending paints happen, so that the offsets are those of a paint.
  void Settle() {
    QCoreApplication::processEvents();
    Viewport()->repaint();
    QCoreApplication::processEvents();
  }
  bool RenderAndWait() {
    const qsizetype before = finished->count();
    view->OnRender();
    return finished->count() > before || finished->wait(20000);
  }
  void ScrollTo(QPoint scroll) {
    view->horizontalScrollBar()->setValue(scroll.x());
    view->verticalScrollBar()->setValue(scroll.y());
    Settle();
  }

  // Mouse events at viewport positions. (QTest's own helpers read (0, 0)
  // as "the centre of the widget", and the corner pixel matters here.)
  Qt::MouseButtons held;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  void Send(QEvent::Type type, QPoint p, Qt::MouseButton button) {
    if (type == QEvent::MouseButtonPress) held |= button;
    if (type == QEvent::MouseButtonRelease) held &= ~Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(p), QPointF(Viewport()->mapToGlobal(p)), button, held,
                      modifiers);
    QApplication::sendEvent(Viewport(), &event);
  }
  void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { Send(QEvent::MouseButtonPress, p, b); }
  void Move(QPoint p) { Send(QEvent::MouseMove, p, Qt::NoButton); }
  void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    Send(QEvent::MouseButtonRelease, p, b);
  }
  void RightClick(QPoint p) {
    Press(p, Qt::RightButton);
    Release(p, Qt::RightButton);
  }
  void Wheel(QPoint p, int angle) {
    QWheelEvent event(QPointF(p), QPointF(Viewport()->mapToGlobal(p)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Viewport(), &event);
  }
  void Drag(const QList<QPoint>& points) {
    Press(points.front());
    for (qsizetype i = 1; i < points.size(); ++i) Move(points[i]);
    Release(points.back());
  }

  // What the window shows now: the window system's copy of the viewport,
  // after pending repaints, not a fresh paint of it.
  QImage Screen() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QPoint at = Viewport()->mapTo(view.get(), QPoint(0, 0));
    const QImage window = view->screen()->grabWindow(view->winId()).toImage();
    return window.copy(QRect(at, Viewport()->size())).convertToFormat(QImage::Format_RGB32);
  }
  // A fresh paint of the whole viewport.
  QImage Painted() const {
    return Viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
};

// The pixels of a band from a to b: its outline through both corners, and a
// second one a pixel inside when it spans more than two pixels both ways.
std::set<std::pair<int, int>> BandPixels(QPoint a, QPoint b) {
  std::set<std::pair<int, int>> pixels;
  auto outline = [&](int x0, int y0, int x1, int y1) {
    for (int x = x0; x <= x1; ++x) {
      pixels.insert({x, y0});
      pixels.insert({x, y1});
    }
    for (int y = y0; y <= y1; ++y) {
      pixels.insert({x0, y});
      pixels.insert({x1, y});
    }
  };
  const int x0 = std::min(a.x(), b.x()), x1 = std::max(a.x(), b.x());
  const int y0 = std::min(a.y(), b.y()), y1 = std::max(a.y(), b.y());
  if (a != b) outline(x0, y0, x1, y1);
  if (x1 - x0 > 2 && y1 - y0 > 2) outline(x0 + 1, y0 + 1, x1 - 1, y1 - 1);
  return pixels;
}

// `shown` equals `before` with exactly the band's pixels inverted.
QString CompareBand(const QImage& before, const QImage& shown, QPoint a, QPoint b) {
  if (before.size() != shown.size()) return QStringLiteral("sizes differ");
  const auto band = BandPixels(a, b);
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb old = before.pixel(x, y) & 0xFFFFFF;
      const QRgb now = shown.pixel(x, y) & 0xFFFFFF;
      const QRgb want = band.count({x, y}) ? (~old & 0xFFFFFF) : old;
      if (now != want)
        return QStringLiteral("pixel (%1, %2) is %3, expected %4")
            .arg(x)
            .arg(y)
            .arg(now, 6, 16, QLatin1Char('0'))
            .arg(want, 6, 16, QLatin1Char('0'));
    }
  }
  return {};
}

enum Gesture { kDrag, kZoomOut, kRecenter };

}  // namespace

class ZoomGesturesTest : public QObject {
  Q_OBJECT

 private slots:
  void proposals_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QPoint>("scroll");
    QTest::addColumn<int>("gesture");
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<int>("kind");  // the dialog shown, or kNone
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("bottom");
    QTest::addColumn<double>("right");

    const QSize full(800, 600);
    const QPoint none(0, 0);
    const int zin = CPlivetView::kConfirmZoomIn;
    QTest::newRow("drag over the whole image gives the window back")
        << full << none << int(kDrag) << QList<QPoint>{{0, 0}, {799, 599}} << zin << 5.0 << -5.0
        << -5.0 << 5.0;
    const double t = (1 - 100.0 / 599) * 10 - 5, l = (100 * 10.0) / 799 - 5;
    const double b = (1 - 300.0 / 599) * 10 - 5, r = (500 * 10.0) / 799 - 5;
    QTest::newRow("drag down and right")
        << full << none << int(kDrag) << QList<QPoint>{{100, 100}, {500, 300}} << zin << t << l << b
        << r;
    QTest::newRow("drag up and left gives the same window")
        << full << none << int(kDrag) << QList<QPoint>{{500, 300}, {100, 100}} << zin << t << l << b
        << r;
    QTest::newRow("drag down and left")
        << full << none << int(kDrag) << QList<QPoint>{{500, 100}, {100, 300}} << zin << t << l << b
        << r;
    QTest::newRow("band follows the moves, the last one counts")
        << full << none << int(kDrag) << QList<QPoint>{{100, 100}, {700, 50}, {20, 580}, {500, 300}}
        << zin << t << l << b << r;
    QTest::newRow("press and release without moving: no dialog")
        << full << none << int(kDrag) << QList<QPoint>{{300, 300}, {300, 300}} << kNone << 0.0
        << 0.0 << 0.0 << 0.0;
    QTest::newRow("one pixel across: no dialog")
        << full << none << int(kDrag) << QList<QPoint>{{100, 100}, {101, 300}} << kNone << 0.0
        << 0.0 << 0.0 << 0.0;
    QTest::newRow("one pixel down: no dialog")
        << full << none << int(kDrag) << QList<QPoint>{{100, 100}, {300, 99}} << kNone << 0.0 << 0.0
        << 0.0 << 0.0;
    QTest::newRow("two pixels both ways: dialog")
        << full << none << int(kDrag) << QList<QPoint>{{100, 100}, {102, 98}} << zin
        << WorldY(98, 0, 5, -5, 600) << WorldX(100, 0, -5, 5, 800) << WorldY(100, 0, 5, -5, 600)
        << WorldX(102, 0, -5, 5, 800);
    QTest::newRow("drag out of the view stops at its last pixel")
        << full << none << int(kDrag) << QList<QPoint>{{700, 500}, {1000, 900}} << zin
        << WorldY(500, 0, 5, -5, 600) << WorldX(700, 0, -5, 5, 800) << -5.0 << 5.0;
    QTest::newRow("drag out past the top left corner")
        << full << none << int(kDrag) << QList<QPoint>{{100, 100}, {-50, -70}} << zin << 5.0 << -5.0
        << WorldY(100, 0, 5, -5, 600) << WorldX(100, 0, -5, 5, 800);
    // A large image scrolled by (300, 200): the same screen positions pick
    // another part of the picture.
    const QSize large(1600, 1200);
    const QPoint scrolled(300, 200);
    QTest::newRow("scrolled view maps logical positions")
        << large << scrolled << int(kDrag) << QList<QPoint>{{100, 100}, {500, 300}} << zin
        << WorldY(300, 0, 5, -5, 1200) << WorldX(400, 0, -5, 5, 1600) << WorldY(500, 0, 5, -5, 1200)
        << WorldX(800, 0, -5, 5, 1600);
    // A 400 x 300 image centred at (200, 150): the margins lie beyond the
    // window and extrapolate.
    const QSize small(400, 300);
    QTest::newRow("drag into the margins reaches beyond the window")
        << small << none << int(kDrag) << QList<QPoint>{{100, 100}, {700, 500}} << zin
        << WorldY(100, 150, 5, -5, 300) << WorldX(100, 200, -5, 5, 400)
        << WorldY(500, 150, 5, -5, 300) << WorldX(700, 200, -5, 5, 400);
    QTest::newRow("one pixel wide picture: infinite edges are not proposed")
        << QSize(1, 600) << none << int(kDrag) << QList<QPoint>{{100, 100}, {500, 300}} << kNone
        << 0.0 << 0.0 << 0.0 << 0.0;

    const int zout = CPlivetView::kConfirmZoomOut;
    QTest::newRow("zoom out doubles the default window")
        << full << none << int(kZoomOut) << QList<QPoint>{{10, 10}} << zout << 10.0 << -10.0
        << -10.0 << 10.0;
    QTest::newRow("zoom out from a margin, wherever the pointer is")
        << small << none << int(kZoomOut) << QList<QPoint>{{790, 590}} << zout << 10.0 << -10.0
        << -10.0 << 10.0;

    const int rec = CPlivetView::kConfirmRecenter;
    QTest::newRow("recentre on the top left pixel")
        << full << none << int(kRecenter) << QList<QPoint>{{0, 0}} << rec << 10.0 << -10.0 << 0.0
        << 0.0;
    const double cx = WorldX(400, 0, -5, 5, 800), cy = WorldY(300, 0, 5, -5, 600);
    QTest::newRow("recentre keeps width and height")
        << full << none << int(kRecenter) << QList<QPoint>{{400, 300}} << rec << 0.5 * 10 + cy
        << cx - 0.5 * 10 << cy - 0.5 * 10 << 0.5 * 10 + cx;
    const double sx = WorldX(300, 0, -5, 5, 1600), sy = WorldY(200, 0, 5, -5, 1200);
    QTest::newRow("recentre in a scrolled view")
        << large << scrolled << int(kRecenter) << QList<QPoint>{{0, 0}} << rec << 0.5 * 10 + sy
        << sx - 0.5 * 10 << sy - 0.5 * 10 << 0.5 * 10 + sx;
  }
  void proposals() {
    QFETCH(QSize, image);
    QFETCH(QPoint, scroll);
    QFETCH(int, gesture);
    QFETCH(QList<QPoint>, points);
    QFETCH(int, kind);
    QFETCH(double, top);
    QFETCH(double, left);
    QFETCH(double, bottom);
    QFETCH(double, right);

    Scene s(QSize(800, 600), image);
    // A larger picture has its scroll bars from the start.
    if (image.width() <= 800 && image.height() <= 600) {
      QCOMPARE(s.Viewport()->size(), QSize(800, 600));
    }
    if (!scroll.isNull()) {
      // Render once so that the scroll range covers the image.
      QVERIFY(s.RenderAndWait());
      s.ScrollTo(scroll);
      QCOMPARE(s.view->horizontalScrollBar()->value(), scroll.x());
      QCOMPARE(s.view->verticalScrollBar()->value(), scroll.y());
    }
    const ParameterSet before = s.doc.GetParameterSet();

    switch (gesture) {
      case kDrag:
        s.Drag(points);
        break;
      case kZoomOut:
        s.RightClick(points.front());
        break;
      case kRecenter:
        s.view->OnRecenter();
        s.Press(points.front());
        s.Release(points.front());
        break;
    }
    if (kind == kNone) {
      QVERIFY(s.asked.isEmpty());
    } else {
      QCOMPARE(s.asked.size(), 1);
      const Asked& a = s.asked.front();
      QCOMPARE(a.kind, kind);
      COMPARE_EXACT(a.top, top);
      COMPARE_EXACT(a.left, left);
      COMPARE_EXACT(a.bottom, bottom);
      COMPARE_EXACT(a.right, right);
    }
    // Refused: the document is as it was.
    QVERIFY(s.doc.GetParameterSet() == before);
    QCOMPARE(s.view->Selecting(), 0);
    QCOMPARE(s.view->RecenterMode(), 0);
  }

  // A picture one pixel wide or high has no scale on that axis: the
  // gestures that map a position are refused with a message, before any
  // dialog, and the document keeps its window. Zoom out maps no position.
  void onePixelAcrossIsRefusedWithAMessage_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("gesture");  // kDrag, kRecenter, or -1 for the wheel
    QTest::addColumn<bool>("refused");
    QTest::newRow("1 x 600, drag") << QSize(1, 600) << int(kDrag) << true;
    QTest::newRow("600 x 1, drag") << QSize(600, 1) << int(kDrag) << true;
    QTest::newRow("1 x 1, recentre") << QSize(1, 1) << int(kRecenter) << true;
    QTest::newRow("1 x 600, wheel") << QSize(1, 600) << -1 << true;
    QTest::newRow("2 x 2, drag") << QSize(2, 2) << int(kDrag) << false;
  }
  void onePixelAcrossIsRefusedWithAMessage() {
    QFETCH(QSize, image);
    QFETCH(int, gesture);
    QFETCH(bool, refused);
    Scene s(QSize(800, 600), image);
    QSignalSpy refusals(s.view.get(), &CPlivetView::zoomRefused);
    const ParameterSet before = s.doc.GetParameterSet();
    if (gesture == kDrag) s.Drag({{100, 100}, {500, 300}});
    if (gesture == kRecenter) {
      s.view->OnRecenter();
      s.Press({300, 200});
      s.Release({300, 200});
      QCOMPARE(s.view->RecenterMode(), 0);
    }
    if (gesture == -1) s.Wheel({300, 200}, 120);
    QCOMPARE(refusals.size(), refused ? 1 : 0);
    QCOMPARE(s.asked.size(), refused ? 0 : 1);
    if (refused) {
      QCOMPARE(refusals.front().front().toString(),
               QStringLiteral("The picture is %1 x %2 pixels: a zoom or recentre needs at least 2 "
                              "pixels each way. Set a larger size with Set parameters.")
                   .arg(image.width())
                   .arg(image.height()));
    }
    QVERIFY(s.doc.GetParameterSet() == before);
  }

  // The three interaction states and every way between them. Each step is
  // "L+x,y" / "L-x,y" (left press / release), "R+x,y" / "R-x,y" (right),
  // "Mx,y" (move), "C" (Re&Center), "Y" (the next dialog is answered "Yes"),
  // "X" (another window takes the mouse away).
  void states_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("selecting");
    QTest::addColumn<int>("recenterMode");
    QTest::addColumn<QList<int>>("dialogs");
    QTest::addColumn<int>("cursor");  // the viewport's own cursor, or -1 for none

    const int zin = CPlivetView::kConfirmZoomIn, zout = CPlivetView::kConfirmZoomOut;
    const int rec = CPlivetView::kConfirmRecenter;
    const int cross = Qt::CrossCursor, move = Qt::SizeAllCursor;
    using L = QList<int>;
    auto row = [](const char* name, const char* steps) -> QTestData& {
      return QTest::newRow(name) << QString::fromLatin1(steps).split(QLatin1Char(' '));
    };
    row("idle, press: dragging, nothing shown yet", "L+100,100") << 1 << 0 << L{} << -1;
    row("dragging, move: cross cursor", "L+100,100 M300,200") << 1 << 0 << L{} << cross;
    row("dragging, release: idle, zoom in asked", "L+100,100 M300,200 L-300,200")
        << 0 << 0 << L{zin} << -1;
    row("idle, release: nothing", "L-100,100") << 0 << 0 << L{} << -1;
    row("idle, right release: zoom out asked", "R+100,100 R-100,100") << 0 << 0 << L{zout} << -1;
    row("right release away from the view: nothing", "R+100,100 R-900,700") << 0 << 0 << L{} << -1;
    row("dragging, right release: ignored", "L+100,100 M300,200 R+300,200 R-300,200")
        << 1 << 0 << L{} << cross;
    row("the drag goes on after a right release",
        "L+100,100 M300,200 R+300,200 R-300,200 L-300,200")
        << 0 << 0 << L{zin} << -1;
    row("dragging, mouse lost: idle, band dropped", "L+100,100 M300,200 X") << 0 << 0 << L{} << -1;
    row("release after the mouse was lost: nothing", "L+100,100 M300,200 X L-300,200")
        << 0 << 0 << L{} << -1;
    row("command: recentre armed, nothing shown", "C") << 0 << 1 << L{} << -1;
    row("command twice: still armed", "C C") << 0 << 1 << L{} << -1;
    row("armed, move: move cursor", "C M50,50") << 0 << 1 << L{} << move;
    row("armed, press: only recorded", "C L+100,100") << 0 << 1 << L{} << -1;
    row("armed, drag: no band", "C L+100,100 M300,200") << 0 << 1 << L{} << move;
    row("armed, right release: zoom out, still armed", "C R+10,10 R-10,10")
        << 0 << 1 << L{zout} << -1;
    row("armed, release answered No: idle", "C L+10,10 L-10,10") << 0 << 0 << L{rec} << -1;
    row("armed, release answered Yes: idle", "Y C L+10,10 L-10,10") << 0 << 0 << L{rec} << -1;
    row("armed, release away from the view: still armed", "C L+100,100 M900,700 L-900,700")
        << 0 << 1 << L{} << move;
    row("armed after a release away, the next click recentres",
        "C L+100,100 L-900,700 L+10,10 L-10,10")
        << 0 << 0 << L{rec} << -1;
    row("after the recentre click a drag selects again",
        "C L+10,10 L-10,10 L+100,100 M300,200 L-300,200")
        << 0 << 0 << L{rec, zin} << -1;
  }
  void states() {
    QFETCH(QStringList, steps);
    QFETCH(int, selecting);
    QFETCH(int, recenterMode);
    QFETCH(QList<int>, dialogs);
    QFETCH(int, cursor);

    Scene s;
    std::unique_ptr<QWidget> other;
    auto at = [](const QString& step) {
      const QStringList xy =
          step.mid(step.at(0) == QLatin1Char('M') ? 1 : 2).split(QLatin1Char(','));
      return QPoint(xy[0].toInt(), xy[1].toInt());
    };
    for (const QString& step : steps) {
      if (step == QLatin1String("C")) {
        s.view->OnRecenter();
      } else if (step == QLatin1String("Y")) {
        s.answers.push_back(true);
      } else if (step == QLatin1String("X")) {
        other = std::make_unique<QWidget>();
        other->resize(100, 100);
        other->show();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other.get()));
      } else if (step.startsWith(QLatin1String("L+"))) {
        s.Press(at(step));
      } else if (step.startsWith(QLatin1String("L-"))) {
        s.Release(at(step));
      } else if (step.startsWith(QLatin1String("R+"))) {
        s.Press(at(step), Qt::RightButton);
      } else if (step.startsWith(QLatin1String("R-"))) {
        s.Release(at(step), Qt::RightButton);
      } else if (step.startsWith(QLatin1Char('M'))) {
        s.Move(at(step));
      } else {
        QFAIL(qPrintable(step));
      }
    }
    QCOMPARE(s.view->Selecting(), selecting);
    QCOMPARE(s.view->RecenterMode(), recenterMode);
    QList<int> shown;
    for (const Asked& a : s.asked) shown.push_back(a.kind);
    QCOMPARE(shown, dialogs);
    const int shape =
        s.Viewport()->testAttribute(Qt::WA_SetCursor) ? int(s.Viewport()->cursor().shape()) : -1;
    QCOMPARE(shape, cursor);
  }

  // "Yes" writes the four edges and the next paint runs a pass; "No" leaves
  // the document, the picture and the screen as they were.
  void answer_data() {
    QTest::addColumn<int>("gesture");
    QTest::addColumn<bool>("yes");
    const char* names[3] = {"zoom in", "zoom out", "recentre"};
    for (int g = kDrag; g <= kRecenter; ++g) {
      QTest::addRow("%s, Yes", names[g]) << g << true;
      QTest::addRow("%s, No", names[g]) << g << false;
    }
  }
  void answer() {
    QFETCH(int, gesture);
    QFETCH(bool, yes);
    Scene s(QSize(900, 650), QSize(800, 600));
    QVERIFY(s.RenderAndWait());
    s.Settle();
    const ParameterSet before = s.doc.GetParameterSet();
    const PixelBuffer pixels = s.doc.m_pixels;
    const QImage screen = s.Painted();
    const int hMax = s.view->horizontalScrollBar()->maximum();
    const int vMax = s.view->verticalScrollBar()->maximum();
    const qsizetype passes = s.started->count();

    s.answers.push_back(yes);
    switch (gesture) {
      case kDrag:
        s.Drag({{150, 120}, {400, 300}});
        break;
      case kZoomOut:
        s.RightClick({30, 40});
        break;
      case kRecenter:
        s.view->OnRecenter();
        s.Press({600, 200});
        s.Release({600, 200});
        break;
    }
    QCOMPARE(s.asked.size(), 1);
    const Asked a = s.asked.front();
    if (yes) {
      QCOMPARE(s.view->Rendered(), 0);  // the pass starts at the next paint
      QTRY_COMPARE(s.started->count(), passes + 1);
      QTRY_COMPARE(s.view->Rendered(), 1);
      QVERIFY(!s.view->Controller().IsRendering());
      ParameterSet expected = before;
      expected.m_top = a.top;
      expected.m_left = a.left;
      expected.m_bottom = a.bottom;
      expected.m_right = a.right;
      QVERIFY(s.doc.GetParameterSet() == expected);
      QVERIFY(!(s.doc.GetParameterSet() == before));
      QCOMPARE(s.doc.m_pixels.size(), pixels.size());
      QVERIFY(s.doc.m_pixels != pixels);  // a different part of the attractor
    } else {
      QTest::qWait(100);
      QCOMPARE(s.started->count(), passes);
      QCOMPARE(s.view->Rendered(), 1);
      QVERIFY(s.doc.GetParameterSet() == before);
      QVERIFY(s.doc.m_pixels == pixels);
      QCOMPARE(s.Painted(), screen);
    }
    // Zooming never touches the image size or the scroll range.
    QCOMPARE(s.doc.m_width, 800);
    QCOMPARE(s.doc.m_height, 600);
    QCOMPARE(s.view->horizontalScrollBar()->maximum(), hMax);
    QCOMPARE(s.view->verticalScrollBar()->maximum(), vMax);
  }

  // The band as the window shows it: exactly its pixels inverted after each
  // move, over the picture and over the margins, and nothing left when it is
  // gone. The screen is read back as the window system holds it, so that a
  // move that repaints too little shows up as a stale pixel.
  void band_data() {
    QTest::addColumn<QList<QPoint>>("path");  // press, then moves; release at the last
    QTest::newRow("grows, shrinks and turns over the anchor")
        << QList<QPoint>{{300, 200}, {500, 350}, {450, 300}, {120, 90}, {310, 210}};
    QTest::newRow("two pixels both ways: a single outline")
        << QList<QPoint>{{300, 200}, {302, 202}};
    QTest::newRow("three pixels both ways: inner outline") << QList<QPoint>{{300, 200}, {303, 197}};
    QTest::newRow("one pixel wide: a line, each pixel once")
        << QList<QPoint>{{300, 200}, {300, 400}};
    QTest::newRow("to the view's corner and beyond")
        << QList<QPoint>{{700, 500}, {799, 599}, {950, 800}};
    QTest::newRow("press and release without moving") << QList<QPoint>{{300, 200}};
  }
  void band() {
    QFETCH(QList<QPoint>, path);
    // A picture with the margins around it, so that the band crosses both.
    Scene s(QSize(800, 600), QSize(500, 400));
    s.doc.m_iterations = 200000;
    QVERIFY(s.RenderAndWait());
    s.Settle();
    const QImage before = s.Screen();
    QCOMPARE(before.size(), QSize(800, 600));
    QCOMPARE(before, s.Painted());

    const QPoint anchor = path.front();
    s.Press(anchor);
    QVERIFY2(CompareBand(before, s.Screen(), anchor, anchor).isEmpty(), "press drew something");
    for (qsizetype i = 1; i < path.size(); ++i) {
      s.Move(path[i]);
      const QPoint current(std::clamp(path[i].x(), 0, 799), std::clamp(path[i].y(), 0, 599));
      const QString fault = CompareBand(before, s.Screen(), anchor, current);
      QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("after move %1: ").arg(i) + fault));
    }
    s.Release(path.back());
    QCOMPARE(s.Screen(), before);
    QCOMPARE(s.Painted(), before);
  }

  // Yes while a pass is still drawing: the pass is stopped before the
  // document changes, and the new pass starts from the new window.
  void acceptDuringRender() {
    Scene s;
    s.doc.m_iterations = kLongPass;
    s.view->OnRender();
    QVERIFY(s.progress->wait(20000));
    QVERIFY(s.view->Controller().IsRendering());
    QList<double> topWhenFinished;
    QList<bool> stopped;
    connect(&s.view->Controller(), &CPlivetController::renderFinished, this,
            [&](qint64, double, bool wasStopped) {
              topWhenFinished.push_back(s.doc.m_top);
              stopped.push_back(wasStopped);
            });
    s.answers.push_back(true);
    s.RightClick({10, 10});
    QCOMPARE(s.asked.size(), 1);
    QVERIFY(s.asked.front().rendering);  // the dialog itself stops nothing
    QCOMPARE(topWhenFinished, QList<double>{5.0});
    QCOMPARE(stopped, QList<bool>{true});
    QCOMPARE(s.doc.m_top, 10.0);
    QCOMPARE(s.doc.m_pixels.size(), std::size_t{800 * 600});
    QTRY_COMPARE(s.started->count(), 2);
    s.view->Controller().StopRender();
  }

  // The wheel proposes the window halved (up) or doubled (down) about the
  // world point under the pointer, through the zoom dialogs.
  void wheel_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QList<int>>("angles");  // one wheel event each
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("factor");
    QTest::newRow("up at the centre pixel")
        << QPoint(400, 300) << QList<int>{120} << int(CPlivetView::kConfirmZoomIn) << 0.5;
    QTest::newRow("up near a corner")
        << QPoint(10, 590) << QList<int>{120} << int(CPlivetView::kConfirmZoomIn) << 0.5;
    QTest::newRow("down") << QPoint(700, 20) << QList<int>{-120}
                          << int(CPlivetView::kConfirmZoomOut) << 2.0;
    QTest::newRow("two half notches make one")
        << QPoint(123, 456) << QList<int>{60, 60} << int(CPlivetView::kConfirmZoomIn) << 0.5;
    QTest::newRow("half a notch is nothing yet")
        << QPoint(123, 456) << QList<int>{60} << int(kNone) << 0.0;
    QTest::newRow("sideways is nothing") << QPoint(123, 456) << QList<int>{0} << int(kNone) << 0.0;
  }

  void wheel() {
    QFETCH(QPoint, at);
    QFETCH(QList<int>, angles);
    QFETCH(int, kind);
    QFETCH(double, factor);
    Scene s;
    s.doc.m_top = 3.0;
    s.doc.m_left = -1.0;
    s.doc.m_bottom = -2.0;
    s.doc.m_right = 7.0;
    for (int angle : angles) s.Wheel(at, angle);
    if (kind == kNone) {
      QVERIFY(s.asked.isEmpty());
      return;
    }
    QCOMPARE(s.asked.size(), 1);
    const Asked& a = s.asked.front();
    QCOMPARE(a.kind, kind);
    // The world point under the pointer, and each edge `factor` times as far
    // from it as before.
    const double cx = WorldX(at.x(), 0, -1.0, 7.0, 800);
    const double cy = WorldY(at.y(), 0, 3.0, -2.0, 600);
    COMPARE_EXACT(a.top, cy + (3.0 - cy) * factor);
    COMPARE_EXACT(a.bottom, cy + (-2.0 - cy) * factor);
    COMPARE_EXACT(a.left, cx + (-1.0 - cx) * factor);
    COMPARE_EXACT(a.right, cx + (7.0 - cx) * factor);
    // The point stays under the pointer in the proposed window.
    const double after = WorldX(at.x(), 0, a.left, a.right, 800);
    QVERIFY(std::fabs(after - cx) <= 1e-12 * std::fabs(a.right - a.left));
    QCOMPARE(s.doc.m_top, 3.0);  // refused: nothing changed
  }

  // Unchecked "Ask Before Zooming": the gestures apply at once and Back
  // takes each of them back, in order.
  void withoutAskingBackUndoes() {
    Scene s;
    s.view->SetAskBeforeZooming(false);
    const ParameterSet start = s.doc.GetParameterSet();
    s.RightClick({400, 300});
    const ParameterSet zoomedOut = s.doc.GetParameterSet();
    QCOMPARE(zoomedOut.m_top, 10.0);
    s.Wheel({200, 150}, 120);
    s.Drag({{100, 100}, {150, 140}, {300, 250}});
    s.view->OnRecenter();
    s.Press({20, 30});
    s.Release({20, 30});
    QVERIFY(s.asked.isEmpty());
    QCOMPARE(s.doc.m_history.Size(), std::size_t{5});
    QTRY_VERIFY(s.started->count() >= 1);

    QList<ParameterSet> seen;
    while (s.view->Controller().CanGoBack()) {
      s.view->Controller().OnBack();
      seen.push_front(s.doc.GetParameterSet());
    }
    QCOMPARE(seen.size(), 4);
    QVERIFY(seen.front() == start);
    QVERIFY(seen[1] == zoomedOut);
    // The mouse's forward and back buttons step too.
    s.Press({300, 300}, Qt::ForwardButton);
    s.Release({300, 300}, Qt::ForwardButton);
    QVERIFY(s.doc.GetParameterSet() == zoomedOut);
    s.Press({300, 300}, Qt::BackButton);
    s.Release({300, 300}, Qt::BackButton);
    QVERIFY(s.doc.GetParameterSet() == start);
    // Forward walks them again, to the last one.
    while (s.view->Controller().CanGoForward()) s.view->Controller().OnForward();
    QCOMPARE(s.doc.m_history.Index(), std::size_t{4});
    // Back renders what it restores.
    const qsizetype before = s.started->count();
    s.view->Controller().OnBack();
    QTRY_VERIFY(s.started->count() > before);
    s.view->Controller().StopRender();
  }

  // Without a hook the view shows the real dialog, owned by its window, with
  // the proposal in its labels; "Yes" there applies it.
  // Zoom to Fit: a picture larger than the client is shown whole, scaled
  // down and centred, without scroll bars; a drag proposes the picture
  // pixels under it. Actual Size brings 1:1 and the scroll bars back, and a
  // picture that fits is shown 1:1 either way.
  void zoomToFitShowsTheWholePictureAndMapsGestures() {
    Scene scene(QSize(420, 340), QSize(1600, 1200));
    // Render once so that the scroll range covers the picture at 1:1.
    QVERIFY(scene.RenderAndWait());
    CPlivetDoc& doc = scene.doc;
    for (int y = 0; y < 1200; ++y)
      for (int x = 0; x < 1600; ++x)
        doc.m_pixels[static_cast<std::size_t>(y) * 1600 + x] = x < 800 ? 0x0000FFu : 0xFF0000u;
    QVERIFY(scene.view->horizontalScrollBar()->maximum() > 0);
    QVERIFY(scene.view->FittedRect().isEmpty());
    scene.view->SetZoomToFit(true);
    scene.Settle();
    const QSize client = scene.Viewport()->size();
    const QRect fitted = scene.view->FittedRect();
    QVERIFY(!fitted.isEmpty());
    QVERIFY(fitted.width() == client.width() || fitted.height() == client.height());
    QVERIFY(QRect(QPoint(0, 0), client).contains(fitted));
    QVERIFY(std::abs(fitted.width() * 1200 - fitted.height() * 1600) <= 1600);  // its shape
    QCOMPARE(scene.view->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(scene.view->verticalScrollBar()->maximum(), 0);
    const QImage shown = scene.Painted();
    const int mid = fitted.center().y();
    QCOMPARE(shown.pixel(fitted.left() + 2, mid) & 0xFFFFFF, 0xFF0000u);   // red, on the left
    QCOMPARE(shown.pixel(fitted.right() - 2, mid) & 0xFFFFFF, 0x0000FFu);  // blue, on the right
    if (fitted.top() > 1) QCOMPARE(shown.pixel(fitted.center().x(), 0), kBackground.rgb());

    // A drag over the picture's middle half: the proposal of the same drag
    // over the picture at 1:1.
    const QPoint a(fitted.left() + fitted.width() / 4, fitted.top() + fitted.height() / 4);
    const QPoint b(fitted.left() + 3 * fitted.width() / 4, fitted.top() + 3 * fitted.height() / 4);
    const auto picture = [&](QPoint c) {
      return QPoint(
          static_cast<int>(std::floor((c.x() - fitted.x()) * (1600.0 / fitted.width()))),
          static_cast<int>(std::floor((c.y() - fitted.y()) * (1200.0 / fitted.height()))));
    };
    const QPoint pa = picture(a), pb = picture(b);
    QVERIFY(std::abs(pa.x() - 400) <= 4 && std::abs(pb.y() - 900) <= 4);
    scene.Drag({a, QPoint(a.x() + 5, a.y() + 5), b});
    QCOMPARE(scene.asked.size(), 1);
    const Asked& zoom = scene.asked.first();
    QCOMPARE(zoom.kind, int(CPlivetView::kConfirmZoomIn));
    COMPARE_EXACT(zoom.left, WorldX(pa.x(), 0, doc.m_left, doc.m_right, 1600));
    COMPARE_EXACT(zoom.right, WorldX(pb.x(), 0, doc.m_left, doc.m_right, 1600));
    COMPARE_EXACT(zoom.top, WorldY(pa.y(), 0, doc.m_top, doc.m_bottom, 1200));
    COMPARE_EXACT(zoom.bottom, WorldY(pb.y(), 0, doc.m_top, doc.m_bottom, 1200));

    scene.view->SetZoomToFit(false);
    scene.Settle();
    QVERIFY(scene.view->FittedRect().isEmpty());
    QVERIFY(scene.view->horizontalScrollBar()->maximum() > 0);
    QCOMPARE(scene.Painted().pixel(2, 2) & 0xFFFFFF, 0xFF0000u);  // 1:1 from the corner

    Scene small(QSize(420, 340), QSize(200, 100));
    small.view->SetZoomToFit(true);
    QVERIFY(small.view->FittedRect().isEmpty());
  }

  // Parameters dragged live: the middle button drags A (across) and B (up),
  // with Ctrl C and D; under Drag Parameters the left button does the same.
  // The picture shows the preview during the drag, the document changes at
  // the release, as one step named for the pair; the left button's band is
  // as ever while the mode is off.
  void parameterDrag_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("mode");
    QTest::addColumn<QString>("label");
    QTest::newRow("middle: A and B") << int(Qt::MiddleButton) << false << false << "Drag A, B";
    QTest::newRow("middle with Ctrl: C and D")
        << int(Qt::MiddleButton) << true << false << "Drag C, D";
    QTest::newRow("left under Drag Parameters")
        << int(Qt::LeftButton) << false << true << "Drag A, B";
    QTest::newRow("left, the mode off: the band") << int(Qt::LeftButton) << false << false << "";
  }
  void parameterDrag() {
    QFETCH(int, button);
    QFETCH(bool, ctrl);
    QFETCH(bool, mode);
    QFETCH(QString, label);
    Scene scene(QSize(500, 400), QSize(300, 200));
    CPlivetDoc& doc = scene.doc;
    ParameterSet start = doc.GetParameterSet();
    start.m_plotMode = "Density (Simple)";
    start.m_iterations = 20000;
    start.m_c = 0.05;  // below the smallest step's size
    QVERIFY(scene.view->Controller().ApplyParameters(start, CPlivetController::Apply::KeepPicture));
    QVERIFY(scene.RenderAndWait());
    scene.view->SetDragParameters(mode);
    const ParameterSet before = doc.GetParameterSet();
    QSignalSpy dragged(scene.view.get(), &CPlivetView::parametersDragged);
    const QImage shown = scene.Painted();
    const auto b = static_cast<Qt::MouseButton>(button);
    scene.modifiers = ctrl ? Qt::ControlModifier : Qt::NoModifier;
    const QPoint from(120, 120), to(170, 100);  // 50 right, 20 up
    scene.Press(from, b);
    scene.Send(QEvent::MouseMove, QPoint(140, 110), Qt::NoButton);
    scene.Send(QEvent::MouseMove, to, Qt::NoButton);
    if (label.isEmpty()) {
      QVERIFY(!scene.view->IsDraggingParameters());
      scene.Release(to, b);
      QCOMPARE(scene.asked.size(), 1);  // the zoom's question, answered No
      QCOMPARE(scene.asked.first().kind, int(CPlivetView::kConfirmZoomIn));
      QVERIFY(SameParameterBits(doc.GetParameterSet(), before));
      return;
    }
    QVERIFY(scene.view->IsDraggingParameters());
    // During the drag: the values in the signal, the preview on the screen,
    // the document as it was.
    const double first = ctrl ? before.m_c : before.m_a;
    const double second = ctrl ? before.m_d : before.m_b;
    const double x = first + 50 * CPlivetView::DragStep(first);
    const double y = second + 20 * CPlivetView::DragStep(second);
    QVERIFY(!dragged.isEmpty());
    const QString values =
        ctrl ? QStringLiteral("C = %1, D = %2") : QStringLiteral("A = %1, B = %2");
    QCOMPARE(dragged.last().first().toString(),
             values.arg(QString::fromStdString(listing::ShortestDouble(x)),
                        QString::fromStdString(listing::ShortestDouble(y))));
    QVERIFY(SameParameterBits(doc.GetParameterSet(), before));
    QVERIFY(scene.Painted() != shown);
    scene.Release(to, b);
    QVERIFY(!scene.view->IsDraggingParameters());
    COMPARE_EXACT(ctrl ? doc.m_c : doc.m_a, x);
    COMPARE_EXACT(ctrl ? doc.m_d : doc.m_b, y);
    COMPARE_EXACT(ctrl ? doc.m_a : doc.m_c, ctrl ? before.m_a : before.m_c);
    QCOMPARE(scene.view->Controller().BackLabel(), label);
    QCOMPARE(dragged.last().first().toString(), QString());  // the drag is over
    scene.view->Controller().OnBack();  // the kept picture of the start, at once
    QVERIFY(SameParameterBits(doc.GetParameterSet(), before));
    scene.view->Controller().StopRender();
  }

  // Esc drops a drag, with nothing changed, and ends Drag Parameters.
  void escapeDropsAParameterDrag() {
    Scene scene(QSize(500, 400), QSize(300, 200));
    const ParameterSet before = scene.doc.GetParameterSet();
    scene.view->SetDragParameters(true);
    QSignalSpy mode(scene.view.get(), &CPlivetView::dragParametersChanged);
    scene.Press(QPoint(100, 100));
    scene.Move(QPoint(180, 60));
    QVERIFY(scene.view->IsDraggingParameters());
    QTest::keyClick(scene.view.get(), Qt::Key_Escape);
    QVERIFY(!scene.view->IsDraggingParameters());
    QVERIFY(!scene.view->DragParameters());
    QCOMPARE(mode.size(), 1);
    scene.Release(QPoint(180, 60));
    QVERIFY(SameParameterBits(scene.doc.GetParameterSet(), before));
    QVERIFY(!scene.view->Controller().CanGoBack());
  }

  void realDialog() {
    Scene s;
    s.view->SetConfirmation(nullptr);
    QString caption;
    QStringList texts;
    QWidget* owner = nullptr;
    QTimer::singleShot(0, s.view.get(), [&] {
      auto* dlg = qobject_cast<CZoomOutDlg*>(QApplication::activeModalWidget());
      if (!dlg) return;
      caption = dlg->windowTitle();
      for (int i = 0; i < 4; ++i) texts.push_back(dlg->EdgeLabel(i)->text());
      owner = dlg->parentWidget();
      QTest::mouseClick(dlg->YesButton(), Qt::LeftButton);
    });
    // Never leave a dialog open.
    QTimer::singleShot(5000, s.view.get(), [] {
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    s.RightClick({400, 300});
    QCOMPARE(caption, QStringLiteral("Zoom Out?"));
    QCOMPARE(texts, (QStringList{"Top--->10.00000", "Left--->-10.00000", "Bottom--->-10.00000",
                                 "Right--->10.00000"}));
    QCOMPARE(owner, s.view->window());
    QCOMPARE(s.doc.m_top, 10.0);
    QCOMPARE(s.doc.m_left, -10.0);
    QTRY_COMPARE(s.started->count(), 1);
  }
};

QTEST_MAIN(ZoomGesturesTest)
#include "zoomgestures_test.moc"
