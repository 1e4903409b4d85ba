/*
 * Collects the settings of an animation export in a dialog and renders the frames to files in the
 * background. The dialog's result is an AnimationRequest, which the export checks, turns into a
 * FramePlan and hands to a background job. The job and the window's thread share a few members:
 * plan and frame count are set before the job starts, progress travels back through atomics, and
 * the outcome is read after the job has been waited for. Polling moves the progress dialog and,
 * once the job has ended, reports the result, drops the plan and emits finished.
 */
#include "app/animationexport.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <new>

#include "app/cmainframe.h"
#include "app/exportdialogs.h"
#include "document/animationkeys.h"
#include "engine/threadpool.h"
#include "formats/atomicfile.h"
#include "formats/paths.h"
#include "framework/platformdialogs.h"

namespace {

// Bytes in the encoding Qt uses for file names, for the functions here that take paths as
// std::string.
std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The way back for error texts, which arrive as bytes in the local encoding.
QString Text(const std::string& text) { return QString::fromLocal8Bit(text); }

// The failed frames a message lists; the rest are counted.
constexpr std::size_t kFailuresListed = 5;

}  // namespace

// Builds the widgets and connects the buttons. The history and the dialogs are held by reference,
// so both must outlive this dialog.
CExportAnimationDlg::CExportAnimationDlg(const ParameterHistory& history, PlatformDialogs& dialogs,
                                         QWidget* parent)
    : QDialog(parent), m_history(history), m_dialogs(dialogs) {
  setWindowTitle(QStringLiteral("Export Animation"));

  m_list = new QListWidget(this);
  m_list->setMinimumHeight(120);
  auto* addFile = new QPushButton(QStringLiteral("Add &File..."), this);
  auto* addHistory = new QPushButton(QStringLiteral("Add &Back/Forward"), this);
  auto* remove = new QPushButton(QStringLiteral("&Remove"), this);
  auto* up = new QPushButton(QStringLiteral("Move &Up"), this);
  auto* down = new QPushButton(QStringLiteral("Move &Down"), this);
  auto* keyButtons = new QVBoxLayout;
  for (QPushButton* button : {addFile, addHistory, remove, up, down}) {
    // Push buttons in a QDialog are auto-default, so one with the focus would take Enter. Turning
    // that off leaves Enter to Export.
    button->setAutoDefault(false);
    keyButtons->addWidget(button);
  }
  keyButtons->addStretch();
  auto* keys = new QHBoxLayout;
  keys->addWidget(m_list, 1);
  keys->addLayout(keyButtons);

  m_frames = new QSpinBox(this);
  m_frames->setRange(2, 100000);
  m_frames->setValue(60);
  m_ease = new QComboBox(this);
  // The order matters: Request() and Restore() map index 1 to Linear and any other index to
  // Smooth. The format box below works the same way, with 1 for BMP.
  m_ease->addItems(
      {QStringLiteral("Smooth (slow at every key)"), QStringLiteral("Linear (constant speed)")});
  m_format = new QComboBox(this);
  m_format->addItems({QStringLiteral("PNG"), QStringLiteral("BMP")});
  m_folder = new QLineEdit(this);
  auto* browse = new QPushButton(QStringLiteral("Bro&wse..."), this);
  browse->setAutoDefault(false);
  auto* folder = new QHBoxLayout;
  folder->addWidget(m_folder, 1);
  folder->addWidget(browse);

  // Rows whose field is a layout get no buddy of their own: their labels
  // are made here.
  auto* form = new QFormLayout;
  auto* keysLabel = new QLabel(QStringLiteral("&Keys:"), this);
  keysLabel->setBuddy(m_list);
  form->addRow(keysLabel, keys);
  form->addRow(QStringLiteral("Fr&ames:"), m_frames);
  form->addRow(QStringLiteral("Mo&vement:"), m_ease);
  form->addRow(QStringLiteral("Forma&t:"), m_format);
  auto* folderLabel = new QLabel(QStringLiteral("F&older:"), this);
  folderLabel->setBuddy(m_folder);
  form->addRow(folderLabel, folder);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  buttons->addButton(QStringLiteral("&Export"), QDialogButtonBox::AcceptRole)->setDefault(true);
  LayOutExportDialog(*this, form, buttons);

  connect(addFile, &QPushButton::clicked, this, [this] {
    const QString path = m_dialogs.GetOpenFileName(
        this, QStringLiteral("Add Key"),
        QStringLiteral("Parameter Files (*.hop *.png *.txt);;All Files (*)"));
    // An empty path means that the file dialog was cancelled.
    if (!path.isEmpty()) AddKeyFile(path);
  });
  connect(addHistory, &QPushButton::clicked, this, [this] { AddHistory(); });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveKey(m_list->currentRow()); });
  connect(up, &QPushButton::clicked, this, [this] { MoveKey(m_list->currentRow(), -1); });
  connect(down, &QPushButton::clicked, this, [this] { MoveKey(m_list->currentRow(), 1); });
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder of Frames"),
                                                          m_folder->text());
    if (!dir.isEmpty()) m_folder->setText(dir);
  });
}

