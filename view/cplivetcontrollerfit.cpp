// Fit Window: the fit runs the orbit a few times, which for a long orbit
// takes as long as a render, so it runs in the background, on a copy of the
// parameters, and the window stays responsive meanwhile.
#include <QMetaObject>

#include "document/cplivetdoc.h"
#include "engine/backgroundjob.h"
#include "engine/density.h"
#include "engine/threadpool.h"
#include "engine/windowfit.h"
#include "view/cplivetcontroller.h"

struct CPlivetController::FitState {
  ParameterSet params;  // the job's copy
  // ApplyFitted: the document's parameters when the fit began; the fitted
  // parameters go in without a question while the document still has them.
  bool apply = false;
  bool confirm = false;         // offer the window before it goes in
  const char* label = nullptr;  // the step's name for the Edit menu
  ParameterSet before;
  WindowFit fit;          // written by the job, read once it has ended
  bool noThread = false;  // the job could not start
  BackgroundJob job;      // last: it ends before the members it writes go
};

bool CPlivetController::IsFitting() const { return m_fit != nullptr; }

bool CPlivetController::DropFit() {
  if (!m_fit) return false;
  m_fit->job.Stop();
  m_fit->job.Wait();
  m_fit.reset();
  return true;
}

void CPlivetController::CancelFit() {
  if (DropFit()) emit fitFinished(QStringLiteral("stopped"));
}

void CPlivetController::OnFitWindow() { StartFit(m_document->GetParameterSet(), false); }

void CPlivetController::ApplyFitted(const ParameterSet& p, bool confirm, const char* label) {
  CancelFit();
  if (PassIterations(p) <= kQuickFitIterations) {
    ParameterSet fitted = p;
    const WindowFit fit = FitWindow(fitted);
    if (fit.ok) {
      fitted.m_top = fit.top;
      fitted.m_left = fit.left;
      fitted.m_bottom = fit.bottom;
      fitted.m_right = fit.right;
    } else if (fit.cyclePeriod != 0) {
      // The change goes in with its old window, and the user learns why.
      emit fitFinished(QString::fromStdString(fit.reason));
    }
    if (confirm && !ConfirmFitted(fitted)) return;
    ApplyParameters(fitted, Apply::Render, label);
    return;
  }
  StartFit(p, true, confirm, label);
}

void CPlivetController::StartFit(const ParameterSet& p, bool apply, bool confirm,
                                 const char* label) {
  CancelFit();
  auto state = std::make_shared<FitState>();
  state->params = p;
  state->apply = apply;
  state->confirm = confirm;
  state->label = label;
  state->before = m_document->GetParameterSet();
  FitState* fit = state.get();
  CPlivetController* controller = this;
  m_fit = std::move(state);
  emit fitStarted();
  const auto finish = [controller] {
    // Queued to the controller's thread; the controller waits for this job
    // before it or the state goes, and a cancelled fit's message finds no
    // state.
    QMetaObject::invokeMethod(
        controller, [controller] { controller->FinishFit(); }, Qt::QueuedConnection);
  };
  const bool started = fit->job.Start(
      [fit] {
        fit->fit = FitWindow(fit->params,
                             [fit](std::int64_t, std::int64_t) { return !fit->job.Stopping(); });
      },
      finish);
  if (!started) {
    // No thread for it: the fit ends at once with the reason, the document
    // as it was.
    fit->fit.reason = kNoThreadReason;
    fit->noThread = true;
    QMetaObject::invokeMethod(
        controller, [controller] { controller->FinishFit(); }, Qt::QueuedConnection);
  }
}

void CPlivetController::FinishFit() {
  if (!m_fit || !(m_fit->noThread || m_fit->job.Ended())) return;
  m_fit->job.Wait();
  const WindowFit fit = m_fit->fit;
  const bool apply = m_fit->apply;
  const bool confirm = m_fit->confirm;
  const char* label = m_fit->label;
  ParameterSet p = m_fit->params;
  const bool current =
      SameParameterBits(apply ? m_fit->before : m_fit->params, m_document->GetParameterSet());
  m_fit.reset();
  if (apply) {
    // A pick whose orbit no window fits keeps the window it came with.
    if (!current) {
      emit fitFinished(QStringLiteral("stopped"));
      return;
    }
    emit fitFinished(!fit.ok && fit.cyclePeriod != 0 ? QString::fromStdString(fit.reason)
                                                     : QString());
    if (fit.ok) {
      p.m_top = fit.top;
      p.m_left = fit.left;
      p.m_bottom = fit.bottom;
      p.m_right = fit.right;
    }
    if (confirm && !ConfirmFitted(p)) return;
    ApplyParameters(p, Apply::Render, label);
    return;
  }
  if (!fit.ok) {
    emit fitFinished(QString::fromStdString(fit.reason));
    return;
  }
  // The parameters changed behind the fit's back: its window is for others.
  if (!current) {
    emit fitFinished(QStringLiteral("stopped"));
    return;
  }
  emit fitFinished(QString());
  p.m_top = fit.top;
  p.m_left = fit.left;
  p.m_bottom = fit.bottom;
  p.m_right = fit.right;
  ProposeWindow(p);
}

void CPlivetController::ProposeWindow(const ParameterSet& fitted) {
  if (m_questions.propose) {
    m_questions.propose(fitted.m_top, fitted.m_left, fitted.m_bottom, fitted.m_right);
    return;
  }
  // No one to ask: the window goes in on what the document has now.
  ParameterSet p = m_document->GetParameterSet();
  p.m_top = fitted.m_top;
  p.m_left = fitted.m_left;
  p.m_bottom = fitted.m_bottom;
  p.m_right = fitted.m_right;
  ApplyParameters(p);
}

bool CPlivetController::ConfirmFitted(const ParameterSet& fitted) {
  return !m_questions.confirm || m_questions.confirm(fitted);
}
