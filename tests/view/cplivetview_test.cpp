// The canvas view driven as a real widget: what it paints, when it renders,
// and how a pass on the worker thread ends.
#include "view/cplivetview.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

#include "document/cplivetdoc.h"
#include "engine/render.h"
#include "view/cplivetcontroller.h"

namespace {

// A background that is neither black nor white nor any colour of a default
// picture, so that margins, the pass's white rectangle and the picture can
// be told apart.
const QColor kBackground(0x40, 0x50, 0x60);

// A pass that takes far longer than any test waits for it.
constexpr std::int32_t kLongPass = 200'000'000;

// The colour the view shows for a pixel buffer entry 0x00BBGGRR.
QRgb Shown(Colorref c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) | 0xFF000000u; }

struct Canvas {
  CPlivetDoc doc;
  std::unique_ptr<CPlivetView> view;
  std::unique_ptr<QSignalSpy> started;
  std::unique_ptr<QSignalSpy> finished;
  std::unique_ptr<QSignalSpy> progress;

  explicit Canvas(QSize size) {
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
    view->resize(size);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    view->OnInitialUpdate();
  }

  QImage Grab() const { return view->viewport()->grab().toImage(); }
  QSize Client() const { return view->viewport()->size(); }

  // Render and wait until the pass has ended.
  bool RenderAndWait() {
    const qsizetype before = finished->count();
    view->OnRender();
    return finished->count() > before || finished->wait(20000);
  }
  // Render a pass that will not end by itself, and wait until it draws: a
  // report of iterations done, not merely the first tick of the timer, which
  // can come before the worker has made its buffer on a slow machine.
  bool StartLongPass() {
    doc.m_iterations = kLongPass;
    view->OnRender();
    for (;;) {
      if (!progress->isEmpty() && progress->last().at(0).toLongLong() > 0) return true;
      if (!progress->wait(20000)) return false;
    }
  }

  // Compares the picture shown at viewport position `at` with the buffer,
  // over the part of the picture that is inside the viewport.
  void ExpectPicture(const QImage& shown, QPoint at) const {
    for (int y = std::max(0, at.y()); y < std::min(shown.height(), at.y() + doc.m_height); ++y) {
      for (int x = std::max(0, at.x()); x < std::min(shown.width(), at.x() + doc.m_width); ++x) {
        const Colorref c = doc.m_pixels[static_cast<std::size_t>(y - at.y()) * doc.m_width +
                                        static_cast<std::size_t>(x - at.x())];
        if (At(shown, x, y) != Shown(c)) {
          QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) shows %3, buffer holds %4")
                               .arg(x)
                               .arg(y)
                               .arg(At(shown, x, y), 8, 16)
                               .arg(c, 8, 16)));
        }
      }
    }
  }
};

bool AllBlack(const PixelBuffer& pixels) {
  return std::all_of(pixels.begin(), pixels.end(), [](Colorref c) { return c == 0; });
}

}  // namespace

class CPlivetViewTest : public QObject {
  Q_OBJECT

 private slots:
  void firstPaintShowsTheBlackBufferCentred_data();
  void firstPaintShowsTheBlackBufferCentred();
  void renderInALargerClientCentresWithoutScrolling();
  void renderInASmallerClientScrollsOverThePicture();
  void repaintsAfterAPassDoNotIterate();
  void bufferEqualsTheEnginePass_data();
  void bufferEqualsTheEnginePass();
  void paintsDuringAPassShowTheScreenImage();
  void escapeStopsAPassAndKeepsWhatItDrew();
  void renderDuringAPassRestartsIt();
  void stopThenNewImageSizeShowsBlackOfTheNewSize();
  void destroyingTheViewDuringAPassEndsIt();
  void anotherWindowActivatedDuringADragCancelsIt();
  void scrollBarsFollowThePicture();
};

void CPlivetViewTest::firstPaintShowsTheBlackBufferCentred_data() {
  QTest::addColumn<QSize>("client");
  QTest::addColumn<QPoint>("offset");
  QTest::newRow("centred") << QSize(1000, 700) << QPoint(100, 50);
  QTest::newRow("one spare column rounds down") << QSize(801, 600) << QPoint(0, 0);
  QTest::newRow("three spare columns") << QSize(803, 601) << QPoint(1, 0);
  QTest::newRow("smaller client: top-left") << QSize(600, 400) << QPoint(0, 0);
}