// The one place where keys are added. m_keys, m_files and the list's rows are parallel, so entry i
// of each describes the same key, and whatever changes one must change all three. The new key
// becomes the current row, ready for Remove or Move.
void CExportAnimationDlg::AddKey(const ParameterSet& p, const QString& name, const QString& file) {
  m_keys.push_back(p);
  m_files.append(file);
  m_list->addItem(name);
  m_list->setCurrentRow(m_list->count() - 1);
}

bool CExportAnimationDlg::AddKeyFile(const QString& path) {
  ParameterSet p;
  std::string error;
  // The key is added only after loading succeeds, so a failure leaves all three lists as they
  // were.
  if (!LoadInput(Native(path), p, error)) {
    m_dialogs.Warning(this, QStringLiteral("plivet"), Text(error) + QLatin1Char('.'));
    return false;
  }
  // The list shows the bare file name, while the full path is kept for the check that no frame
  // replaces a key.
  AddKey(p, QFileInfo(path).fileName(), path);
  return true;
}

void CExportAnimationDlg::AddHistory() {
  const std::size_t size = m_history.Size();
  for (std::size_t i = 0; i < size; ++i) {
    // Labels count from 1: with three states, i = 0 gives "Back/Forward 1 of 3". The file stays
    // empty because such a key has none that a frame could overwrite. Calling this twice adds the
    // states twice.
    AddKey(m_history.At(i),
           QStringLiteral("Back/Forward %1 of %2").arg(i + 1).arg(static_cast<qulonglong>(size)),
           QString());
  }
}

void CExportAnimationDlg::RemoveKey(int row) {
  // currentRow() is -1 when nothing is selected, which ends here.
  if (row < 0 || row >= m_list->count()) return;
  m_keys.erase(m_keys.begin() + row);
  m_files.removeAt(row);
  // takeItem gives up the list's ownership of the item, so it has to be deleted here.
  delete m_list->takeItem(row);
}

// Moves a key by an offset, -1 for up and 1 for down. A move past either end does nothing.
void CExportAnimationDlg::MoveKey(int row, int by) {
  const int to = row + by;
  if (row < 0 || row >= m_list->count() || to < 0 || to >= m_list->count()) return;
  // Copied first, because the erase destroys the element. `to` is the index after removal: moving
  // row 0 of A, B, C by 1 leaves B, C, and inserting at 1 gives B, A, C.
  const ParameterSet moved = m_keys[static_cast<std::size_t>(row)];
  m_keys.erase(m_keys.begin() + row);
  m_keys.insert(m_keys.begin() + to, moved);
  m_files.move(row, to);
  QListWidgetItem* item = m_list->takeItem(row);
  m_list->insertItem(to, item);
  // The selection follows the key, so repeated clicks keep moving the same one.
  m_list->setCurrentRow(to);
}

