// Density pictures in the window: the pass builds up on screen, the Tone
// panel's gamma and brightness re-tone the picture from its counts without a
// new pass, during a pass or after it.
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <memory>

#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "formats/hopfile.h"
#include "view/cplivetcontroller.h"
#include "tests/support/renderdensity.h"
#include "view/cplivetview.h"
#include "view/ctonepanel.h"

namespace {

// A density picture of a few hundred thousand hits over several orbits.
ParameterSet DensityPicture() {
  ParameterSet p;
  p.m_plotMode = std::string(kPlotDensityGradient);
  p.m_formula = "Hopalong Formula 2";
  p.m_a = -0.5;
  p.m_b = 2.5;
  p.m_c = -0.9;
  p.m_left = -5.0;
  p.m_right = 5.0;
  p.m_bottom = -5.0;
  p.m_top = 5.0;
  p.m_width = 120;
  p.m_height = 90;
  p.m_iterations = 60000;
  p.m_orbits = 6;
  p.m_spread = 0.2;
  p.m_oversample = 2;
  return p;
}

PixelBuffer EnginePicture(const ParameterSet& p) {
  PixelBuffer pixels(static_cast<std::size_t>(p.m_width) * p.m_height, 0);
  RenderDensity(p, kFirstFormula, pixels);
  return pixels;
}

std::size_t Lit(const PixelBuffer& pixels) {
  return static_cast<std::size_t>(
      std::count_if(pixels.begin(), pixels.end(), [](Colorref c) { return c != 0; }));
}

// The values the panel sent with its last signal.
ParameterSet Values(const QSignalSpy& spy) { return spy.last().at(0).value<ParameterSet>(); }

struct Canvas {
  CPlivetDoc doc;
  std::unique_ptr<CPlivetView> view;
  std::unique_ptr<QSignalSpy> started;
  std::unique_ptr<QSignalSpy> finished;
  std::unique_ptr<QSignalSpy> progress;
  std::unique_ptr<QSignalSpy> changed;

  Canvas() {
    doc.SetParameterSet(DensityPicture());
    doc.ReplacePixelBuffer(static_cast<std::size_t>(doc.m_width) * doc.m_height);
    view = std::make_unique<CPlivetView>(&doc);
    started = std::make_unique<QSignalSpy>(&view->Controller(), &CPlivetController::renderStarted);
    finished =
        std::make_unique<QSignalSpy>(&view->Controller(), &CPlivetController::renderFinished);
    progress =
        std::make_unique<QSignalSpy>(&view->Controller(), &CPlivetController::renderProgress);
    changed =
        std::make_unique<QSignalSpy>(&view->Controller(), &CPlivetController::parametersChanged);
    view->resize(300, 200);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    view->OnInitialUpdate();
  }

  // The Tone panel's gamma and brightness, the other fields the document's.
  void Tone(double gamma, double brightness, std::uint64_t gesture = 0) {
    ParameterSet values = doc.GetParameterSet();
    values.m_gamma = gamma;
    values.m_brightness = brightness;
    view->Controller().ApplyTone(values, gesture);
  }

  bool RenderAndWait() {
    const qsizetype before = finished->count();
    view->OnRender();
    return finished->count() > before || finished->wait(20000);
  }

  // The picture as the viewport shows it, as buffer entries.
  PixelBuffer Shown() const {
    const QImage shot = view->viewport()->grab().toImage();
    const int x0 = view->OffsetX();
    const int y0 = view->OffsetY();
    PixelBuffer out;
    for (int y = 0; y < doc.m_height; ++y) {
      for (int x = 0; x < doc.m_width; ++x) {
        const QRgb c = shot.pixel(x0 + x, y0 + y);
        out.push_back(static_cast<Colorref>(qRed(c)) | (static_cast<Colorref>(qGreen(c)) << 8) |
                      (static_cast<Colorref>(qBlue(c)) << 16));
      }
    }
    return out;
  }
};

}  // namespace

class ToneTest : public QObject {
  Q_OBJECT

