/*
 * Turns a size picked by the user into export parameters, then renders and writes the PNG on a
 * background job. Control runs from the menu handler through the size dialog and the file dialog
 * to the start of the job. From there a poll on the window's thread moves the progress bar until
 * the job has ended, and only then reports the outcome. The worker and the window share the
 * parameters, error text and written flag without a lock, so these are set before the job starts
 * and read after it has been waited for. Only the two iteration counts are atomic.
 */
#include "app/sizeexport.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <new>

#include "app/cmainframe.h"
#include "app/exportdialogs.h"
#include "document/cplivetdoc.h"
#include "engine/density.h"
#include "engine/memorybudget.h"
#include "fileio/picturefile.h"
#include "framework/platformdialogs.h"

namespace {
// Bounds the spin boxes and the sizes read from the settings, and is checked again on the runner's
// answer.
constexpr int kMaxSide = 16384;
constexpr const char* kWidthKey = "width";
constexpr const char* kHeightKey = "height";
constexpr const char* kFolderKey = "folder";

QSettings ExportSettings() { return QSettings(); }
}  // namespace

// Shapes are compared by cross-multiplying in 64 bits, which is exact where a quotient would
// round. For another shape the tighter axis sets the scale: 800 x 600 to 1000 x 1000 gives
// max(0.8, 0.6) = 0.8, so the width still spans 800 document pixels while the height grows from
// 600 to 800.
ParameterSet SizedForExport(const ParameterSet& p, int width, int height) {
  ParameterSet sized = p;
  sized.m_width = width;
  sized.m_height = height;
  // The document's own shape: the window as it is, bit for bit.
  if (static_cast<std::int64_t>(width) * p.m_height ==
      static_cast<std::int64_t>(height) * p.m_width)
    return sized;
  // Signed on purpose: either extent is negative when the window is flipped, and copysign below
  // carries that over to the new window.
  const double ex = p.m_right - p.m_left;
  const double ey = p.m_top - p.m_bottom;
  const double perX = std::fabs(ex) / p.m_width;  // world units per pixel
  const double perY = std::fabs(ey) / p.m_height;
  // Written as !(x > 0) so that NaN is caught along with zero. An empty or infinite window cannot
  // be scaled, so it keeps its edges and only the size changes.
  if (!(perX > 0.0) || !(perY > 0.0) || !std::isfinite(perX) || !std::isfinite(perY)) return sized;
  // One scale for both axes, in units of the document's pixel: large enough
  // that the document's window stays in view.
  const double scale =
      std::fmax(p.m_width / static_cast<double>(width), p.m_height / static_cast<double>(height));
  const double halfX = std::copysign(perX * scale * width / 2.0, ex);
  const double halfY = std::copysign(perY * scale * height / 2.0, ey);
  const double cx = p.m_left + ex / 2.0;
  const double cy = p.m_bottom + ey / 2.0;
  sized.m_left = cx - halfX;
  sized.m_right = cx + halfX;
  sized.m_bottom = cy - halfY;
  sized.m_top = cy + halfY;
  return sized;
}

ParameterSet WithDensityKept(const ParameterSet& p, const ParameterSet& sized) {
  if (!PlotModeOf(p).density || p.m_width < 1 || p.m_height < 1) return sized;
  const double area = static_cast<double>(sized.m_width) * static_cast<double>(sized.m_height) /
                      (static_cast<double>(p.m_width) * static_cast<double>(p.m_height));
  if (!(area > 1.0)) return sized;
  ParameterSet kept = sized;
  const double hits = static_cast<double>(PassIterations(p)) * area;
  const double orbits = std::floor(static_cast<double>(p.m_orbits) * area);
  kept.m_orbits = static_cast<std::int32_t>(std::clamp(orbits, static_cast<double>(p.m_orbits),
                                                       static_cast<double>(kOrbitsRange.maximum)));
  const double each = std::ceil(hits / static_cast<double>(kept.m_orbits));
  // A document already above kMaxKeptIterations raises the upper bound to its own count, which
  // keeps clamp's bounds in order. When both limits are reached, the picture gets fewer hits per
  // pixel than the document has.
  kept.m_iterations = static_cast<std::int32_t>(
      std::clamp(each, static_cast<double>(p.m_iterations),
                 std::max(static_cast<double>(p.m_iterations), double{kMaxKeptIterations})));
  return kept;
}