// Clears the three parallel lists together and refills them through AddKey. Names or files that
// run short of the keys are filled with empty strings, so the rows still match.
void CExportAnimationDlg::Restore(const AnimationRequest& choices) {
  m_keys.clear();
  m_files.clear();
  m_list->clear();
  for (std::size_t i = 0; i < choices.keys.size(); ++i) {
    const auto row = static_cast<qsizetype>(i);
    AddKey(choices.keys[i], row < choices.keyNames.size() ? choices.keyNames[row] : QString(),
           row < choices.keyFiles.size() ? choices.keyFiles[row] : QString());
  }
  // The spin box clamps this to its range of 2 to 100000.
  m_frames->setValue(choices.frames);
  m_ease->setCurrentIndex(choices.ease == Ease::Linear ? 1 : 0);
  m_format->setCurrentIndex(choices.format == PictureFormat::Bmp ? 1 : 0);
  m_folder->setText(choices.folder);
}

// Reads the widgets as they stand, without checking them, so it also serves for a cancelled
// dialog. The folder is trimmed, which makes one of blanks only count as empty in accept().
AnimationRequest CExportAnimationDlg::Request() const {
  AnimationRequest request;
  request.keys = m_keys;
  request.keyFiles = m_files;
  for (int i = 0; i < m_list->count(); ++i) request.keyNames.append(m_list->item(i)->text());
  request.frames = m_frames->value();
  request.ease = m_ease->currentIndex() == 1 ? Ease::Linear : Ease::Smooth;
  request.format = m_format->currentIndex() == 1 ? PictureFormat::Bmp : PictureFormat::Png;
  request.folder = m_folder->text().trimmed();
  return request;
}

// Reports the first problem found and returns without calling the base class, which keeps the
// dialog open. The keys are counted before they are compared, and the folder comes last.
void CExportAnimationDlg::accept() {
  const AnimationRequest request = Request();
  QString problem;
  if (request.keys.size() < 2) {
    problem = QStringLiteral(
        "An animation needs at least two keys: add saved parameter files or "
        "the states of Back and Forward.");
  } else if (const auto mismatch = FindKeyMismatch(request.keys)) {
    std::vector<std::string> names;
    for (const QString& name : request.keyNames) names.push_back(name.toStdString());
    problem = QStringLiteral("These keys cannot be animated: %1.")
                  .arg(Text(KeyMismatchMessage(*mismatch, request.keys, names)));
  } else if (request.folder.isEmpty()) {
    problem = QStringLiteral("Choose the folder the frames go into.");
  }
  if (!problem.isEmpty()) {
    m_dialogs.Warning(this, QStringLiteral("plivet"), problem);
    return;
  }
  QDialog::accept();
}

CAnimationExport::CAnimationExport(const ParameterHistory& history, PlatformDialogs& dialogs,
                                   QWidget* window)
    : m_history(history),
      m_dialogs(dialogs),
      m_window(window),
      m_progress(
          this, window, QStringLiteral("Export Animation"),
          [this] {
            // Only asks the job to stop. The dialog stays up until Poll() sees that the job has
            // ended.
            m_job.Stop();
            m_progress.Dialog()->setLabelText(QStringLiteral("Stopping..."));
          },
          [this] { Poll(); }) {
  // The default runner shows the real dialog; SetRequestRunner() can replace it. The choices are
  // stored even after Cancel, so the next showing starts from them.
  m_runner = [this](QWidget* parent) -> std::optional<AnimationRequest> {
    CExportAnimationDlg dialog(m_history, m_dialogs, parent);
    // The choices of the last showing, exported or not.
    if (m_lastChoices) dialog.Restore(*m_lastChoices);
    const int result = dialog.exec();
    m_lastChoices = dialog.Request();
    if (result != QDialog::Accepted) return std::nullopt;
    return m_lastChoices;
  };
}

