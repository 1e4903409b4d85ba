// The controller beside the canvas view: the one way the document and its
// picture change once a document is open. It holds the render session (the
// pass in the background and the last pass's counts), the pictures kept for
// Back and Forward, the orbit report and Fit Window's job, and decides what
// a change needs: a new pass, a tone of the counts on show, or nothing but
// the next pass. It is no widget; the view paints what it holds and calls it
// for every change, and the Tone panel, the Explore window and the app follow
// its signals. Its parts: construction, the passes' ends, parameter changes,
// Back and Forward and their kept pictures (cplivetcontroller.cpp), Fit
// Window (cplivetcontrollerfit.cpp) and the tone (cplivetcontrollertone.cpp).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/parameterset.h"

class CPlivetDoc;
class DensityGrid;
class PictureCache;
class RenderSession;
struct OrbitReport;
struct PassResult;
struct Rgb16;

class CPlivetController : public QObject {
  Q_OBJECT

 public:
  explicit CPlivetController(CPlivetDoc* document, QObject* parent = nullptr);
  ~CPlivetController() override;

  CPlivetDoc& Document() const { return *m_document; }
  // The pass in the background and the counts of the last one, which the
  // view paints from and starts passes in.
  RenderSession& Session() const { return *m_session; }

  // --- changes of the document's parameters ---
  // The one door through which the document's parameters change after New
  // and Open: zoom in and out, recentre, the wheel, Settings OK, Fit Window,
  // a gallery pick, the Tone panel, pasted parameters (Back and Forward
  // restore states of the history). It
  //  - stops a running pass (not for a tone or a density option),
  //  - takes `p` into the document (a fresh black buffer when the image size
  //    changes),
  //  - records `p` in the document's history, so that Back returns to the
  //    parameters before it (nothing is recorded when `p` is what the
  //    document has already),
  //  - emits parametersChanged(), which the title's modified mark and the
  //    Back and Forward items follow,
  //  - and with Apply::Render asks for a render pass; Apply::KeepPicture
  //    leaves the picture as it is (Settings OK renders nothing, as ever).
  //    Apply::Retone, for a change of the tone alone, tones the picture on
  //    show again from its counts, during a pass or after it, with no new
  //    pass; Apply::NextPass, for the density options, leaves the picture
  //    and a running pass alone. With these two a `p` that the document
  //    holds already changes nothing and says nothing.
  // Returns false, with nothing changed, when no memory can be had for a new
  // image size; the caller tells the user. `label` names the change in the
  // Edit menu ("Undo Settings"); null: the history's own words for it.
  // Changes of one `gesture` (not 0: a slider drag) make one step of the
  // history; every other change is a step of its own.
  enum class Apply { Render, KeepPicture, Retone, NextPass };
  bool ApplyParameters(const ParameterSet& p, Apply how = Apply::Render,
                       const char* label = nullptr, std::uint64_t gesture = 0);
  // Back and Forward: restore the previous or next parameters of the
  // history and render them. Nothing happens at either end. A picture that
  // is still kept (see Pictures()) is shown at once, with its counts and its
  // orbit report, and not rendered again.
  void OnBack();
  void OnForward();
  bool CanGoBack() const;
  bool CanGoForward() const;
  // The change Back would undo and Forward would redo ("Zoom In",
  // "Settings"); empty when there is none.
  QString BackLabel() const;
  QString ForwardLabel() const;

  // After New and Open: no pass, no screen of the last one, no counts (a
  // new document's picture is not the old counts).
  void DropPicture();

  // --- the render pass (the view starts it in Session()) ---
  // Stops a running pass and waits for it; what it drew is kept and becomes
  // the document's picture. Called before anything changes the document.
  void StopRender();
  // Actions "Stop Rendering" (Esc): stops a running pass at once and keeps
  // what it drew on the screen. Nothing happens when no pass runs.
  void OnStopRender();
  bool IsRendering() const;
  // While a pass runs: the picture on the screen at this moment, the pass's
  // buffer as far as it has got (black before it starts drawing), into
  // `pixels`; true. The pass goes on. False when no pass runs. May throw
  // std::bad_alloc.
  bool PictureInProgress(std::vector<std::uint32_t>& pixels) const;

  // The pictures of the last completed passes, within a memory budget
  // (PictureCache::kDefaultBudget), for Back and Forward.
  PictureCache& Pictures() { return *m_pictures; }
  // The orbit report of the last pass that ended (completed or stopped);
  // null before the first.
  const OrbitReport* LastReport() const { return m_lastReport.get(); }