CExportSizeDlg::CExportSizeDlg(QSize document, bool density, QWidget* parent)
    : QDialog(parent), m_document(document) {
  setWindowTitle(QStringLiteral("Export PNG at Size"));
  auto* form = new QFormLayout;
  m_width = new QSpinBox(this);
  m_height = new QSpinBox(this);
  for (QSpinBox* box : {m_width, m_height}) {
    // Must come before setValue: a new spin box runs from 0 to 99 and would clamp the sizes given
    // to it.
    box->setRange(1, kMaxSide);
    box->setSuffix(QStringLiteral(" pixels"));
  }
  QSettings settings = ExportSettings();
  settings.beginGroup(QString::fromLatin1(kSettingsGroup));
  const int lastWidth = settings.value(QString::fromLatin1(kWidthKey), 0).toInt();
  const int lastHeight = settings.value(QString::fromLatin1(kHeightKey), 0).toInt();
  // A missing or unreadable key yields 0 and fails this test. Both sides must pass, so a
  // remembered width is never paired with the document's height.
  const bool remembered =
      lastWidth >= 1 && lastWidth <= kMaxSide && lastHeight >= 1 && lastHeight <= kMaxSide;
  // Set before the signals are connected, so neither value disturbs the other. A 20000 x 10000
  // document is clamped to 16384 here, and the Follow call below then makes the height 8192.
  m_width->setValue(remembered ? lastWidth : document.width());
  m_height->setValue(remembered ? lastHeight : document.height());
  form->addRow(QStringLiteral("&Width:"), m_width);
  form->addRow(QStringLiteral("&Height:"), m_height);
  m_keepShape = new QCheckBox(QStringLiteral("&Keep the picture's shape"), this);
  m_keepShape->setChecked(true);
  form->addRow(m_keepShape);
  m_keepDensity = new QCheckBox(QStringLiteral("Keep the &density"), this);
  m_keepDensity->setObjectName(QStringLiteral("keepDensity"));
  m_keepDensity->setChecked(density);
  m_keepDensity->setEnabled(density);
  m_keepDensity->setToolTip(
      density ? QStringLiteral("As many hits per pixel as the picture on the screen: more orbits, "
                               "then more iterations, as the area grows")
              : QStringLiteral("For density pictures"));
  form->addRow(m_keepDensity);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export..."));
  LayOutExportDialog(*this, form, buttons);
  connect(m_width, &QSpinBox::valueChanged, this, [this] { Follow(true); });
  connect(m_height, &QSpinBox::valueChanged, this, [this] { Follow(false); });
  // Turning the box on lets the width lead; turning it off leaves both values alone.
  connect(m_keepShape, &QCheckBox::toggled, this, [this](bool on) {
    if (on) Follow(true);
  });
  Follow(true);  // a remembered size at this document's shape
  // Wide enough for the whole title in the window's title bar, whose font is
  // often larger and bold, beside its buttons.
  QFont titleFont = font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 200;
  setMinimumWidth(std::max(titleWidth, sizeHint().width()));
}

// Cancel does not come through here, so it leaves the stored size untouched. The size is stored
// even if the file dialog that follows is cancelled.
void CExportSizeDlg::accept() {
  QSettings settings = ExportSettings();
  settings.beginGroup(QString::fromLatin1(kSettingsGroup));
  settings.setValue(QString::fromLatin1(kWidthKey), m_width->value());
  settings.setValue(QString::fromLatin1(kHeightKey), m_height->value());
  QDialog::accept();
}

ExportSizeChoice CExportSizeDlg::Choice() const {
  // A greyed box counts as off, whatever its check mark says.
  return ExportSizeChoice(Size(), m_keepDensity->isEnabled() && m_keepDensity->isChecked());
}