// The job's function uses members of this object, so it must have ended before they are destroyed.
// No result is reported and finished is not emitted on this path.
CAnimationExport::~CAnimationExport() {
  m_job.Stop();
  m_job.Wait();
}

void CAnimationExport::OnExportAnimation() {
  if (IsRunning()) return;
  const std::optional<AnimationRequest> request = m_runner(m_window);
  if (request) Start(*request);
}

// Everything that can be refused is checked on locals first, so a refusal leaves the members
// untouched. The order is folder, plan, then the target of each frame.
bool CAnimationExport::Start(const AnimationRequest& request) {
  if (IsRunning()) return false;
  const std::string folder = Native(request.folder);
  const char* extension = request.format == PictureFormat::Bmp ? "bmp" : "png";
  std::string error;
  std::optional<FramePlan> plan;
  std::int64_t iterations = 0;
  try {
    if (!PrepareOutputFolder(folder, error)) {
      // Both texts go into one arg call, so a "%2" inside the folder's name is not mistaken for a
      // placeholder.
      m_dialogs.Warning(
          m_window, QStringLiteral("plivet"),
          QStringLiteral("Could not use the folder \"%1\": %2.").arg(request.folder, Text(error)));
      return false;
    }
    plan.emplace(request.keys, request.frames, request.ease, folder, extension);
    // A frame that cannot be written is refused before any is rendered.
    std::vector<std::string> keyFiles;
    // Keys without a file keep an empty entry, so the positions still match the keys.
    for (const QString& key : request.keyFiles)
      keyFiles.push_back(key.isEmpty() ? std::string() : Native(key));
    FrameRefusal refusal;
    if (CheckFrameTargets(*plan, 0, request.frames, keyFiles, {}, refusal) != FrameCheck::Fine) {
      m_dialogs.Warning(
          m_window, QStringLiteral("plivet"),
          QStringLiteral("Could not export the frame \"%1\": %2.")
              .arg(QFile::decodeName(plan->Path(refusal.frame).c_str()),
                   refusal.key ? QStringLiteral("it would replace a key") : Text(refusal.reason)));
      return false;
    }
    // 0 stands in when the plan gives no iteration count.
    iterations = plan->Iterations(0, request.frames, {}).value_or(0);
  } catch (const std::bad_alloc&) {
    m_dialogs.Warning(m_window, QStringLiteral("plivet"),
                      QStringLiteral("There is not enough memory for an animation of %1 frames.")
                          .arg(request.frames));
    return false;
  }

  // The job reads the plan and the frame count without a lock, so they must be in place before
  // m_job.Start().
  m_folder = request.folder;
  m_plan = std::move(plan);
  m_frameCount = static_cast<std::size_t>(request.frames);
  m_outcome = {};
  m_iterationsDone = 0;
  m_iterations = 0;
  m_framesDone = 0;

  m_progress.Show(
      QStringLiteral("Rendering frames: 0 of %1 done").arg(static_cast<qulonglong>(m_frameCount)));

  PictureJobSettings settings;
  settings.format = request.format;
  settings.jobs = UsableProcessors();
  settings.failuresKept = kFailuresListed;
  // Lets the running jobs see a request to stop.
  settings.interrupted = [this] { return m_job.Stopping(); };
  settings.progress = [this](const PictureJobsProgress& now) {
    // Relaxed order is enough: these numbers are only for display, and no other data is read on
    // the strength of them.
    m_iterations.store(now.iterations, std::memory_order_relaxed);
    m_iterationsDone.store(now.iterationsDone, std::memory_order_relaxed);
    m_framesDone.store(now.finished, std::memory_order_relaxed);
  };
  // The settings are captured by value because the job goes on after this function has returned.
  const bool started = m_job.Start([this, settings, iterations] {
    try {
      m_outcome = RunPictureJobs(
          FrameJobs(*m_plan, 0, static_cast<std::int64_t>(m_frameCount), iterations), settings);
    } catch (const std::bad_alloc&) {
      // Turns running out of memory into an ordinary failure of job 0, so that Finish() reports it
      // like a frame that could not be written.
      m_outcome = {};
      m_outcome.failures.push_back({0, "not enough memory"});
      m_outcome.failed = 1;
    }
  });
  if (!started) {
    // Undoes what was set up for the job, so no progress dialog or plan is left behind.
    m_progress.Hide();
    m_plan.reset();
    WarnExportNotStarted(m_dialogs, m_window);
    return false;
  }
  m_progress.StartPolling();
  return true;
}

