// Data exchange and validation for dialogs: members are shown in their
// controls when a dialog opens, and read back and checked when OK is
// pressed, one field after another in a fixed order.
//
// Numbers are always written and read in the C locale, whatever the desktop
// locale says: a point as the decimal separator, no grouping.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class QComboBox;
class QLineEdit;
class QWidget;

// The shortest text that reads back to exactly the same double ("0.3",
// "-0", "1e-300", "1000"): listing::ShortestDouble, the numbers of files.
std::string FormatDouble(double value);

// Reads a whole double: optional spaces, an optional sign, the digits of a
// decimal number with optional fraction and exponent (or "inf", "nan"),
// optional spaces, nothing else. Magnitudes beyond the double range read as
// an infinity, tiny ones as zero, so that a range check words the refusal.
std::optional<double> ParseDouble(std::string_view text);

// Reads a whole decimal integer: optional spaces, an optional sign, digits,
// optional spaces. Values beyond the 32-bit range saturate to its ends so
// that a range check words the refusal.
std::optional<int> ParseInt(std::string_view text);

// Shows a validation failure to the user. The default is a warning box over
// `dialog`; tests install their own.
using ValidationMessageHook = std::function<void(QWidget* dialog, const QString& message)>;
// Installs `hook` (an empty one restores the warning box) and returns the
// previous one.
ValidationMessageHook SetValidationMessageHook(ValidationMessageHook hook);

// One pass of the exchange over a dialog's controls, in one direction.
// After the first failure every later exchange and check does nothing.
class DataExchange {
 public:
  DataExchange(QWidget* dialog, bool saveAndValidate);

  bool SaveAndValidate() const { return m_saveAndValidate; }
  bool Failed() const { return m_failed; }

  // The control that the following check refers to.
  void PrepareCtrl(QWidget* control);
  void PrepareEditCtrl(QLineEdit* edit);

  // Shows `message`, then puts the focus on the prepared control, with the
  // whole text selected in an edit, and stops the exchange.
  void Fail(const QString& message);

  // The last integer read lay outside the range of an int and was clamped
  // to its nearest end: the range check after it fails whatever its bounds.
  void SetClamped(bool clamped) { m_clamped = clamped; }
  bool Clamped() const { return m_clamped; }

  // A sentence Fail adds, after a blank line, to the message of a failure
  // until it is set again; empty: nothing.
  void SetFailureNote(const QString& note) { m_note = note; }

 private:
  bool m_clamped = false;
  QString m_note;
  QWidget* m_dialog;
  bool m_saveAndValidate;
  bool m_failed = false;
  QWidget* m_lastControl = nullptr;
  bool m_lastIsEdit = false;
};

// Edits holding numbers.
void DDX_Text(DataExchange& dx, QLineEdit* edit, double& value);
void DDX_Text(DataExchange& dx, QLineEdit* edit, int& value);
// A drop-down list and a text: loading selects the first item that begins
// with the text (letters compared regardless of case), or none; saving takes
// the text of the selected item, or an empty text when none is selected (an
// editable list gives its typed text).
void DDX_CBString(DataExchange& dx, QComboBox* combo, std::string& value);

// Range checks, inclusive at both ends; they run only when saving. A NaN is
// outside every range.
void DDV_MinMaxDouble(DataExchange& dx, double value, double minValue, double maxValue);
void DDV_MinMaxInt(DataExchange& dx, int value, int minValue, int maxValue);
// At most `maxChars` characters. Loading limits an editable list's typing.
void DDV_MaxChars(DataExchange& dx, const std::string& value, int maxChars);

// A dialog whose controls exchange data with its members. The first show
// runs OnInitDialog (which runs the load exchange); OK runs the save
// exchange and closes only when it passes; Cancel, Esc and the close button
// close without any exchange.
class ExchangeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ExchangeDialog(QWidget* parent = nullptr);

  // Runs the exchange in one direction; false when a field was refused.
  bool UpdateData(bool saveAndValidate = true);

  // The control registered under `id`, or null.
  QWidget* GetDlgItem(int id) const;

  void accept() override;
  void setVisible(bool visible) override;

 protected:
  virtual void DoDataExchange(DataExchange& dx);
  // Runs the load exchange. Returning true puts the focus on the first tab
  // stop.
  virtual bool OnInitDialog();

  void RegisterControl(int id, QWidget* control);

 private:
  std::map<int, QWidget*> m_controls;
};
