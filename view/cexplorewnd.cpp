/*
 * Makes numbered galleries of candidate pictures on a worker thread and puts a picked one into the
 * document through the controller. Shuffle, a typed seed, More Like This and a formula change all
 * become a Request that passes through Queue and Start; the worker fills a Job, and Finish moves
 * its results into the members on the window's thread. A non-null m_job means busy, and m_pending
 * holds at most one request, which Finish starts next. Pick and OnMoreLikeThis read only the
 * gallery on show, so both stay usable while another is being made.
 */
#include "view/cexplorewnd.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "document/cplivetdoc.h"
#include "engine/formula.h"
#include "engine/seededrandom.h"
#include "engine/threadpool.h"
#include "formats/messagetext.h"
#include "formats/parameterfields.h"
#include "framework/imageconversion.h"
#include "view/cplivetcontroller.h"

// One gallery in the making: the worker's input and output.
struct CExploreWnd::Job {
  // Set in Start before the worker runs and not written by it, which is why FollowDocument may
  // read base.m_formula during a job. The result fields are read only in Finish, after the wait
  // for the worker.
  ParameterSet base;
  std::uint64_t seed = 0;  // of the first gallery
  bool mutate = false;     // whether the first gallery is of mutations
  // For the name "2024.3.5" the seed is 2024 and the picks are 3 and 5, counted from 1.
  std::vector<int> picks;  // More Like This on these pictures, in turn
  QString name;
  std::vector<Candidate> candidates;
  // Runs parallel to candidates: thumbs[i] is the drawing of candidates[i].
  std::vector<PixelBuffer> thumbs;
  // A copy taken at the start, so the worker never reads the live document.
  ParameterSet look;           // the document's, as the thumbnails show the candidates
  // For "2024.3" this is StreamSeed(2024, 3), not 2024; the next More Like This goes on from it.
  std::uint64_t lastSeed = 0;  // the seed of the gallery made last
  int missing = 0;             // a pick beyond its gallery's pictures, or 0
  double seconds = 0.0;
};

// Builds the window with an empty gallery: the picture buttons and More Like This stay disabled
// until Finish and Pick have something for them. No search starts here; ShowFor or a signal does
// that.
CExploreWnd::CExploreWnd(CPlivetController* controller, QWidget* parent)
    : QDialog(parent), m_document(&controller->Document()), m_controller(controller) {
  setWindowTitle(QStringLiteral("Explore"));
  setObjectName(QStringLiteral("exploreWindow"));
  setModal(false);

  auto* top = new QHBoxLayout;
  auto* seedLabel = new QLabel(QStringLiteral("S&eed:"), this);
  m_seedField = new QLineEdit(this);
  m_seedField->setObjectName(QStringLiteral("seed"));
  // Checks the shape only. "99999999999999999999" and "2024.13" pass here and are refused by
  // ParseSeedName. Unfinished text such as "2024." does not emit returnPressed, because QLineEdit
  // holds that signal back until the validator accepts.
  m_seedField->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{1,20}(\\.[0-9]{1,2})*")), m_seedField));
  m_seedField->setToolTip(
      QStringLiteral("Type a seed and press Enter to make its gallery again; after More Like "
                     "This the seed names the pictures taken, as in 2024.3"));
  seedLabel->setBuddy(m_seedField);
  m_shuffleButton = new QPushButton(QStringLiteral("&Shuffle"), this);
  m_moreButton = new QPushButton(QStringLiteral("&More Like This"), this);
  m_moreButton->setEnabled(false);
  // Push buttons in a QDialog are auto-default, so Enter in the seed field would also click one of
  // them, and a shuffle would replace the gallery just asked for.
  m_shuffleButton->setAutoDefault(false);
  m_moreButton->setAutoDefault(false);
  top->addWidget(seedLabel);
  top->addWidget(m_seedField, 1);
  top->addWidget(m_shuffleButton);
  top->addWidget(m_moreButton);

  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  for (int i = 0; i < kCount; ++i) {
    auto* button = new QToolButton(this);
    button->setIconSize(QSize(kThumbWidth, kThumbHeight));
    button->setFixedSize(kThumbWidth + 10, kThumbHeight + 10);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setEnabled(false);
    button->setAccessibleName(QStringLiteral("Picture %1").arg(i + 1));
    connect(button, &QToolButton::clicked, this, [this, i] { Pick(i); });
    grid->addWidget(button, i / kColumns, i % kColumns);
    m_thumbs.push_back(button);
  }

  m_status = new QLabel(this);
  m_status->setTextFormat(Qt::PlainText);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(grid);
  layout->addWidget(m_status);
  // The dialog keeps the size its layout asks for and cannot be resized by hand.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(m_shuffleButton, &QPushButton::clicked, this, &CExploreWnd::OnShuffle);
  connect(m_moreButton, &QPushButton::clicked, this, &CExploreWnd::OnMoreLikeThis);
  connect(m_seedField, &QLineEdit::returnPressed, this, &CExploreWnd::OnSeedEntered);
  connect(m_controller, &CPlivetController::parametersChanged, this, &CExploreWnd::FollowDocument);
}