void CAnimationExport::Poll() {
  if (m_job.Ended()) {
    Finish();
    return;
  }
  // The bar and the count say the same: frames done of all frames. (A
  // frame's iterations are all counted before its file is written, and
  // many frames render at once, so a bar of iterations ran ahead of it.)
  const std::size_t done = m_framesDone.load(std::memory_order_relaxed);
  const std::size_t frames = m_frameCount;
  // In thousandths, multiplied before dividing: 15 of 60 frames gives 15000 / 60 = 250, whereas 15
  // / 60 would be 0.
  m_progress.Dialog()->setValue(frames > 0 ? static_cast<int>(done * 1000 / frames) : 0);
  // Once a stop is requested, the label keeps saying "Stopping..." while the bar still moves.
  if (!m_job.Stopping()) {
    m_progress.Dialog()->setLabelText(QStringLiteral("Rendering frames: %1 of %2 done")
                                          .arg(static_cast<qulonglong>(done))
                                          .arg(static_cast<qulonglong>(frames)));
  }
}

void CAnimationExport::Finish() {
  // Polling stops first: a message box can process events, and another Poll() would find the job
  // ended and finish a second time.
  m_progress.StopPolling();
  const bool cancelled = m_job.Stopping();
  m_job.Wait();
  m_progress.Hide();
  const PictureJobsOutcome outcome = std::move(m_outcome);
  const std::size_t frames = m_frameCount;
  QString message;
  // Failures take precedence over a stop, so a stopped export with failed frames gives the warning
  // and leaves the message pane alone.
  if (outcome.failed > 0) {
    QStringList lines;
    for (std::size_t i = 0; i < outcome.failures.size(); ++i) {
      const PictureFailure& failure = outcome.failures[i];
      lines.append(QStringLiteral("%1: %2").arg(
          QFile::decodeName(m_plan->Path(static_cast<std::int64_t>(failure.job)).c_str()),
          Text(failure.reason)));
    }
    // Only some failures carry a reason: with 8 failed and 5 kept, the last line reads "and 3
    // more".
    if (outcome.failed > outcome.failures.size()) {
      lines.append(QStringLiteral("and %1 more").arg(outcome.failed - outcome.failures.size()));
    }
    m_dialogs.Warning(m_window, QStringLiteral("plivet"),
                      QStringLiteral("Could not export %1 of the %2 frames:\n%3")
                          .arg(outcome.failed)
                          .arg(frames)
                          .arg(lines.join(QLatin1Char('\n'))));
  } else if (cancelled || outcome.interrupted) {
    // The folder is inserted last, since a later arg call would replace a "%1" in its name.
    message = QStringLiteral("Export stopped: %1 of %2 frames written to %3")
                  .arg(outcome.written)
                  .arg(frames)
                  .arg(m_folder);
  } else {
    message = QStringLiteral("Exported %1 frames to %2").arg(frames).arg(m_folder);
  }
  // In the frame's message pane, as a render's result is: a temporary
  // message of the status bar would cover the pane until it is cleared.
  if (auto* frame = qobject_cast<CMainFrame*>(m_window); frame != nullptr && !message.isEmpty()) {
    frame->SetIdleMessage(message);
  }
  // The failure lines above needed the plan for their paths. It goes before the signal, so that a
  // slot starting another export does not have its new plan dropped here.
  m_plan.reset();
  Q_EMIT finished(outcome.failed == 0 && !cancelled && !outcome.interrupted);
}
