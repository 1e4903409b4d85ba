// The Explore window: a gallery of random attractors for the document's
// formula. Candidates are drawn from a seed, screened and ranked by what
// their pictures show (explore.h), and the best twelve are rendered as
// thumbnails on the program's thread pool. Clicking one takes its
// parameters into the document, with the window fitted to the picture, and
// renders them; Back undoes it. "Shuffle" draws a new seed, "More Like This"
// mutates around the last candidate taken, and a seed typed in and
// confirmed with Enter makes its gallery again.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <vector>

#include "explore.h"

class CPlivetDoc;
class CPlivetView;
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

  CExploreWnd(CPlivetDoc* document, CPlivetView* view, QWidget* parent = nullptr);
  ~CExploreWnd() override;

  // Shown from Actions "Explore": a gallery for the formula of `p`, made
  // afresh when the one on show is for another formula (or there is none).
  void ShowFor(const ParameterSet& p);
  // Makes the gallery of `seed`: random candidates for the document's
  // formula, or with `mutate` mutations of the last candidate taken. Works
  // in the background; galleryReady() follows.
  void Generate(std::uint64_t seed, bool mutate);
  void OnShuffle();
  void OnMoreLikeThis();
  // A click on thumbnail `index`.
  void Pick(int index);

  bool IsBusy() const;
  std::uint64_t Seed() const { return m_seed; }
  const std::vector<Candidate>& Candidates() const { return m_candidates; }
  int Chosen() const { return m_chosen; }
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
  void Start(std::uint64_t seed, bool mutate);
  void Finish(std::shared_ptr<Job> job);
  void OnSeedEntered();

  CPlivetDoc* m_document;
  CPlivetView* m_view;
  QLineEdit* m_seedField;
  QPushButton* m_shuffleButton;
  QPushButton* m_moreButton;
  QLabel* m_status;
  std::vector<QToolButton*> m_thumbs;

  std::vector<Candidate> m_candidates;  // the gallery on show, best first
  std::string m_formula;                // its formula
  std::uint64_t m_seed = 0;
  int m_chosen = -1;           // the candidate last taken into the document
  std::shared_ptr<Job> m_job;  // the gallery being made
  bool m_pending = false;      // another request came while one was made
  std::uint64_t m_pendingSeed = 0;
  bool m_pendingMutate = false;
};
