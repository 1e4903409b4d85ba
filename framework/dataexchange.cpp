/*
 * Moves values between a dialog's controls and its variables, one field at a time. A DataExchange
 * lives for one pass and carries the direction, the control prepared last and the failure state
 * from call to call. Showing the dialog runs the load pass and accept the save pass, both through
 * UpdateData and the DoDataExchange override. A range check has to come directly after the read of
 * its field, because the focus on failure and the clamped mark both belong to the field read last.
 */
#include "framework/dataexchange.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <locale.h>
#include <system_error>

#include "engine/numbertext.h"

namespace {

ValidationMessageHook& MessageHook() {
  static ValidationMessageHook hook;
  return hook;
}

void ShowValidationMessage(QWidget* dialog, const QString& message) {
  if (const ValidationMessageHook& hook = MessageHook()) {
    hook(dialog, message);
    return;
  }
  QMessageBox::warning(dialog, QGuiApplication::applicationDisplayName(), message);
}

std::string_view TrimSpaces(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Takes a leading '+', as long as a digit or a letter follows it rather than
// another sign.
std::string_view DropPlus(std::string_view text, bool& ok) {
  ok = true;
  // std::from_chars takes a minus but no plus, so "+5" has to become "5". Without the look at what
  // follows, "+-5" would be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') ok = false;
  }
  return text;
}

// strtod in the C locale, whatever LC_NUMERIC says.
double StrtodC(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(text.c_str(), nullptr, cLocale);
}

QString FormatBound(double value) { return QString::fromStdString(FormatDouble(value)); }

}  // namespace

std::string FormatDouble(double value) { return listing::ShortestDouble(value); }

std::optional<double> ParseDouble(std::string_view text) {
  bool ok = false;
  text = DropPlus(TrimSpaces(text), ok);
  if (!ok || text.empty()) return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  const std::from_chars_result result =
      std::from_chars(text.data(), end, value, std::chars_format::general);
  // Parsing stops at the first character that does not fit, so "1,5" ends at the comma and is
  // refused. This test comes before the range test so that "1e999x" is refused too, rather than
  // read as infinity.
  if (result.ptr != end) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) {
    // The text is a well-formed number beyond what a double holds: take the
    // infinity or the zero (with its sign) that the C library gives.
    return StrtodC(std::string(text));
  }
  if (result.ec != std::errc{}) return std::nullopt;
  return value;
}

namespace {
// ParseInt, telling whether the value was clamped to an end of int.
std::optional<int> ParseIntNoting(std::string_view text, bool& clamped) {
  clamped = false;
  bool ok = false;
  text = DropPlus(TrimSpaces(text), ok);
  if (!ok || text.empty()) return std::nullopt;
  int value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, value, 10);
  if (result.ptr != end) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) {
    clamped = true;
    // No plus is left at this point, so the first character alone tells the end: "3000000000"
    // gives INT_MAX, "-3000000000" INT_MIN.
    return text.front() == '-' ? INT_MIN : INT_MAX;
  }
  if (result.ec != std::errc{}) return std::nullopt;
  return value;
}
}  // namespace

std::optional<int> ParseInt(std::string_view text) {
  bool clamped = false;
  return ParseIntNoting(text, clamped);
}

ValidationMessageHook SetValidationMessageHook(ValidationMessageHook hook) {
  // The moved-from hook is left in an unspecified state, so the assignment that follows must
  // happen even when the new hook is empty.
  ValidationMessageHook previous = std::move(MessageHook());
  MessageHook() = std::move(hook);
  return previous;
}

DataExchange::DataExchange(QWidget* dialog, bool saveAndValidate)
    : m_dialog(dialog), m_saveAndValidate(saveAndValidate) {}

void DataExchange::PrepareCtrl(QWidget* control) {
  m_lastControl = control;
  m_lastIsEdit = false;
}

void DataExchange::PrepareEditCtrl(QLineEdit* edit) {
  m_lastControl = edit;
  m_lastIsEdit = true;
}

void DataExchange::Fail(const QString& message) {
  m_failed = true;
  ShowValidationMessage(m_dialog,
                        m_note.isEmpty() ? message : message + QStringLiteral("\n\n") + m_note);
  // A failure raised before a control was prepared still shows its message and stops the pass;
  // there is just nothing to focus.
  if (m_lastControl == nullptr) return;
  m_lastControl->setFocus(Qt::OtherFocusReason);
  // The cast holds because m_lastIsEdit is true only after PrepareEditCtrl, which takes a
  // QLineEdit.
  if (m_lastIsEdit) static_cast<QLineEdit*>(m_lastControl)->selectAll();
}

void DDX_Text(DataExchange& dx, QLineEdit* edit, double& value) {
  if (dx.Failed()) return;
  dx.PrepareEditCtrl(edit);
  if (!dx.SaveAndValidate()) {
    edit->setText(QString::fromStdString(FormatDouble(value)));
    edit->setCursorPosition(0);  // shown from its first character, sign and all
    return;
  }
  const std::optional<double> read = ParseDouble(edit->text().toStdString());
  if (!read) {
    dx.Fail(QStringLiteral("Please enter a number."));
    return;
  }
  value = *read;
}

