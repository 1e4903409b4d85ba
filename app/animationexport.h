// File "Export Animation...": frames between keys (saved parameter files,
// or the states of Back and Forward), rendered on the program's thread pool
// into a folder while a progress dialog shows how far it got and can stop
// it. The frames are those plivet-render --animate writes for the same keys.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/exportdialogs.h"
#include "document/animationkeys.h"
#include "document/parameterhistory.h"
#include "engine/backgroundjob.h"
#include "engine/keyframe.h"
#include "fileio/picturejobs.h"

class PlatformDialogs;
class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressDialog;
class QPushButton;
class QSpinBox;

struct AnimationRequest {
  std::vector<ParameterSet> keys;
  QStringList keyNames;  // one per key, for messages
  QStringList keyFiles;  // the file each key came from; empty for Back and Forward
  int frames = 60;
  Ease ease = Ease::Smooth;
  PictureFormat format = PictureFormat::Png;
  QString folder;
};

// The choices of an export: the keys in order, the frame count, the
// movement between keys, the format and the folder. OK (Export) checks them
// and stays open, with a message, while they cannot be animated.
class CExportAnimationDlg : public QDialog {
  Q_OBJECT

 public:
  CExportAnimationDlg(const ParameterHistory& history, PlatformDialogs& dialogs,
                      QWidget* parent = nullptr);

  // Adds the parameter file at `path` as the last key; a file that cannot
  // be read is reported and adds nothing.
  bool AddKeyFile(const QString& path);
  // Adds every state of Back and Forward, oldest first.
  void AddHistory();
  void RemoveKey(int row);
  void MoveKey(int row, int by);

  AnimationRequest Request() const;
  // Shows `choices` (an earlier Request()) in place of what is shown.
  void Restore(const AnimationRequest& choices);
  void accept() override;

  QListWidget* Keys() const { return m_list; }
  QSpinBox* Frames() const { return m_frames; }
  QComboBox* Format() const { return m_format; }
  QLineEdit* Folder() const { return m_folder; }

 private:
  void AddKey(const ParameterSet& p, const QString& name, const QString& file);

  const ParameterHistory& m_history;
  PlatformDialogs& m_dialogs;
  std::vector<ParameterSet> m_keys;  // in the list's order
  QStringList m_files;               // each key's file, or empty
  QListWidget* m_list = nullptr;
  QSpinBox* m_frames = nullptr;
  QComboBox* m_ease = nullptr;
  QComboBox* m_format = nullptr;
  QLineEdit* m_folder = nullptr;
};

class CAnimationExport : public QObject {
  Q_OBJECT

 public:
  CAnimationExport(const ParameterHistory& history, PlatformDialogs& dialogs, QWidget* window);
  // Stops a running export and waits for it.
  ~CAnimationExport() override;

  // Asks for the choices, then starts; tests answer instead of the dialog.
  using RequestRunner = std::function<std::optional<AnimationRequest>(QWidget*)>;
  void SetRequestRunner(RequestRunner runner) { m_runner = std::move(runner); }
  void OnExportAnimation();

  // Checks the folder and every frame's file, then renders the frames in
  // the background with the progress dialog up. Returns false, with a
  // message, when nothing was started.
  bool Start(const AnimationRequest& request);
  bool IsRunning() const { return m_job.Running(); }
  QProgressDialog* Progress() const { return m_progress.Dialog(); }

 Q_SIGNALS:
  // Every frame written (complete), or stopped, or failed (messages shown).
  void finished(bool complete);

 private:
  void Poll();
  void Finish();

  const ParameterHistory& m_history;
  PlatformDialogs& m_dialogs;
  QWidget* m_window;
  RequestRunner m_runner;
  // What the dialog held when it last closed, for its next showing while
  // the program runs.
  std::optional<AnimationRequest> m_lastChoices;
  ExportProgress m_progress;
  std::optional<FramePlan> m_plan;  // the frames of the export running
  std::size_t m_frameCount = 0;
  PictureJobsOutcome m_outcome;  // written by the job, read once it has ended
  QString m_folder;
  std::atomic<std::int64_t> m_iterationsDone{0};
  std::atomic<std::int64_t> m_iterations{0};
  std::atomic<std::size_t> m_framesDone{0};
  BackgroundJob m_job;  // last: it ends before the members it writes go
};
