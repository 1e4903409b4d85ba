// The Explore window: a gallery of random attractors for the document's
// formula, which its title names. Candidates are drawn from a seed,
// screened, ranked by what their pictures show and picked for variety
// (explore.h), and the twelve are rendered as thumbnails on the program's
// thread pool. Clicking one takes its parameters into the document, with
// the window fitted to the picture, and renders them; Back undoes it.
// "Shuffle" draws a new seed, "More Like This" mutates around the last
// candidate taken, and a seed typed in and confirmed with Enter makes its
// gallery again. The gallery of More Like This on picture K of the gallery
// named S is named S.K ("2024.3", "2024.3.11"), and that name typed in
// makes it again. When the document's formula changes while the window is
// shown, a gallery for the new formula follows.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/backgroundjob.h"
#include "engine/explore.h"

class CPlivetDoc;
class CPlivetController;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class CExploreWnd : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kColumns = 4;
  static constexpr int kRows = 3;
  static constexpr int kCount = kColumns * kRows;
  static constexpr int kThumbWidth = 160;
  static constexpr int kThumbHeight = 120;

  // A gallery beside `controller`'s document, which follows its changes and
  // takes a pick through it.
  explicit CExploreWnd(CPlivetController* controller, QWidget* parent = nullptr);
  ~CExploreWnd() override;

  // Shown from Actions "Explore": a gallery for the formula of `p`, made
  // afresh when the one on show is for another formula (or there is none).
  void ShowFor(const ParameterSet& p);
  // Makes the gallery of `seed`, random candidates for the document's
  // formula, then for each number K of `picks` in turn the gallery of More
  // Like This on its picture K (1 to 12). Works in the background;
  // galleryReady() follows.
  void Generate(std::uint64_t seed, const std::vector<int>& picks = {});
  void OnShuffle();
  void OnMoreLikeThis();
  // A new gallery when the window is shown and the document's formula is no
  // longer the one of the gallery on show (or being made).
  void FollowDocument();
  // A candidate as the document shows it: its orbit (formula, A to E, the
  // start) in `document`'s plot mode, colours, palette, tone and density
  // options. The thumbnails show this.
  static ParameterSet ShownAs(const ParameterSet& candidate, const ParameterSet& document);
  // Where the window goes when it first opens, top left corner of its frame
  // of `size`: beside `frame` (the main window) when `screen` has room, else
  // beside the picture (`picture`, on the screen) to its right, left, below
  // or above, else where it covers the least of the picture.
  static QPoint PlaceBeside(const QRect& frame, const QRect& picture, QSize size,
                            const QRect& screen);
  // The thumbnails as drawn, for tests.
  const std::vector<PixelBuffer>& Thumbnails() const { return m_shownThumbs; }

  // "2024.3.11" as a seed and its picks; nothing when it is not one.
  static std::optional<std::pair<std::uint64_t, std::vector<int>>> ParseSeedName(
      const QString& text);
  // A click on thumbnail `index`.
  void Pick(int index);

  bool IsBusy() const;
  // The seed the gallery on show was made with, and its name.
  std::uint64_t Seed() const { return m_seed; }
  QString SeedName() const { return m_seedName; }
  const std::string& Formula() const { return m_formula; }
  const std::vector<Candidate>& Candidates() const { return m_candidates; }
  QToolButton* Thumbnail(int index) const;
  QLineEdit* SeedField() const { return m_seedField; }
  QPushButton* MoreLikeThisButton() const { return m_moreButton; }
  QLabel* StatusLabel() const { return m_status; }

 signals:
  void galleryReady();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Job;
  // What a gallery is made from: the document's parameters (random
  // candidates), or a candidate of the gallery on show (its mutations).
  struct Request {
    bool fromDocument = true;
    ParameterSet base;  // when not from the document
    std::uint64_t seed = 0;
    std::vector<int> picks;
    QString name;
  };
  void Queue(Request request);
  void Start(Request request);
  void Finish(std::shared_ptr<Job> job);
  void OnSeedEntered();

  CPlivetDoc* m_document;
  CPlivetController* m_controller;
  QLineEdit* m_seedField;
  QPushButton* m_shuffleButton;
  QPushButton* m_moreButton;
  QLabel* m_status;
  std::vector<QToolButton*> m_thumbs;

  std::vector<Candidate> m_candidates;     // the gallery on show, in its order
  std::vector<PixelBuffer> m_shownThumbs;  // its thumbnails
  std::string m_formula;                   // its formula
  std::uint64_t m_seed = 0;                // the seed it was made with
  QString m_seedName;                      // and its name
  int m_chosen = -1;                       // the candidate last taken into the document
  std::shared_ptr<Job> m_job;              // the gallery being made
  std::optional<Request> m_pending;        // another request came while one was made
  BackgroundJob m_worker;                  // makes m_job's gallery
};