void DDX_Text(DataExchange& dx, QLineEdit* edit, int& value) {
  if (dx.Failed()) return;
  dx.PrepareEditCtrl(edit);
  if (!dx.SaveAndValidate()) {
    edit->setText(QString::number(value));
    edit->setCursorPosition(0);
    return;
  }
  bool clamped = false;
  const std::optional<int> read = ParseIntNoting(edit->text().toStdString(), clamped);
  if (!read) {
    dx.Fail(QStringLiteral("Please enter an integer."));
    return;
  }
  value = *read;
  // A clamped value is one the range check must refuse even when its range
  // reaches the end of int.
  dx.SetClamped(clamped);
}

void DDX_CBString(DataExchange& dx, QComboBox* combo, std::string& value) {
  if (dx.Failed()) return;
  dx.PrepareCtrl(combo);
  if (dx.SaveAndValidate()) {
    if (combo->isEditable()) {
      value = combo->currentText().toStdString();
    } else {
      const int index = combo->currentIndex();
      value = index < 0 ? std::string() : combo->itemText(index).toStdString();
    }
    return;
  }
  int found = -1;
  const QString name = QString::fromStdString(value);
  // Every text starts with the empty one, so without this test an empty value would select the
  // first item.
  if (!name.isEmpty()) {
    for (int i = 0; i < combo->count(); ++i) {
      if (combo->itemText(i).startsWith(name, Qt::CaseInsensitive)) {
        found = i;
        break;
      }
    }
  }
  combo->setCurrentIndex(found);
  // Has to follow setCurrentIndex, which rewrites the edit's text. A value that matches no item
  // thus stays visible and is read back unchanged by a save.
  if (found < 0 && combo->isEditable()) combo->setEditText(name);
}

void DDV_MinMaxDouble(DataExchange& dx, double value, double minValue, double maxValue) {
  if (dx.Failed() || !dx.SaveAndValidate()) return;
  const bool clamped = dx.Clamped();
  dx.SetClamped(false);
  // Written as "inside the range" so that a NaN, for which both comparisons are false, falls
  // through to the refusal.
  if (!clamped && value >= minValue && value <= maxValue) return;
  dx.Fail(QStringLiteral("Please enter a number between %1 and %2.")
              .arg(FormatBound(minValue), FormatBound(maxValue)));
}

void DDV_MinMaxInt(DataExchange& dx, int value, int minValue, int maxValue) {
  if (dx.Failed() || !dx.SaveAndValidate()) return;
  const bool clamped = dx.Clamped();
  // The mark is used up here, so that it cannot refuse a later field. With bounds 0 and INT_MAX, a
  // typed 3000000000 arrives as INT_MAX and would pass the comparison; the copy taken above still
  // refuses it.
  dx.SetClamped(false);
  if (!clamped && value >= minValue && value <= maxValue) return;
  dx.Fail(QStringLiteral("Please enter an integer between %1 and %2.").arg(minValue).arg(maxValue));
}

void DDV_MaxChars(DataExchange& dx, const std::string& value, int maxChars) {
  if (dx.Failed()) return;
  if (!dx.SaveAndValidate()) return;
  // Counts UTF-16 units, not the bytes of the std::string: "é" is two bytes in UTF-8 but counts as
  // one, while a character beyond U+FFFF counts as two.
  if (QString::fromStdString(value).size() <= maxChars) return;
  dx.Fail(QStringLiteral("Please enter no more than %1 characters.").arg(maxChars));
}

ExchangeDialog::ExchangeDialog(QWidget* parent) : QDialog(parent) {}

// Nothing is rolled back on failure. Fields before the refused one are already stored, and so is a
// number that was read but then failed its range check, so after false the variables may hold a
// mix of old and new values.
bool ExchangeDialog::UpdateData(bool saveAndValidate) {
  DataExchange dx(this, saveAndValidate);
  DoDataExchange(dx);
  return !dx.Failed();
}

QWidget* ExchangeDialog::GetDlgItem(int id) const {
  const auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

// The map does not own the control, and nothing removes an entry when a control is deleted;
// registering an id again replaces its pointer.
void ExchangeDialog::RegisterControl(int id, QWidget* control) { m_controls[id] = control; }

void ExchangeDialog::DoDataExchange(DataExchange&) {}

// An override that does not call this one has to run UpdateData(false) itself, or the controls
// open without the dialog's values.
bool ExchangeDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void ExchangeDialog::accept() {
  if (!UpdateData(true)) return;
  QDialog::accept();
}

void ExchangeDialog::setVisible(bool visible) {
  // True at each change from hidden to shown, so a dialog that is shown again reloads its
  // controls, while a repeated show of a visible one keeps what was typed.
  if (visible && !isVisible()) {
    if (OnInitDialog()) {
      // The first widget of the tab chain that takes the focus.
      for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
        // The dialog is still hidden here, so isVisible would be false for each child; isVisibleTo
        // asks whether the widget will show along with the dialog. The window test passes over
        // widgets that belong to a separate window.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this) &&
            w->window() == this) {
          w->setFocus(Qt::OtherFocusReason);
          break;
        }
      }
    }
  }
  // Comes last so that the controls are filled and the focus is set before the dialog appears;
  // hiding goes straight here.
  QDialog::setVisible(visible);
}