void CPlivetViewTest::firstPaintShowsTheBlackBufferCentred() {
  QFETCH(QSize, client);
  QFETCH(QPoint, offset);
  Canvas canvas(client);
  const bool fits = client.width() >= 800 && client.height() >= 600;
  if (fits) QCOMPARE(canvas.Client(), client);
  const QImage shown = canvas.Grab();
  QCOMPARE(canvas.view->OffsetX(), offset.x());
  QCOMPARE(canvas.view->OffsetY(), offset.y());
  // The initial update sizes the scrolling to the client: no bars before
  // the first render, even for a picture larger than the client.
  QCOMPARE(canvas.view->horizontalScrollBar()->maximum(), 0);
  QCOMPARE(canvas.view->verticalScrollBar()->maximum(), 0);
  QVERIFY(!canvas.view->horizontalScrollBar()->isVisible());
  canvas.ExpectPicture(shown, offset);
  const QRect picture(offset, QSize(800, 600));
  for (const QPoint p :
       {picture.topLeft() - QPoint(1, 0), picture.topLeft() - QPoint(0, 1),
        picture.bottomRight() + QPoint(1, 0), picture.bottomRight() + QPoint(0, 1)}) {
    if (shown.rect().contains(p)) QCOMPARE(At(shown, p.x(), p.y()), kBackground.rgb());
  }
  QCOMPARE(canvas.started->count(), 0);
  QCOMPARE(canvas.view->Rendered(), 1);
}

void CPlivetViewTest::renderInALargerClientCentresWithoutScrolling() {
  Canvas canvas(QSize(1000, 700));
  QVERIFY(canvas.RenderAndWait());
  QCOMPARE(canvas.started->count(), 1);
  QCOMPARE(canvas.view->Rendered(), 1);
  QVERIFY(!AllBlack(canvas.doc.m_pixels));
  QCOMPARE(canvas.Client(), QSize(1000, 700));
  QCOMPARE(canvas.view->horizontalScrollBar()->maximum(), 0);
  QCOMPARE(canvas.view->verticalScrollBar()->maximum(), 0);
  QCOMPARE(canvas.view->OffsetX(), 100);
  QCOMPARE(canvas.view->OffsetY(), 50);
  canvas.view->viewport()->repaint();  // the screen image of the pass is shown once
  const QImage shown = canvas.Grab();
  canvas.ExpectPicture(shown, QPoint(100, 50));
  QCOMPARE(At(shown, 50, 300), kBackground.rgb());
}

void CPlivetViewTest::renderInASmallerClientScrollsOverThePicture() {
  Canvas canvas(QSize(600, 400));
  QVERIFY(canvas.RenderAndWait());
  canvas.view->viewport()->repaint();
  const QSize client = canvas.Client();
  QScrollBar* h = canvas.view->horizontalScrollBar();
  QScrollBar* v = canvas.view->verticalScrollBar();
  // Scroll sizes 800 x 600 over what is left of the client beside the bars.
  QCOMPARE(h->maximum(), 800 - client.width());
  QCOMPARE(v->maximum(), 600 - client.height());
  QCOMPARE(h->pageStep(), client.width());
  QCOMPARE(v->pageStep(), client.height());
  canvas.ExpectPicture(canvas.Grab(), QPoint(0, 0));
  h->setValue(h->maximum());
  v->setValue(v->maximum());
  const QImage scrolled = canvas.Grab();
  canvas.ExpectPicture(scrolled, QPoint(-h->maximum(), -v->maximum()));
  QCOMPARE(At(scrolled, client.width() - 1, client.height() - 1),
           Shown(canvas.doc.m_pixels.back()));
  QCOMPARE(canvas.started->count(), 1);
}