// The worker's completion callback uses `this`, so the wait must come before any member goes. A
// Finish call still queued at that point is dropped by Qt together with its receiver.
CExploreWnd::~CExploreWnd() { m_worker.Wait(); }

// The candidate with the document's colours, plot mode, tone and density options. Pick works the
// other way round, starting from the document and copying the orbit in, so a field moved from one
// side to the other has to change in both.
ParameterSet CExploreWnd::ShownAs(const ParameterSet& candidate, const ParameterSet& document) {
  ParameterSet p = candidate;
  p.m_plotMode = document.m_plotMode;
  p.m_color1 = document.m_color1;
  p.m_color2 = document.m_color2;
  p.m_color3 = document.m_color3;
  p.m_color4 = document.m_color4;
  listing::CopyGroup(listing::FieldGroup::Tone, document, p);
  listing::CopyGroup(listing::FieldGroup::DensityOptions, document, p);
  return p;
}

// Tries right and left of the frame, then right, left, below and above the picture, and takes the
// first place where the whole window is on the screen. QRect::right() is the last column inside,
// hence the + 1: a frame at x 100 and 800 wide has right() 899, and the window starts at 900.
QPoint CExploreWnd::PlaceBeside(const QRect& frame, const QRect& picture, QSize size,
                                const QRect& screen) {
  const auto clampedY = [&](int y) {
    // On a screen with rows 0 to 1079 a window 300 high may start at 780 at the latest. One 1200
    // high would give -120, below the lower bound, which std::clamp does not allow; the max raises
    // it to 0.
    return std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
  };
  const auto clampedX = [&](int x) {
    return std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
  };
  const QPoint tries[] = {
      {frame.right() + 1, clampedY(frame.top())},
      {frame.left() - size.width(), clampedY(frame.top())},
      {picture.right() + 1, clampedY(picture.top())},
      {picture.left() - size.width(), clampedY(picture.top())},
      {clampedX(picture.left()), picture.bottom() + 1},
      {clampedX(picture.left()), picture.top() - size.height()},
  };
  for (const QPoint& at : tries) {
    if (screen.contains(QRect(at, size))) return at;
  }
  // No room anywhere: the corner of the screen that covers the least of the
  // picture.
  const QPoint corners[] = {
      {screen.right() + 1 - size.width(), screen.top()},
      {screen.right() + 1 - size.width(), screen.bottom() + 1 - size.height()},
      {screen.left(), screen.top()},
      {screen.left(), screen.bottom() + 1 - size.height()},
  };
  QPoint best = corners[0];
  std::int64_t least = -1;
  for (const QPoint& at : corners) {
    // Rectangles that do not meet intersect to an empty one of width and height 0, so such a
    // corner counts as area 0.
    const QRect covered = QRect(at, size) & picture;
    const std::int64_t area = std::int64_t{covered.width()} * covered.height();
    // The strict comparison keeps the earlier corner on a tie, so top right is preferred; -1 means
    // that none has been measured yet.
    if (least < 0 || area < least) {
      least = area;
      best = at;
    }
  }
  return best;
}

QToolButton* CExploreWnd::Thumbnail(int index) const {
  if (index < 0 || index >= kCount) return nullptr;
  return m_thumbs[static_cast<std::size_t>(index)];
}

bool CExploreWnd::IsBusy() const { return m_job != nullptr; }