void CExportSizeDlg::Follow(bool fromWidth) {
  // setValue below emits valueChanged at once, which calls Follow for the other box. Without
  // m_following the rounding would come back: at 1600 x 100, a width of 1001 gives height 63,
  // which would turn the width into 1008. The isEmpty test prevents a division by zero.
  if (m_following || !m_keepShape->isChecked() || m_document.isEmpty()) return;
  m_following = true;
  if (fromWidth) {
    const double h =
        std::round(m_width->value() * double(m_document.height()) / double(m_document.width()));
    // The clamp wins over the shape at the ends: a very flat picture keeps a height of at least 1,
    // and a tall one stops at kMaxSide.
    m_height->setValue(static_cast<int>(std::clamp(h, 1.0, double(kMaxSide))));
  } else {
    const double w =
        std::round(m_height->value() * double(m_document.width()) / double(m_document.height()));
    m_width->setValue(static_cast<int>(std::clamp(w, 1.0, double(kMaxSide))));
  }
  m_following = false;
}

QSize CExportSizeDlg::Size() const { return QSize(m_width->value(), m_height->value()); }

CSizeExport::CSizeExport(CPlivetDoc& document, PlatformDialogs& dialogs, QWidget* window)
    : QObject(window),
      m_document(document),
      m_dialogs(dialogs),
      m_window(window),
      m_progress(
          this, window, QStringLiteral("Export PNG at Size"), [this] { Cancel(); },
          [this] { Poll(); }) {
  m_runner = [](QWidget* parent, QSize documentSize,
                bool density) -> std::optional<ExportSizeChoice> {
    CExportSizeDlg dialog(documentSize, density, parent);
    // The choice is read while the dialog still exists; nullopt tells the caller that the user
    // backed out.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Choice();
  };
}

CSizeExport::~CSizeExport() {
  // The job's lambda uses this object's members, so it must have ended before they go. No finished
  // signal is emitted on this path.
  m_job.Stop();
  m_job.Wait();
}

void CSizeExport::OnExportPngAtSize() {
  if (IsRunning()) return;
  // A copy, so the size, shape and density all come from one state of the document.
  const ParameterSet p = m_document.GetParameterSet();
  const std::optional<ExportSizeChoice> choice =
      m_runner(m_window, QSize(p.m_width, p.m_height), PlotModeOf(p).density.has_value());
  if (!choice) return;
  const QSize size = choice->size;
  // Checked again because SetSizeRunner can put in a runner that does not have the spin boxes'
  // limits.
  if (size.width() < 1 || size.height() < 1 || size.width() > kMaxSide || size.height() > kMaxSide)
    return;
  const QString base = m_baseName ? m_baseName() : QStringLiteral("Untitled");
  const QString name =
      QStringLiteral("%1-%2x%3.png").arg(base).arg(size.width()).arg(size.height());
  const QString folder = StartFolder();
  const QString path = m_dialogs.GetSaveFileName(
      m_window, QStringLiteral("Export PNG at Size"), QStringLiteral("PNG Images (*.png)"),
      QStringLiteral("png"), folder.isEmpty() ? name : QDir(folder).filePath(name));
  if (path.isEmpty()) return;
  QSettings settings = ExportSettings();
  settings.beginGroup(QString::fromLatin1(CExportSizeDlg::kSettingsGroup));
  // Remembered once a file is chosen, even if the export later fails or is cancelled.
  settings.setValue(QString::fromLatin1(kFolderKey), QFileInfo(path).absolutePath());
  const ParameterSet sized = SizedForExport(p, size.width(), size.height());
  Start(choice->keepDensity ? WithDensityKept(p, sized) : sized, path);
}

QString CSizeExport::StartFolder() const {
  QSettings settings = ExportSettings();
  settings.beginGroup(QString::fromLatin1(CExportSizeDlg::kSettingsGroup));
  const QString last = settings.value(QString::fromLatin1(kFolderKey)).toString();
  // A remembered folder that has since been removed is passed over in favour of the document's
  // own.
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString document = m_documentPath ? m_documentPath() : QString();
  if (!document.isEmpty()) return QFileInfo(document).absolutePath();
  return QString();
}

