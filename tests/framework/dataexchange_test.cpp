// The dialog data exchange: how numbers are read and written, and what a
// refused field does with the real warning box.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <bit>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "framework/dataexchange.h"

namespace {

// One double and one int field with a check each, and an editable list.
class SmallDialog : public ExchangeDialog {
 public:
  // The dialog is the parent of the three widgets and deletes them, so the pointers stay valid as
  // long as it lives.
  SmallDialog() {
    number = new QLineEdit(this);
    count = new QLineEdit(this);
    name = new QComboBox(this);
    name->setEditable(true);
    name->addItems({"Alpha", "Beta"});
    number->move(0, 0);
    count->move(0, 30);
    name->move(0, 60);
    resize(200, 100);
  }
  // Each check follows the transfer of its own field, as it tests the member just filled. The
  // order number, count, name also decides which fields have been read when one is refused, and
  // the failure test below depends on it.
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, number, m_number);
    DDV_MinMaxDouble(dx, m_number, -1.5, 2.5);
    DDX_Text(dx, count, m_count);
    DDV_MinMaxInt(dx, m_count, 1, 9);
    DDX_CBString(dx, name, m_name);
    DDV_MaxChars(dx, m_name, 5);
  }
  QLineEdit* number;
  QLineEdit* count;
  QComboBox* name;
  double m_number = 0.5;
  int m_count = 3;
  std::string m_name = "Beta";
};

// Comparing bits instead of values tells -0.0 from 0.0.
std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

}  // namespace

class TestDataExchange : public QObject {
  Q_OBJECT