// Does nothing while a job runs, and keeps an existing gallery if only parameters other than the
// formula differ.
void CExploreWnd::ShowFor(const ParameterSet& p) {
  if (IsBusy() || (!m_candidates.empty() && m_formula == p.m_formula)) return;
  OnShuffle();
}

// Compares the document's formula with that of the running job or, when idle, of the gallery on
// show, so a change of colours or size makes no new gallery. Nor does a pick from the gallery on
// show when idle, since it carries the same formula.
void CExploreWnd::FollowDocument() {
  if (!isVisible()) return;
  const std::string& formula = m_document->m_formula;
  if (m_pending) {
    if (m_pending->fromDocument) return;  // it takes the formula when it starts
  } else if (m_job) {
    if (m_job->base.m_formula == formula) return;
  } else if (m_formula == formula) {
    return;
  }
  OnShuffle();
}

// generate() yields 32 bits, so shuffled seeds end at 4294967295, while typed ones may use all 64.
void CExploreWnd::OnShuffle() { Generate(QRandomGenerator::global()->generate()); }

void CExploreWnd::OnMoreLikeThis() {
  // m_chosen is -1 from each new gallery until a picture is picked.
  if (m_chosen < 0 || m_chosen >= static_cast<int>(m_candidates.size())) return;
  // Picture K of the gallery of seed S: the mutations of seed StreamSeed(S,
  // K), as a typed "NAME.K" makes them again.
  const int picture = m_chosen + 1;
  Request request;
  request.fromDocument = false;
  request.base = m_candidates[static_cast<std::size_t>(m_chosen)].parameters;
  // m_seed already includes earlier picks. With "2024.3" on show it is StreamSeed(2024, 3); taking
  // picture 5 gives StreamSeed(m_seed, 5) and the name "2024.3.5", the same chain the worker walks
  // for that name when typed.
  request.seed = StreamSeed(m_seed, static_cast<std::uint64_t>(picture));
  request.name = m_seedName + QLatin1Char('.') + QString::number(picture);
  Queue(std::move(request));
}

// "2024.3.12" gives 2024 and {3, 12}, and "2024" gives no picks. "2024..3", "2024.0", "2024.13"
// and a seed beyond 64 bits give nullopt.
std::optional<std::pair<std::uint64_t, std::vector<int>>> CExploreWnd::ParseSeedName(
    const QString& text) {
  const QStringList parts = text.trimmed().split(QLatin1Char('.'));
  bool ok = false;
  const qulonglong seed = parts.front().toULongLong(&ok);
  // toULongLong takes a leading plus sign, which is no part of a seed name, so it is refused
  // separately.
  if (!ok || parts.front().isEmpty() || parts.front().startsWith(QLatin1Char('+'))) {
    return std::nullopt;
  }
  std::vector<int> picks;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const int picture = parts[i].toInt(&ok);
    if (!ok || parts[i].startsWith(QLatin1Char('+')) || picture < 1 || picture > kCount) {
      return std::nullopt;
    }
    picks.push_back(picture);
  }
  return std::pair{static_cast<std::uint64_t>(seed), picks};
}

// Text that does not parse changes only the status line; the gallery and any running job stay.
void CExploreWnd::OnSeedEntered() {
  const auto parsed = ParseSeedName(m_seedField->text());
  if (!parsed) {
    m_status->setText(
        QStringLiteral("A seed is a whole number from 0 to 18446744073709551615, followed by "
                       "the pictures of More Like This (1 to 12), as in 2024.3."));
    return;
  }
  Generate(parsed->first, parsed->second);
}

// The name is rebuilt from the numbers, so a typed "007.03" is shown as "7.3".
void CExploreWnd::Generate(std::uint64_t seed, const std::vector<int>& picks) {
  Request request;
  request.seed = seed;
  request.picks = picks;
  request.name = QString::number(seed);
  for (const int picture : picks) request.name += QLatin1Char('.') + QString::number(picture);
  Queue(std::move(request));
}

// A running job is not cancelled. The new request waits and replaces one already waiting, so only
// the latest is made, and the field shows its name at once.
void CExploreWnd::Queue(Request request) {
  m_seedField->setText(request.name);
  if (IsBusy()) {
    m_pending = std::move(request);
    return;
  }
  Start(std::move(request));
}