void CPlivetViewTest::repaintsAfterAPassDoNotIterate() {
  Canvas canvas(QSize(700, 500));
  QVERIFY(canvas.RenderAndWait());
  const PixelBuffer picture = canvas.doc.m_pixels;
  for (int i = 0; i < 3; ++i) {
    canvas.view->hide();
    canvas.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas.view.get()));
    canvas.view->verticalScrollBar()->setValue(i * 40);
    canvas.view->viewport()->repaint();
    canvas.ExpectPicture(canvas.Grab(), QPoint(0, -i * 40));
  }
  QTest::qWait(50);
  QCOMPARE(canvas.started->count(), 1);
  QVERIFY(canvas.doc.m_pixels == picture);
  // Render again right after a pass, before its screen was shown: a pass.
  canvas.doc.m_a = 0.4;
  QVERIFY(canvas.RenderAndWait());
  QCOMPARE(canvas.started->count(), 2);
  QVERIFY(canvas.doc.m_pixels != picture);
  QVERIFY(canvas.RenderAndWait());
  QCOMPARE(canvas.started->count(), 3);
}

void CPlivetViewTest::bufferEqualsTheEnginePass_data() {
  QTest::addColumn<QString>("formula");
  QTest::addColumn<QString>("plotMode");
  QTest::addColumn<int>("iterations");
  QTest::addColumn<int>("ran");
  QTest::newRow("overwrite simple") << "Hopalong Formula 1"
                                    << "Overwrite (Simple)" << 300000 << 300000;
  QTest::newRow("overwrite gradient") << "Hopalong Formula 1"
                                      << "Overwrite (Gradient)" << 300000 << 300000;
  QTest::newRow("blend simple, several progress calls") << "Hopalong Formula 1"
                                                        << "Blend (Simple)" << 1000003 << 1000003;
  QTest::newRow("blend gradient") << "Hopalong Formula 1"
                                  << "Blend (Gradient)" << 300000 << 300000;
  QTest::newRow("another formula") << "Three Ply"
                                   << "Overwrite (Gradient)" << 300000 << 300000;
  QTest::newRow("unknown formula keeps the view's previous one")
      << "Hopalong"
      << "Overwrite (Simple)" << 300000 << 300000;
  QTest::newRow("unknown plot mode stays black") << "Hopalong Formula 1"
                                                 << "Overwrite" << 300000 << 0;
}

void CPlivetViewTest::bufferEqualsTheEnginePass() {
  QFETCH(QString, formula);
  QFETCH(QString, plotMode);
  QFETCH(int, iterations);
  QFETCH(int, ran);
  Canvas canvas(QSize(900, 650));
  // A pass with "Quadrup 2" first, which leaves the view's formula at 5.
  canvas.doc.m_formula = "Quadrup 2";
  canvas.doc.m_iterations = 1000;
  QVERIFY(canvas.RenderAndWait());
  QCOMPARE(canvas.view->FormulaId(), 5);
  canvas.doc.m_formula = formula.toStdString();
  canvas.doc.m_plotMode = plotMode.toStdString();
  canvas.doc.m_iterations = iterations;
  canvas.doc.m_color1 = 0x00C08040;
  QVERIFY(canvas.RenderAndWait());
  QCOMPARE(canvas.finished->last().at(0).toLongLong(), qint64(ran));
  QCOMPARE(canvas.finished->last().at(2).toBool(), false);

  const ParameterSet p = canvas.doc.GetParameterSet();
  PixelBuffer expected(static_cast<std::size_t>(p.m_width) * p.m_height, 0x123456);
  const RenderOutcome reference = RenderAttractor(p, 5, expected);
  QCOMPARE(canvas.doc.m_pixels.size(), expected.size());
  QVERIFY(canvas.doc.m_pixels == expected);
  QCOMPARE(canvas.view->FormulaId(), reference.formula);
}

void CPlivetViewTest::paintsDuringAPassShowTheScreenImage() {
  Canvas canvas(QSize(1000, 700));
  QVERIFY(canvas.StartLongPass());
  QVERIFY(canvas.view->Controller().IsRendering());
  const QImage shown = canvas.Grab();
  // The pass's white rectangle at (0, 0) shows in the margins left and above
  // the picture; the rest of the margin is background.
  QCOMPARE(At(shown, 50, 300), qRgb(255, 255, 255));
  QCOMPARE(At(shown, 400, 25), qRgb(255, 255, 255));
  QCOMPARE(At(shown, 850, 25), kBackground.rgb());
  QCOMPARE(At(shown, 950, 300), kBackground.rgb());
  QCOMPARE(At(shown, 500, 680), kBackground.rgb());
  QCOMPARE(At(shown, 101, 51), qRgb(0, 0, 0));
  QTest::keyClick(canvas.view.get(), Qt::Key_Escape);
  QVERIFY(!canvas.view->Controller().IsRendering());
  // The next ordinary repaint draws background and buffer only.
  canvas.view->viewport()->repaint();
  QCOMPARE(At(canvas.Grab(), 50, 300), kBackground.rgb());
}