bool CSizeExport::Start(const ParameterSet& p, const QString& path) {
  if (IsRunning()) return false;
  // Everything the job reads or writes is reset before it starts, since the worker takes no lock.
  m_params = p;
  m_path = path;
  m_error.clear();
  m_written = false;
  m_iterationsDone = 0;
  m_iterations = PassIterations(p);
  m_progress.Show(QStringLiteral("Rendering %1 x %2 pixels").arg(p.m_width).arg(p.m_height));
  const std::string file = QFile::encodeName(path).toStdString();
  const bool started = m_job.Start([this, file] {
    // The render and its tone (a smoothed poster's tone takes as much
    // again), reserved first.
    PictureFileRender how;
    // Both hooks look at the same stop request, so Cancel takes effect whichever one the renderer
    // consults next.
    how.interrupted = [this] { return m_job.Stopping(); };
    how.progress = [this](std::int64_t done, std::int64_t) {
      // Relaxed is enough: the count only drives the progress bar and publishes no other data.
      m_iterationsDone.store(done, std::memory_order_relaxed);
      return !m_job.Stopping();
    };
    const PictureFileResult result = RenderPictureFile(m_params, file, how);
    m_written = result.status == PictureFileStatus::kDone;
    // A stopped render leaves m_error empty, which is how Finish tells a cancel from a failure.
    if (result.status == PictureFileStatus::kRefused) {
      // The export names the picture by its size alone, whatever its mode.
      m_error = PictureMemoryMessage(m_params);
    } else if (result.status != PictureFileStatus::kStopped) {
      m_error = result.message;
    }
  });
  if (!started) {
    // The progress dialog was shown before the job was tried, so it has to be taken down here.
    m_progress.Hide();
    WarnExportNotStarted(m_dialogs, m_window);
    return false;
  }
  m_progress.StartPolling();
  return true;
}

// Only asks the job to stop. The dialog stays up until Poll sees that the job has ended and calls
// Finish.
void CSizeExport::Cancel() {
  if (!IsRunning()) return;
  m_job.Stop();
  if (m_progress.Dialog() != nullptr) {
    m_progress.Dialog()->setLabelText(QStringLiteral("Stopping..."));
  }
}

void CSizeExport::Poll() {
  if (m_job.Ended()) {
    Finish();
    return;
  }
  const std::int64_t total = m_iterations.load(std::memory_order_relaxed);
  const std::int64_t done = m_iterationsDone.load(std::memory_order_relaxed);
  // Done is capped at the total and scaled to thousandths in 64 bits: 1,500,000 of 6,000,000 shows
  // as 250.
  if (total > 0)
    m_progress.Dialog()->setValue(
        static_cast<int>(std::min<std::int64_t>(done, total) * 1000 / total));
}

// Polling stops first so that Poll cannot enter here twice for one job. Wait must precede the
// reads of m_written and m_error, which the worker sets.
void CSizeExport::Finish() {
  m_progress.StopPolling();
  m_job.Wait();
  m_progress.Hide();
  const bool written = m_written;
  if (!written && !m_error.empty()) {
    // Both texts go in through a single arg call, so a "%2" within the path is not taken for a
    // place marker.
    m_dialogs.Warning(m_window, QStringLiteral("plivet"),
                      QStringLiteral("Could not export the picture \"%1\": %2.")
                          .arg(QDir::toNativeSeparators(m_path), QString::fromStdString(m_error)));
  } else if (auto* frame = qobject_cast<CMainFrame*>(m_window)) {
    frame->SetIdleMessage(written ? QStringLiteral("Exported %1 x %2 pixels to %3")
                                        .arg(m_params.m_width)
                                        .arg(m_params.m_height)
                                        .arg(QDir::toNativeSeparators(m_path))
                                  : QStringLiteral("Export cancelled: nothing was written"));
  }
  // Emitted last, after the final use of m_params and m_path, which a slot may overwrite by
  // starting another export.
  emit finished(written);
}