// Runs only when no job is active: Queue checks that, and Finish clears m_job first. The document
// is read here rather than when the request was queued, so a waiting request sees later edits.
void CExploreWnd::Start(Request request) {
  const ParameterSet base =
      request.fromDocument ? m_document->GetParameterSet() : std::move(request.base);
  // Returns before m_job is set, so a refused formula does not leave the window busy.
  if (!FormulaIdFromName(base.m_formula)) {
    m_status->setText(QStringLiteral("The formula \"%1\" is not one of the eighteen.")
                          .arg(QString::fromStdString(ShortenedForMessage(base.m_formula))));
    return;
  }
  auto job = std::make_shared<Job>();
  job->base = base;
  job->seed = request.seed;
  job->mutate = !request.fromDocument;
  job->look = m_document->GetParameterSet();
  job->picks = std::move(request.picks);
  job->name = request.name;
  m_job = job;
  m_shuffleButton->setEnabled(true);
  const QString formula = QString::fromStdString(ShortenedForMessage(base.m_formula));
  // The title names the formula of the gallery on show.
  if (m_candidates.empty()) setWindowTitle(QStringLiteral("Explore: %1").arg(formula));
  m_status->setText(
      job->mutate || !job->picks.empty()
          ? QStringLiteral("Seed %1: looking for pictures of %2 like the one "
                           "taken\u2026")
                .arg(job->name, formula)
          : QStringLiteral("Seed %1: looking for pictures of %2\u2026").arg(job->name, formula));
  // m_job keeps the Job alive until Finish or the destructor has waited for the worker, so the
  // bare pointer stays valid. The search touches nothing but the Job: no widget, no member of the
  // window.
  Job* raw = job.get();
  const bool started = m_worker.Start(
      [raw] {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t seed = raw->seed;
        Gallery gallery =
            MakeGallery(raw->base, seed, raw->mutate, kCount, kThumbWidth, kThumbHeight);
        for (const int picture : raw->picks) {
          // A gallery may hold fewer than kCount pictures, so a pick that ParseSeedName accepted
          // can still be absent. This has to be checked before the index below.
          if (picture > static_cast<int>(gallery.candidates.size())) {
            raw->missing = picture;
            break;
          }
          const ParameterSet taken =
              gallery.candidates[static_cast<std::size_t>(picture - 1)].parameters;
          seed = StreamSeed(seed, static_cast<std::uint64_t>(picture));
          // Every gallery after the first is of mutations, whatever raw->mutate says about the
          // first.
          gallery = MakeGallery(taken, seed, true, kCount, kThumbWidth, kThumbHeight);
        }
        raw->lastSeed = seed;
        raw->candidates = std::move(gallery.candidates);
        // Drawn again as the document would draw them, so that a pick looks
        // like its thumbnail.
        raw->thumbs.assign(raw->candidates.size(), PixelBuffer());
        // The vector has its final size before the loop and each call writes only its own slot, so
        // the calls need no lock among themselves.
        ThreadPool::Shared().ParallelFor(raw->candidates.size(), [raw](std::size_t i) {
          raw->thumbs[i] = RenderShownThumbnail(ShownAs(raw->candidates[i].parameters, raw->look),
                                                kThumbWidth, kThumbHeight);
        });
        raw->seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      [this, job] {
        // Queued to the window's thread; the window waits for this job before
        // it goes, so `this` is still there when the call is made.
        QMetaObject::invokeMethod(
            this, [this, job] { Finish(job); }, Qt::QueuedConnection);
      });
  // Without clearing m_job, IsBusy would stay true and Queue would park every later request with
  // no Finish to start it.
  if (!started) {
    // No thread for the search: the gallery stays as it was.
    m_job.reset();
    m_pending.reset();
    m_status->setText(
        QStringLiteral("Could not look for pictures: %1.").arg(QLatin1String(kNoThreadReason)));
  }
}

// Runs on the window's thread. The wait lets the worker end before its results are read and before
// Start uses it again, and m_job is cleared before a pending request starts.
void CExploreWnd::Finish(std::shared_ptr<Job> job) {
  if (job != m_job) return;
  m_worker.Wait();
  m_job.reset();
  if (job->missing > 0) {
    // The gallery on show stays.
    m_status->setText(QStringLiteral("Seed %1 has no picture %2 to make more like: try "
                                     "another.")
                          .arg(job->name, QString::number(job->missing)));
    // Emitted here too: the signal marks the end of a job, not necessarily new pictures.
    emit galleryReady();
    if (m_pending) {
      Request next = std::move(*m_pending);
      // Emptied before Start, or the next Finish would run the same request again.
      m_pending.reset();
      Start(std::move(next));
    }
    return;
  }
  // Candidates, thumbnails, formula, seed and name are replaced together, since Pick,
  // OnMoreLikeThis and FollowDocument take them as describing one gallery.
  m_candidates = std::move(job->candidates);
  m_shownThumbs = std::move(job->thumbs);
  m_formula = job->base.m_formula;
  m_seed = job->lastSeed;
  m_seedName = job->name;
  // The old index would point into the gallery just replaced.
  m_chosen = -1;
  setWindowTitle(
      QStringLiteral("Explore: %1").arg(QString::fromStdString(ShortenedForMessage(m_formula))));
  m_moreButton->setEnabled(false);
  for (int i = 0; i < kCount; ++i) {
    QToolButton* button = m_thumbs[static_cast<std::size_t>(i)];
    button->setChecked(false);
    if (i < static_cast<int>(m_candidates.size())) {
      const Candidate& c = m_candidates[static_cast<std::size_t>(i)];
      button->setIcon(QIcon(QPixmap::fromImage(
          PictureToImage(m_shownThumbs[static_cast<std::size_t>(i)], kThumbWidth, kThumbHeight))));
      // fill is a fraction: 0.25 is shown as 25%.
      button->setToolTip(QStringLiteral("Dimension %1, fills %2% of its box")
                             .arg(DimensionOf(c.screening), 0, 'f', 2)
                             .arg(c.screening.fill * 100.0, 0, 'f', 0));
      button->setEnabled(true);
    } else {
      // A short gallery leaves its last buttons blank and disabled, clearing what the previous one
      // showed there.
      button->setIcon(QIcon());
      button->setToolTip(QString());
      button->setEnabled(false);
    }
  }
  m_status->setText(QStringLiteral("Seed %1, %2: %3 pictures in %4 s. Click one to take it.")
                        .arg(m_seedName)
                        .arg(QString::fromStdString(ShortenedForMessage(m_formula)))
                        .arg(m_candidates.size())
                        .arg(job->seconds, 0, 'f', 2));
  emit galleryReady();
  if (m_pending) {
    Request next = std::move(*m_pending);
    m_pending.reset();
    Start(std::move(next));
  }
}

void CExploreWnd::Pick(int index) {
  if (index < 0 || index >= static_cast<int>(m_candidates.size())) return;
  const ParameterSet& c = m_candidates[static_cast<std::size_t>(index)].parameters;
  // The candidate's orbit, in the document's picture: its size, iterations,
  // colours and plot mode stay, the window is fitted to them.
  ParameterSet p = m_document->GetParameterSet();
  p.m_formula = c.m_formula;
  p.m_a = c.m_a;
  p.m_b = c.m_b;
  p.m_c = c.m_c;
  p.m_d = c.m_d;
  p.m_e = c.m_e;
  p.m_initialX = c.m_initialX;
  p.m_initialY = c.m_initialY;
  m_chosen = index;
  // The buttons form no exclusive group, so the marks are set by hand. This also restores the mark
  // when the chosen picture is clicked again, as that click has just unchecked it.
  for (int i = 0; i < kCount; ++i) m_thumbs[static_cast<std::size_t>(i)]->setChecked(i == index);
  m_moreButton->setEnabled(true);
  // Fitted to the whole picture at the document's iterations; a long fit
  // runs on a thread of its own and the pick goes in when it ends.
  m_controller->ApplyFitted(p, false, "Explore Pick");
}

// Finish does not look at visibility, so a job that ends while the window is hidden still fills
// the buttons, and ShowFor keeps that gallery if its formula matches.
void CExploreWnd::closeEvent(QCloseEvent* event) {
  // The window hides; a gallery being made is kept for the next showing.
  QDialog::closeEvent(event);
}