void CPlivetViewTest::escapeStopsAPassAndKeepsWhatItDrew() {
  Canvas canvas(QSize(900, 650));
  QVERIFY(canvas.StartLongPass());
  QTest::keyClick(canvas.view.get(), Qt::Key_Escape);
  QCOMPARE(canvas.finished->count(), 1);
  const qint64 ran = canvas.finished->last().at(0).toLongLong();
  QVERIFY(canvas.finished->last().at(2).toBool());
  QVERIFY(ran > 0 && ran < kLongPass);
  QVERIFY(!canvas.view->Controller().IsRendering());
  QCOMPARE(canvas.view->Rendered(), 1);
  QVERIFY(!AllBlack(canvas.doc.m_pixels));

  // The kept picture is exactly the pass's first `ran` iterations.
  const ParameterSet p = canvas.doc.GetParameterSet();
  PixelBuffer expected(static_cast<std::size_t>(p.m_width) * p.m_height);
  const RenderOutcome outcome = RenderAttractor(
      p, kFirstFormula, expected, [ran](std::int64_t done, std::int64_t) { return done < ran; });
  QCOMPARE(outcome.iterations, ran);
  QVERIFY(canvas.doc.m_pixels == expected);

  // What the screen shows is what the buffer holds.
  canvas.ExpectPicture(canvas.Grab(), QPoint(50, 25));
  canvas.view->viewport()->repaint();
  canvas.ExpectPicture(canvas.Grab(), QPoint(50, 25));
  QCOMPARE(canvas.started->count(), 1);
}

void CPlivetViewTest::renderDuringAPassRestartsIt() {
  Canvas canvas(QSize(900, 650));
  QVERIFY(canvas.StartLongPass());
  canvas.doc.m_iterations = 200000;
  QVERIFY(canvas.RenderAndWait());
  QVERIFY(canvas.finished->count() == 1 || canvas.finished->wait(20000));
  QTRY_COMPARE(canvas.finished->count(), 2);
  QCOMPARE(canvas.started->count(), 2);
  QVERIFY(canvas.finished->at(0).at(2).toBool());   // the first was stopped
  QVERIFY(!canvas.finished->at(1).at(2).toBool());  // the second completed
  QCOMPARE(canvas.finished->at(1).at(0).toLongLong(), qint64(200000));
  PixelBuffer expected(canvas.doc.m_pixels.size());
  RenderAttractor(canvas.doc.GetParameterSet(), kFirstFormula, expected);
  QVERIFY(canvas.doc.m_pixels == expected);
}

void CPlivetViewTest::stopThenNewImageSizeShowsBlackOfTheNewSize() {
  Canvas canvas(QSize(900, 650));
  QVERIFY(canvas.StartLongPass());
  canvas.view->Controller().StopRender();
  QVERIFY(!canvas.view->Controller().IsRendering());
  QCOMPARE(canvas.finished->count(), 1);
  QCOMPARE(canvas.doc.m_pixels.size(), std::size_t(800 * 600));
  // As the settings command does it: a new size, a fresh buffer.
  canvas.doc.ReplacePixelBuffer(300 * 200);
  canvas.doc.m_width = 300;
  canvas.doc.m_height = 200;
  canvas.view->OnInitialUpdate();
  const QImage shown = canvas.Grab();
  canvas.ExpectPicture(shown, QPoint(300, 225));
  QCOMPARE(At(shown, 299, 300), kBackground.rgb());
  QCOMPARE(At(shown, 600, 300), kBackground.rgb());
  QCOMPARE(At(shown, 450, 224), kBackground.rgb());
  QCOMPARE(At(shown, 450, 425), kBackground.rgb());
  QCOMPARE(canvas.view->horizontalScrollBar()->maximum(), 0);
  // A later pass renders at the new size.
  canvas.doc.m_iterations = 100000;
  QVERIFY(canvas.RenderAndWait());
  QCOMPARE(canvas.doc.m_pixels.size(), std::size_t(300 * 200));
  QVERIFY(!AllBlack(canvas.doc.m_pixels));
}