 private slots:
  void parseDouble_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "0.5" << true << 0.5;
    QTest::newRow("spaces around") << " \t-2.25  " << true << -2.25;
    QTest::newRow("plus sign") << "+7" << true << 7.0;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("trailing point") << "5." << true << 5.0;
    // The largest double is about 1.8e308. A number beyond it still counts as read, which leaves
    // its refusal to a range check.
    QTest::newRow("overflow reads as infinity")
        << "1e400" << true << std::numeric_limits<double>::infinity();
    QTest::newRow("negative overflow")
        << "-1e400" << true << -std::numeric_limits<double>::infinity();
    QTest::newRow("underflow reads as zero") << "1e-400" << true << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("only spaces") << "   " << false << 0.0;
    QTest::newRow("decimal comma") << "1,5" << false << 0.0;
    QTest::newRow("grouping") << "1,000" << false << 0.0;
    QTest::newRow("trailing junk") << "2.5kg" << false << 0.0;
    QTest::newRow("inner space") << "1 2" << false << 0.0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
    QTest::newRow("bare exponent") << "1e" << false << 0.0;
    QTest::newRow("two signs") << "+-1" << false << 0.0;
    QTest::newRow("double minus") << "--1" << false << 0.0;
    QTest::newRow("lone sign") << "-" << false << 0.0;
    QTest::newRow("words") << "five" << false << 0.0;
  }
  void parseDouble() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const std::optional<double> read = ParseDouble(text.toStdString());
    QCOMPARE(read.has_value(), ok);
    // The value column of a refused row is only a filler and is not compared.
    if (ok) QCOMPARE(Bits(*read), Bits(value));
  }

  void parseDoubleSpecials() {
    // A NaN equals nothing, itself included, so it cannot be a row of the table above.
    QVERIFY(std::isnan(ParseDouble("nan").value()));
    QCOMPARE(Bits(ParseDouble("-0").value()), Bits(-0.0));
    // The value underflows to zero but keeps its sign.
    QCOMPARE(Bits(ParseDouble("-1e-400").value()), Bits(-0.0));
  }

  void parseInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "100" << true << 100;
    QTest::newRow("spaces and plus") << "  +42 " << true << 42;
    QTest::newRow("negative") << "-3" << true << -3;
    QTest::newRow("leading zeros") << "007" << true << 7;
    // Saturation is a success: the result holds INT_MAX instead of being empty.
    QTest::newRow("beyond the top saturates") << "99999999999" << true << INT_MAX;
    QTest::newRow("beyond the bottom saturates") << "-99999999999" << true << INT_MIN;
    QTest::newRow("exponent") << "1e3" << false << 0;
    QTest::newRow("fraction") << "1.0" << false << 0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0;
    QTest::newRow("grouping") << "10,000" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("lone plus") << "+" << false << 0;
    QTest::newRow("spaced sign") << "- 1" << false << 0;
    QTest::newRow("trailing junk") << "12px" << false << 0;
  }
  void parseInt() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const std::optional<int> read = ParseInt(text.toStdString());
    QCOMPARE(read.has_value(), ok);
    if (ok) QCOMPARE(*read, value);
  }

  // Every double, however odd its bits, is shown so that it reads back the
  // same, with a point, whatever the C library's locale.
  void formatReadsBackToSameBits() {
    // The text is copied at once, since the pointer from setlocale may be overwritten by the next
    // call.
    const std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
    // Where the locale is missing, the call returns null and changes nothing, and the loop runs
    // under the locale already set.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // when installed
    // The fixed seed gives the same 20000 values in each run, so a failure can be repeated.
    std::mt19937_64 random(20261222);
    for (int i = 0; i < 20000; ++i) {
      // Random bits reach denormals and extreme exponents, which numbers drawn evenly from a range
      // would hardly hit.
      const double value = std::bit_cast<double>(random());
      // About one pattern in 2048 is a NaN. Their many payloads cannot all survive as text, so
      // they are left out.
      if (std::isnan(value)) continue;
      const std::string text = FormatDouble(value);
      const std::optional<double> read = ParseDouble(text);
      QVERIFY2(read && Bits(*read) == Bits(value), text.c_str());
      QVERIFY2(text.find(',') == std::string::npos, text.c_str());
    }
    std::setlocale(LC_NUMERIC, oldNumeric.c_str());
    QCOMPARE(FormatDouble(0.3), std::string("0.3"));
    QCOMPARE(FormatDouble(-0.0), std::string("-0"));
    QCOMPARE(FormatDouble(1e-300), std::string("1e-300"));
    QCOMPARE(FormatDouble(123456789.0), std::string("123456789"));
  }

  // The real warning box: its text, and the focus and selection after it.
  void failureShowsWarningThenFocusesField() {
    // An empty hook lets the failure open the real message box.
    SetValidationMessageHook({});
    SmallDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(dlg.number->text(), QStringLiteral("0.5"));
    QCOMPARE(dlg.count->text(), QStringLiteral("3"));
    QCOMPARE(dlg.name->currentText(), QStringLiteral("Beta"));
    dlg.number->setText("1.25");
    dlg.count->setText("12");
    dlg.name->setEditText("Gamma");
    dlg.number->setFocus();
    QString shown;
    // The timer has to be set before accept(), which does not return while the box is open. It
    // fires inside the box's own event loop, reads the text and closes the box.
    QTimer::singleShot(0, &dlg, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      shown = box->text();
      box->accept();
    });
    // If the timer above finds no box, this one rejects whatever dialog is modal after five
    // seconds. The test then fails on the empty text instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] {
      if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) w->reject();
    });
    watchdog.start(5000);
    dlg.accept();
    QCOMPARE(shown, QStringLiteral("Please enter an integer between 1 and 9."));
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.focusWidget(), dlg.count);
    // The whole text is selected, so the next key typed replaces the refused entry.
    QCOMPARE(dlg.count->selectedText(), QStringLiteral("12"));
    // Back in the dialog, typing goes to that field.
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(QApplication::focusWidget(), dlg.count);
    QCOMPARE(dlg.count->selectedText(), QStringLiteral("12"));
    // The fields up to the failing one were read; the one after it was not.
    QCOMPARE(dlg.m_number, 1.25);
    // 12 is out of range and yet stored, because the transfer comes before the check. The exchange
    // stops there, so the name keeps "Beta" although its box shows "Gamma".
    QCOMPARE(dlg.m_count, 12);
    QCOMPARE(dlg.m_name, std::string("Beta"));
  }

  void maxCharsRefusesLongerText() {
    QStringList messages;
    // With a hook in place no box opens, so accept() comes straight back after the refusal.
    SetValidationMessageHook([&](QWidget*, const QString& m) { messages << m; });
    SmallDialog dlg;
    dlg.show();
    // Six characters are one too many; the five of "Gamma" further down are exactly the limit.
    dlg.name->setEditText("Gamma!");
    dlg.accept();
    QCOMPARE(messages, QStringList{"Please enter no more than 5 characters."});
    QVERIFY(dlg.isVisible());
    dlg.name->setEditText("Gamma");
    dlg.accept();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_name, std::string("Gamma"));
    // The hook refers to the local message list and must be gone before that list is.
    SetValidationMessageHook({});
  }
};

QTEST_MAIN(TestDataExchange)
#include "dataexchange_test.moc"
