// The three confirmation dialogs on their own: the edge texts, the prompt
// and caption of each, which answers count as "Yes", and a layout in which
// every text fits.
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>

#include "view/cconfirmdlg.h"
#include "view/crecenterdlg.h"
#include "view/czoomindlg.h"
#include "view/czoomoutdlg.h"

namespace {

std::unique_ptr<CConfirmDlg> MakeDialog(int kind) {
  switch (kind) {
    case 0: return std::make_unique<CZoomInDlg>();
    case 1: return std::make_unique<CZoomOutDlg>();
    default: return std::make_unique<CRecenterDlg>();
  }
}

// printf's own "%.5f" in the C locale, as the reference for the labels.
QString PrintfFixed5(const char* label, double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s%.5f", label, value);
  return QString::fromLatin1(buffer);
}

}  // namespace

class ZoomDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The user's locale must not change the texts: a German default would
    // give commas to anything that formats through QLocale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "C");
  }

  void formatEdge_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");  // empty: whatever printf gives
    QTest::newRow("tiny negative keeps its sign") << -0.0000001 << "Bottom--->-0.00000";
    QTest::newRow("negative zero") << -0.0 << "Bottom--->-0.00000";
    QTest::newRow("zero") << 0.0 << "Bottom--->0.00000";
    QTest::newRow("default edge") << -5.0 << "Bottom--->-5.00000";
    QTest::newRow("five digits, rounded") << 1234.567891 << "Bottom--->1234.56789";
    QTest::newRow("no exponent for small values") << 2.5e-6 << "Bottom--->0.00000";
    QTest::newRow("no exponent for large values") << 1.0e21 << "Bottom--->1000000000000000000000.00000";
    QTest::newRow("halfway as stored: 0.000005") << 0.000005 << "";
    QTest::newRow("halfway as stored: 1.000005") << 1.000005 << "";
    QTest::newRow("halfway as stored: -999.999995") << -999.999995 << "";
    QTest::newRow("small negative of a zoom") << (1 - 300.0 / 599) * 10 - 5 << "Bottom--->-0.00835";
    QTest::newRow("largest double") << 1.7976931348623157e308 << "";
  }
  void formatEdge() {
    QFETCH(double, value);
    QFETCH(QString, expected);
    const QString text = CConfirmDlg::FormatEdge("Bottom--->", value);
    QCOMPARE(text, PrintfFixed5("Bottom--->", value));
    if (!expected.isEmpty()) QCOMPARE(text, expected);
  }

  void texts_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("zoom in") << 0 << "Zoom In?" << "Do you want to Zoom IN with these coordinates?";
    QTest::newRow("zoom out") << 1 << "Zoom Out?" << "Do you want to Zoom OUT to these coordinates?";
    QTest::newRow("recenter") << 2 << "Recenter?" << "Do you want to Recenter with these coordinates?";
  }
  // Each dialog shows its caption, its prompt and the four members as they
  // are when it opens, in the order top, left, bottom, right; "Yes" is the
  // default button and has the focus.
  void texts() {
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QString, prompt);
    auto dlg = MakeDialog(kind);
    QCOMPARE(dlg->windowTitle(), caption);
    QCOMPARE(dlg->PromptLabel()->text(), prompt);
    QCOMPARE(dlg->EdgeLabel(0)->text(), QStringLiteral("Static"));
    dlg->m_newTop = 12.5;
    dlg->m_newLeft = -0.0000001;
    dlg->m_newBottom = -7.25;
    dlg->m_newRight = 999.123456;
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QCOMPARE(dlg->EdgeLabel(0)->text(), QStringLiteral("Top--->12.50000"));
    QCOMPARE(dlg->EdgeLabel(1)->text(), QStringLiteral("Left--->-0.00000"));
    QCOMPARE(dlg->EdgeLabel(2)->text(), QStringLiteral("Bottom--->-7.25000"));
    QCOMPARE(dlg->EdgeLabel(3)->text(), QStringLiteral("Right--->999.12346"));
    QVERIFY(dlg->YesButton()->isDefault());
    QCOMPARE(QApplication::focusWidget(), dlg->YesButton());
    QCOMPARE(dlg->YesButton()->text(), QStringLiteral("Yes"));
    QCOMPARE(dlg->NoButton()->text(), QStringLiteral("No"));
    QVERIFY(!(dlg->windowFlags() & Qt::WindowContextHelpButtonHint));
  }

  void answers_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("accepted");
    const char* kinds[3] = {"zoom in", "zoom out", "recenter"};
    for (int kind = 0; kind < 3; ++kind) {
      QTest::addRow("%s: Yes", kinds[kind]) << kind << "yes" << true;
      QTest::addRow("%s: Enter", kinds[kind]) << kind << "enter" << true;
      QTest::addRow("%s: No", kinds[kind]) << kind << "no" << false;
      QTest::addRow("%s: Esc", kinds[kind]) << kind << "esc" << false;
      QTest::addRow("%s: close button", kinds[kind]) << kind << "close" << false;
    }
  }
  // Only "Yes" (clicked, or Enter on the default button) accepts; the modal
  // run is answered from the event loop as a user would.
  void answers() {
    QFETCH(int, kind);
    QFETCH(QString, answer);
    QFETCH(bool, accepted);
    auto dlg = MakeDialog(kind);
    CConfirmDlg* d = dlg.get();
    bool answered = false;
    QTimer::singleShot(0, d, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      QCOMPARE(modal, static_cast<QWidget*>(d));
      answered = true;
      // Keys go where the dialog's focus is: "Yes", as it opens.
      QWidget* focus = d->focusWidget();
      QCOMPARE(focus, static_cast<QWidget*>(d->YesButton()));
      if (answer == QLatin1String("yes")) QTest::mouseClick(d->YesButton(), Qt::LeftButton);
      if (answer == QLatin1String("no")) QTest::mouseClick(d->NoButton(), Qt::LeftButton);
      if (answer == QLatin1String("enter")) QTest::keyClick(focus, Qt::Key_Return);
      if (answer == QLatin1String("esc")) QTest::keyClick(focus, Qt::Key_Escape);
      if (answer == QLatin1String("close")) d->close();
    });
    // A dialog left open would hang the run; close it as a safety net.
    QTimer::singleShot(5000, d, [d] { d->done(-1); });
    const int result = d->DoModal();
    QVERIFY(answered);
    QCOMPARE(result == QDialog::Accepted, accepted);
    QVERIFY(result != -1);
  }

  // Laid out after the dialog templates: everything inside the dialog, the
  // edges one below the other, the prompt on at most its two lines, no edge
  // text wider than its label even at the widest values the settings allow,
  // the buttons below the group box.
  void layout_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("zoom in") << 0;
    QTest::newRow("zoom out") << 1;
    QTest::newRow("recenter") << 2;
  }
  void layout() {
    QFETCH(int, kind);
    auto dlg = MakeDialog(kind);
    dlg->m_newTop = -1000.0;
    dlg->m_newLeft = -1000.0;
    dlg->m_newBottom = -1000.0;
    dlg->m_newRight = -1000.0;
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    const QRect inside = dlg->rect();
    QCOMPARE(dlg->minimumSize(), dlg->maximumSize());  // a fixed size
    for (int i = 0; i < 4; ++i) {
      QLabel* edge = dlg->EdgeLabel(i);
      QVERIFY(inside.contains(edge->geometry()));
      QVERIFY2(edge->fontMetrics().horizontalAdvance(edge->text()) <= edge->width(),
               qPrintable(edge->text()));
      if (i > 0) QVERIFY(dlg->EdgeLabel(i - 1)->geometry().bottom() < edge->geometry().top());
    }
    QLabel* prompt = dlg->PromptLabel();
    QVERIFY(inside.contains(prompt->geometry()));
    const QRect needed = prompt->fontMetrics().boundingRect(
        QRect(0, 0, prompt->width(), 10000), Qt::TextWordWrap | Qt::AlignHCenter, prompt->text());
    QVERIFY(needed.height() <= prompt->height());
    QVERIFY(dlg->EdgeLabel(3)->geometry().bottom() < prompt->geometry().top());
    QVERIFY(prompt->geometry().bottom() < dlg->YesButton()->geometry().top());
    QVERIFY(dlg->YesButton()->geometry().bottom() < dlg->NoButton()->geometry().top());
    QVERIFY(inside.contains(dlg->NoButton()->geometry()));
    QVERIFY(dlg->YesButton()->fontMetrics().horizontalAdvance(QStringLiteral("Yes")) <
            dlg->YesButton()->width());
  }
};

QTEST_MAIN(ZoomDialogsTest)
#include "zoomdialogs_test.moc"