void CPlivetViewTest::destroyingTheViewDuringAPassEndsIt() {
  Canvas canvas(QSize(900, 650));
  const PixelBuffer before = canvas.doc.m_pixels;
  QVERIFY(canvas.StartLongPass());
  canvas.finished.reset();
  canvas.progress.reset();
  canvas.started.reset();
  canvas.view.reset();  // joins the worker; a hang here is the fault
  // The document keeps the buffer it had; nothing wrote into it.
  QVERIFY(canvas.doc.m_pixels == before);
  QTest::qWait(50);  // a late notification from the worker must not arrive
}

void CPlivetViewTest::anotherWindowActivatedDuringADragCancelsIt() {
  Canvas canvas(QSize(900, 650));
  canvas.view->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(canvas.view.get()));
  QWidget* viewport = canvas.view->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(viewport, QPoint(200, 160));
  QCOMPARE(canvas.view->Selecting(), 1);
  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other));
  QTRY_COMPARE(canvas.view->Selecting(), 0);
  // The release that the view may still get later proposes nothing.
  bool asked = false;
  canvas.view->SetConfirmation([&](int, double, double, double, double) { return asked = true; });
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(200, 160));
  QVERIFY(!asked);
}

// The scroll sizes change at the initial update (to the client) and at
// Render (to the larger of the client and the picture) only: a resize, a new
// picture size taken without a render, or a zoom keeps them, and the bars
// cover what they cover beyond the client of the moment.
void CPlivetViewTest::scrollBarsFollowThePicture() {
  Canvas canvas(QSize(1000, 700));
  QScrollBar* h = canvas.view->horizontalScrollBar();
  QScrollBar* v = canvas.view->verticalScrollBar();
  const auto expectBars = [&](QSize sizes, const char* when) {
    QCoreApplication::processEvents();
    const QSize client = canvas.Client();
    QVERIFY2(h->maximum() == std::max(0, sizes.width() - client.width()), when);
    QVERIFY2(v->maximum() == std::max(0, sizes.height() - client.height()), when);
    QVERIFY2(h->isVisible() == (sizes.width() > client.width()), when);
    QVERIFY2(v->isVisible() == (sizes.height() > client.height()), when);
  };
  const QSize first = canvas.Client();
  expectBars(first, "a new document");
  QVERIFY(canvas.RenderAndWait());
  canvas.view->viewport()->repaint();
  expectBars(first.expandedTo(QSize(800, 600)), "after a render");
  // A smaller client: the sizes of the render stay.
  canvas.view->resize(900, 650);
  expectBars(first.expandedTo(QSize(800, 600)), "a smaller client");
  canvas.view->resize(700, 500);
  expectBars(first.expandedTo(QSize(800, 600)), "a client smaller than the picture");
  canvas.view->resize(1000, 700);
  expectBars(first.expandedTo(QSize(800, 600)), "a client larger again");

  // Open: a larger picture has no bars until it is rendered.
  canvas.doc.ReplacePixelBuffer(2000 * 1500);
  canvas.doc.m_width = 2000;
  canvas.doc.m_height = 1500;
  canvas.view->OnInitialUpdate();
  expectBars(canvas.Client(), "a larger picture opened");

  // A new size taken without a render keeps the sizes; Render takes it.
  const QSize opened = canvas.Client();
  ParameterSet p = canvas.doc.GetParameterSet();
  p.m_width = 1200;
  p.m_height = 900;
  QVERIFY(canvas.view->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture));
  expectBars(opened, "a larger size, not rendered");
  QVERIFY(canvas.RenderAndWait());
  canvas.view->viewport()->repaint();
  expectBars(canvas.Client().expandedTo(QSize(1200, 900)), "rendered at the larger size");
  h->setValue(h->maximum());
  v->setValue(v->maximum());
  canvas.ExpectPicture(canvas.Grab(), QPoint(-h->maximum(), -v->maximum()));
  p.m_width = 300;
  p.m_height = 200;
  QVERIFY(canvas.view->Controller().ApplyParameters(p, CPlivetController::Apply::KeepPicture));
  expectBars(canvas.Client().expandedTo(QSize(1200, 900)), "a smaller size, not rendered");
}

QTEST_MAIN(CPlivetViewTest)
#include "cplivetview_test.moc"
