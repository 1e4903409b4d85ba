// File "Export PNG at Size...": the document's picture rendered afresh at
// another size, in the background on the program's thread pool while a
// progress dialog shows how far it got and can cancel it, and written as a
// PNG that carries its parameters (the new size among them). The document
// and the picture on the screen stay as they are.
#pragma once

#include <QDialog>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/exportdialogs.h"
#include "engine/backgroundjob.h"
#include "engine/parameterset.h"

class CPlivetDoc;
class PlatformDialogs;
class QCheckBox;
class QProgressDialog;
class QSpinBox;

// The parameters of `p` for a picture of width x height: the same centre,
// and the document's pixel shape, with at least the document's window in
// view. A size of the document's own shape keeps the window bit for bit.
ParameterSet SizedForExport(const ParameterSet& p, int width, int height);

// The most iterations an export's orbits are given to keep the density: the
// Settings dialog's upper bound.
inline constexpr std::int32_t kMaxKeptIterations = 10'000'000;

// "Keep the density": `sized` (the document `p` at another size) with as many
// hits per cell as `p` has, for a density picture larger than `p`. The hits
// grow with the area: the orbits first, up to their limit, then the
// iterations of each, up to kMaxKeptIterations; neither ever falls below
// `p`'s. A classic picture, or one no larger, is `sized` as it is.
ParameterSet WithDensityKept(const ParameterSet& p, const ParameterSet& sized);

// What the size dialog asked: the size, and whether the density is kept.
struct ExportSizeChoice {
  ExportSizeChoice(QSize s = QSize(), bool keep = true) : size(s), keepDensity(keep) {}
  QSize size;
  bool keepDensity;
};

// Width and height, 1 to 16384 each; "Keep the shape" (on at first) makes
// either follow the other at the document's shape; "Keep the density" (on
// at first; greyed for a classic plot mode, whose hits are its iterations).
// It opens with the size last exported (its width, at the document's shape
// while the shape is kept), remembered in the settings on OK.
class CExportSizeDlg : public QDialog {
  Q_OBJECT

 public:
  CExportSizeDlg(QSize document, bool density, QWidget* parent = nullptr);
  QSize Size() const;
  ExportSizeChoice Choice() const;
  QSpinBox* Width() const { return m_width; }
  QSpinBox* Height() const { return m_height; }
  QCheckBox* KeepShape() const { return m_keepShape; }
  QCheckBox* KeepDensity() const { return m_keepDensity; }
  void accept() override;

  // The settings' group and keys of the last size and folder.
  static constexpr const char* kSettingsGroup = "Export PNG at Size";

 private:
  void Follow(bool fromWidth);
  QSize m_document;
  QSpinBox* m_width = nullptr;
  QSpinBox* m_height = nullptr;
  QCheckBox* m_keepShape = nullptr;
  QCheckBox* m_keepDensity = nullptr;
  bool m_following = false;
};

class CSizeExport : public QObject {
  Q_OBJECT

 public:
  CSizeExport(CPlivetDoc& document, PlatformDialogs& dialogs, QWidget* window);
  // Cancels a running export and waits for it.
  ~CSizeExport() override;

  // Asks for the size; tests answer instead of the dialog.
  using SizeRunner =
      std::function<std::optional<ExportSizeChoice>(QWidget*, QSize document, bool density)>;
  void SetSizeRunner(SizeRunner runner) { m_runner = std::move(runner); }
  // The document's name for the proposed file ("Lace" gives
  // "Lace-3200x2400.png").
  void SetBaseName(std::function<QString()> name) { m_baseName = std::move(name); }
  // The document's file, whose folder the file dialog opens in until a
  // picture has been exported (then in the folder of the last one).
  void SetDocumentPath(std::function<QString()> path) { m_documentPath = std::move(path); }
  // The folder the file dialog opens in.
  QString StartFolder() const;
  // Asks for the size and the file, then starts.
  void OnExportPngAtSize();
  // Renders `p` in the background and writes it to `path`. False, with
  // nothing started, while another export runs.
  bool Start(const ParameterSet& p, const QString& path);
  bool IsRunning() const { return m_job.Running(); }
  // Cancels the running export: nothing is written.
  void Cancel();
  QProgressDialog* Progress() const { return m_progress.Dialog(); }

 Q_SIGNALS:
  // The file was written (true), or the export was cancelled or failed
  // (false; a failure has been reported).
  void finished(bool written);

 private:
  void Poll();
  void Finish();

  CPlivetDoc& m_document;
  PlatformDialogs& m_dialogs;
  QWidget* m_window;
  SizeRunner m_runner;
  std::function<QString()> m_baseName;
  std::function<QString()> m_documentPath;
  ExportProgress m_progress;
  QString m_path;
  ParameterSet m_params;
  std::string m_error;  // written by the job, read once it has ended
  bool m_written = false;
  std::atomic<std::int64_t> m_iterationsDone{0};
  std::atomic<std::int64_t> m_iterations{0};
  BackgroundJob m_job;  // last: it ends before the members it writes go
};