  // --- Fit Window (cplivetcontrollerfit.cpp) ---
  // Actions "Fit Window": fits the window to the orbit in the background
  // (the window stays responsive), then offers it as a zoom is offered (the
  // questions' `propose`) and renders it. fitFinished(reason) reports the
  // end: an empty reason once the proposal has been made, else why no window
  // could be fitted. A change of the parameters, New or Open cancels a fit.
  void OnFitWindow();
  // Takes `p` into the document as ApplyParameters(p) does, with its window
  // fitted first and without a question (a gallery pick). A fit of at most
  // kQuickFitIterations iterations in all runs at once; a longer one on the
  // fit's background job, as Fit Window's does, and `p` goes in when it ends,
  // unless the document changed meanwhile.
  static constexpr std::int64_t kQuickFitIterations = 2'000'000;
  // With `confirm`, the fitted window is first offered as a zoom is (the
  // questions' `confirm`), and nothing changes unless it is accepted.
  // `label` names the step for the Edit menu, as for ApplyParameters.
  void ApplyFitted(const ParameterSet& p, bool confirm = false, const char* label = nullptr);
  bool IsFitting() const;
  void CancelFit();
  // How a fitted window is offered to the user; the view asks them. Left
  // empty (no view), Fit Window's window goes in at once and a pick's is
  // taken as accepted.
  struct WindowQuestions {
    // Offers the window Fit Window found as a zoom to it, and applies it
    // when it is accepted.
    std::function<void(double top, double left, double bottom, double right)> propose;
    // True when a pick's fitted window is accepted.
    std::function<bool(const ParameterSet& fitted)> confirm;
  };
  void SetWindowQuestions(WindowQuestions questions) { m_questions = std::move(questions); }

  // --- density pictures (cplivetcontrollertone.cpp) ---
  // The Tone panel's values (see CTonePanel::Values()): the document takes
  // their tone fields through ApplyParameters with Apply::Retone, or their
  // density options with Apply::NextPass; every other field stays the
  // document's. `gesture` as for ApplyParameters (CTonePanel::Gesture()).
  void ApplyTone(const ParameterSet& values, std::uint64_t gesture = 0);
  void ApplyDensityOptions(const ParameterSet& values, std::uint64_t gesture = 0);
  // Tones the picture again from the counts of the pass that made it, with
  // the document's gamma and brightness. False, with nothing changed, when
  // the picture on show has no counts (a classic pass, or after New, Open or
  // a change of size).
  bool Retone();
  // The picture on show (or in progress) has counts to re-tone.
  bool HasDensityCounts() const;
  // The document's picture toned again from its counts at 16 bits a
  // channel, into `pixels`, for a 16-bit PNG; false, with `pixels` left
  // alone, when no pass runs and Retone would have no counts to tone. May
  // throw std::bad_alloc.
  bool DensityPicture16(std::vector<Rgb16>& pixels) const;

 signals:
  // The document's parameters changed through ApplyParameters, Back or
  // Forward: once for each change.
  void parametersChanged();
  // The picture on show changed without the parameters: a pass ended (and
  // the document took its picture, or kept its own), a kept picture came
  // back, or the counts were toned again. Once for each change.
  void pictureChanged();
  // A pass started, made progress, or ended (completed or stopped).
  void renderStarted(qint64 total);
  void renderProgress(qint64 done, qint64 total);
  void renderFinished(qint64 iterations, double seconds, bool stopped);
  // A pass that could not run (no memory for it): nothing was rendered.
  void renderFailed();
  // A pass found no memory for its picture of width x height; it drew
  // nothing and the document kept its own.
  void renderOutOfMemory(int width, int height);
  // A pass ended, or a kept picture came back, and LastReport() describes it.
  void orbitReported();
  void fitStarted();
  void fitFinished(const QString& reason);

  // --- for the view ---
  // A change asks for a render pass; `resized`: the picture's size changed.
  void renderWanted(bool resized);
  // A pass's worker ended and the document has taken what it drew; before
  // pictureChanged() and the pass's other signals.
  void passEnded(const PassResult& pass);
  // Back or Forward showed a kept picture, drawn with formula `formulaId`,
  // in place of a render; before pictureChanged().
  void keptPictureShown(int formulaId, bool resized);

 private:
  // Takes over the result of a pass whose worker has ended; a no-op when
  // no pass is running or its worker is still at work. `showScreen` keeps
  // the screen image on show until the next ordinary repaint.
  void FinishRender(bool showScreen);
  // The parameters to tone a pass's counts with: the pass's, with the
  // document's fields of the tone (gamma, brightness, ...).
  ParameterSet ToneParameters(const ParameterSet& pass) const;
  // The counts of the document's picture when no pass runs: those of the
  // pass that made it, unless New, Open or a change of size came since.
  const DensityGrid* DocumentCounts() const;
  // Takes a state of the history into the document and renders it.
  bool RestoreParameters(const ParameterSet& p);
  // Shows the kept picture of `p`, taken into the document; false when none
  // is kept (or no memory can be had for it), with nothing changed.
  bool ShowKeptPicture(const ParameterSet& p);
  // Keeps the document's picture, just made by `pass`.
  void KeepPicture(const PassResult& pass);

  struct FitState;  // the worker of Fit Window
  void StartFit(const ParameterSet& p, bool apply, bool confirm = false,
                const char* label = nullptr);
  void FinishFit();
  // Ends a fit, if one runs, without a word; true when one ran.
  bool DropFit();
  // The window of `p` offered and, when accepted, applied (see
  // WindowQuestions).
  void ProposeWindow(const ParameterSet& fitted);
  bool ConfirmFitted(const ParameterSet& fitted);

  CPlivetDoc* m_document;
  std::unique_ptr<RenderSession> m_session;  // the pass, its buffers and counts
  std::unique_ptr<PictureCache> m_pictures;
  std::shared_ptr<OrbitReport> m_lastReport;
  std::shared_ptr<FitState> m_fit;  // shared: FitState is complete only in its own file
  WindowQuestions m_questions;
};