 private slots:
  void densityPassGivesTheEnginePicture_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("oversample");
    QTest::newRow("gradient, oversample 2")
        << QString::fromLatin1(kPlotDensityGradient.data()) << 2;
    QTest::newRow("simple, oversample 1") << QString::fromLatin1(kPlotDensitySimple.data()) << 1;
  }
  void densityPassGivesTheEnginePicture() {
    QFETCH(QString, mode);
    QFETCH(int, oversample);
    Canvas canvas;
    canvas.doc.m_plotMode = mode.toStdString();
    canvas.doc.m_oversample = oversample;
    QVERIFY(canvas.RenderAndWait());
    QCOMPARE(canvas.started->first().first().toLongLong(), qint64(60000 * 6));
    const PixelBuffer expected = EnginePicture(canvas.doc.GetParameterSet());
    QVERIFY(Lit(expected) > 500);
    QVERIFY(canvas.doc.m_pixels == expected);
    QVERIFY(canvas.Shown() == expected);
    QVERIFY(canvas.view->Controller().HasDensityCounts());
  }

  void toneChangeRetonesWithoutANewPass() {
    Canvas canvas;
    QVERIFY(canvas.RenderAndWait());
    const PixelBuffer before = canvas.doc.m_pixels;
    canvas.Tone(0.7, 4.5);
    QCOMPARE(canvas.doc.m_gamma, 0.7);
    QCOMPARE(canvas.doc.m_brightness, 4.5);
    QCOMPARE(canvas.changed->count(), 1);
    QTest::qWait(50);  // a pass, if one were asked for, would start at the next paint
    QCOMPARE(canvas.started->count(), 1);
    QVERIFY(!canvas.view->Controller().IsRendering());
    const PixelBuffer expected = EnginePicture(canvas.doc.GetParameterSet());
    QVERIFY(canvas.doc.m_pixels != before);
    QVERIFY(canvas.doc.m_pixels == expected);
    QVERIFY(canvas.Shown() == expected);

    // The same tone again changes nothing and says nothing.
    canvas.Tone(0.7, 4.5);
    QCOMPARE(canvas.changed->count(), 1);
    // Back to the first tone: the first picture, bit for bit.
    canvas.Tone(kDefaultGamma, kDefaultBrightness);
    QVERIFY(canvas.doc.m_pixels == before);
  }

  void toneChangeDuringAPassKeepsItRunning() {
    Canvas canvas;
    canvas.doc.m_iterations = 200'000'000;  // far longer than the test
    canvas.doc.m_orbits = 2;
    canvas.view->OnRender();
    QVERIFY(canvas.progress->wait(20000));
    QVERIFY(canvas.progress->wait(20000));  // counts have been toned and shown
    QVERIFY(Lit(canvas.Shown()) > 100);     // the picture builds up on screen
    canvas.Tone(3.0, 0.5);
    QVERIFY(canvas.view->Controller().IsRendering());
    QCOMPARE(canvas.started->count(), 1);
    QCOMPARE(canvas.finished->count(), 0);
    canvas.view->Controller().StopRender();
    QCOMPARE(canvas.finished->count(), 1);
    QCOMPARE(canvas.doc.m_gamma, 3.0);
    // What the stopped pass counted is toned with the new values and can be
    // toned again.
    const PixelBuffer stopped = canvas.doc.m_pixels;
    QVERIFY(Lit(stopped) > 100);
    canvas.Tone(1.0, 2.0);
    QVERIFY(canvas.doc.m_pixels != stopped);
    canvas.Tone(3.0, 0.5);
    QVERIFY(canvas.doc.m_pixels == stopped);
  }

  void noCountsNoRetone() {
    Canvas canvas;
    // A classic pass has no counts to tone.
    canvas.doc.m_plotMode = std::string(kPlotOverwriteGradient);
    QVERIFY(canvas.RenderAndWait());
    const PixelBuffer classic = canvas.doc.m_pixels;
    QVERIFY(!canvas.view->Controller().HasDensityCounts());
    canvas.Tone(1.0, 5.0);
    QVERIFY(canvas.doc.m_pixels == classic);

    // After New, the counts of the last picture are gone with it.
    canvas.doc.m_plotMode = std::string(kPlotDensitySimple);
    QVERIFY(canvas.RenderAndWait());
    canvas.doc.ReplacePixelBuffer(canvas.doc.m_pixels.size());
    canvas.view->OnInitialUpdate();
    QVERIFY(!canvas.view->Controller().Retone());
    canvas.Tone(2.0, 2.0);
    QVERIFY(std::all_of(canvas.doc.m_pixels.begin(), canvas.doc.m_pixels.end(),
                        [](Colorref c) { return c == 0; }));
  }

  void toneChangesAreOneStepOfTheHistory() {
    Canvas canvas;
    std::string error;
    QVERIFY(canvas.doc.Load(HopBytes(DensityPicture()), error));  // a fresh history
    QVERIFY(canvas.RenderAndWait());
    QVERIFY(!canvas.doc.IsModified());
    QVERIFY(!canvas.view->Controller().CanGoBack());
    canvas.Tone(1.5, 2.0, 4);  // one gesture, such as a drag
    canvas.Tone(1.2, 3.0, 4);
    QVERIFY(canvas.doc.IsModified());
    QVERIFY(canvas.view->Controller().CanGoBack());
    canvas.view->Controller().OnBack();
    QCOMPARE(canvas.doc.m_gamma, kDefaultGamma);
    QCOMPARE(canvas.doc.m_brightness, kDefaultBrightness);
    QVERIFY(!canvas.doc.IsModified());
    QVERIFY(canvas.view->Controller().CanGoForward());
    canvas.view->Controller().OnForward();
    QCOMPARE(canvas.doc.m_gamma, 1.2);
    QCOMPARE(canvas.doc.m_brightness, 3.0);
    // Another gesture is a step of its own.
    canvas.Tone(2.0, 3.0, 5);
    canvas.view->Controller().OnBack();
    QCOMPARE(canvas.doc.m_gamma, 1.2);
    QVERIFY(canvas.finished->count() > 1 || canvas.finished->wait(20000));
  }

  // The view takes the panel's fields of the tone, as the field table groups
  // them, and none of its others: a panel that shows an older state cannot
  // undo a change made elsewhere.
  void onlyTheToneFieldsOfThePanelAreTaken() {
    Canvas canvas;
    std::string error;
    QVERIFY(canvas.doc.Load(HopBytes(DensityPicture()), error));  // a fresh history
    ParameterSet values;  // File New's, as a panel not yet told of the document
    values.m_exposure = "equalize";
    values.m_palette = "Magma";
    values.m_gamma = 1.5;
    canvas.view->Controller().ApplyTone(values);
    QCOMPARE(canvas.doc.m_exposure, std::string("equalize"));
    QCOMPARE(canvas.doc.m_palette, std::string("Magma"));
    QCOMPARE(canvas.doc.m_gamma, 1.5);
    QCOMPARE(canvas.doc.m_plotMode, DensityPicture().m_plotMode);
    QCOMPARE(canvas.doc.m_orbits, DensityPicture().m_orbits);
    QCOMPARE(canvas.view->Controller().BackLabel(), QStringLiteral("Tone"));
    QCOMPARE(canvas.changed->count(), 1);
  }

  void densityOptionsWaitForTheNextPass() {
    Canvas canvas;
    QVERIFY(canvas.RenderAndWait());
    const PixelBuffer before = canvas.doc.m_pixels;
    ParameterSet options = canvas.doc.GetParameterSet();
    options.m_oversample = 3;
    options.m_orbits = 11;
    options.m_spread = 0.5;
    canvas.view->Controller().ApplyDensityOptions(options);
    QCOMPARE(canvas.changed->count(), 1);
    QCOMPARE(canvas.doc.m_oversample, 3);
    QCOMPARE(canvas.doc.m_orbits, 11);
    QCOMPARE(canvas.doc.m_spread, 0.5);
    QTest::qWait(50);
    QCOMPARE(canvas.started->count(), 1);
    QVERIFY(canvas.doc.m_pixels == before);
    QVERIFY(canvas.RenderAndWait());
    QVERIFY(canvas.doc.m_pixels == EnginePicture(canvas.doc.GetParameterSet()));
  }

  void panelSignalsTheUsersChangesOnly() {
    CTonePanel panel;
    QSignalSpy tone(&panel, &CTonePanel::toneChanged);
    QSignalSpy options(&panel, &CTonePanel::densityOptionsChanged);
    ParameterSet p;
    p.m_plotMode = std::string(kPlotDensitySimple);  // a classic mode greys the panel out
    p.m_gamma = 2.2345678;
    p.m_brightness = 1.0 / 3.0;
    p.m_orbits = 64;
    p.m_spread = 0.0125;
    panel.ShowParameters(p);
    QCOMPARE(tone.count(), 0);
    QCOMPARE(options.count(), 0);
    auto* gamma = panel.findChild<QDoubleSpinBox*>(QStringLiteral("gamma"));
    auto* gammaSlider = panel.findChild<QSlider*>(QStringLiteral("gammaSlider"));
    auto* brightnessSlider = panel.findChild<QSlider*>(QStringLiteral("brightnessSlider"));
    auto* orbits = panel.findChild<QSpinBox*>(QStringLiteral("orbits"));
    QVERIFY(gamma && gammaSlider && brightnessSlider && orbits);
    QCOMPARE(gammaSlider->value(), CTonePanel::SliderOf(2.2345678, kGammaRange));

    // The brightness slider: the gamma goes along exactly as it was.
    brightnessSlider->setValue(CTonePanel::kSliderSteps);
    QCOMPARE(tone.count(), 1);
    QCOMPARE(Values(tone).m_gamma, 2.2345678);
    QCOMPARE(Values(tone).m_brightness, 100.0);

    // A typed gamma counts once it is entered.
    QLineEdit* gammaText = gamma->findChild<QLineEdit*>();
    QVERIFY(gammaText != nullptr);
    gammaText->selectAll();
    QTest::keyClicks(gammaText, QStringLiteral("0.5"));
    QCOMPARE(tone.count(), 1);
    QTest::keyClick(gammaText, Qt::Key_Return);
    QCOMPARE(tone.count(), 2);
    QCOMPARE(Values(tone).m_gamma, 0.5);
    QCOMPARE(gammaSlider->value(), CTonePanel::SliderOf(0.5, kGammaRange));

    const std::uint64_t typed = panel.Gesture();
    orbits->setValue(65);
    QCOMPARE(options.count(), 1);
    QCOMPARE(Values(options).m_orbits, 65);
    QCOMPARE(Values(options).m_spread, 0.0125);
    // Each change without a button held is a gesture, and so a step, alone.
    QVERIFY(panel.Gesture() != typed && typed != 0);
  }

  void slidersSpanTheRanges_data() {
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::newRow("gamma") << kGammaRange.minimum << kGammaRange.maximum;
    QTest::newRow("brightness") << kBrightnessRange.minimum << kBrightnessRange.maximum;
  }
  void slidersSpanTheRanges() {
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    const FieldRange range{minimum, maximum};
    QCOMPARE(CTonePanel::ValueOf(0, range), minimum);
    QCOMPARE(CTonePanel::ValueOf(CTonePanel::kSliderSteps, range), maximum);
    double last = 0.0;
    for (int position = 0; position <= CTonePanel::kSliderSteps; ++position) {
      const double value = CTonePanel::ValueOf(position, range);
      QVERIFY(value > last);
      QVERIFY(range.Contains(value));
      QCOMPARE(CTonePanel::SliderOf(value, range), position);
      last = value;
    }
  }
};

QTEST_MAIN(ToneTest)
#include "tone_test.moc"
