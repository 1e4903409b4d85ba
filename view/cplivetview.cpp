// The canvas view's construction and its render commands: Render, and the
// pass's start and end as the view sees them.
//
// A pass runs in the background in the controller's render session
// (rendersession.h), on a copy of the parameter set, into a pixel buffer of
// its own. About thirty times a second the session says so and the view
// repaints the viewport from that buffer as the pass's screen: the pass's
// white W x H rectangle at the origin with the picture at the offsets, read
// with relaxed atomic loads while the pass stores. The pass thus runs
// exactly as plivet-render runs it, with no second raster to draw into.
// When the worker ends the controller gives its buffer to the document
// (cplivetcontroller.cpp) and the view takes the offsets it drew with.
#include "view/cplivetview.h"

#include <QScrollBar>
#include <memory>
#include <utility>

#include "document/cplivetdoc.h"
#include "engine/render.h"
#include "view/cplivetcontroller.h"
#include "view/rendersession.h"

CPlivetView::CPlivetView(CPlivetDoc* document, QWidget* parent)
    : CPlivetView(nullptr, document, parent) {}

CPlivetView::CPlivetView(CPlivetController* controller, QWidget* parent)
    : CPlivetView(controller, &controller->Document(), parent) {}

CPlivetView::CPlivetView(CPlivetController* controller, CPlivetDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_ownController(controller == nullptr ? std::make_unique<CPlivetController>(document)
                                            : nullptr),
      m_controller(controller == nullptr ? m_ownController.get() : controller),
      m_document(document),
      m_session(&m_controller->Session()) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // Every paint covers its whole region: margins with the background, the
  // picture from the pixel buffer or the screen image.
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // The recentre mode changes the cursor on moves without a button held.
  viewport()->setMouseTracking(true);
  // The right button belongs to the zoom out; no context menu, not even the
  // main window's.
  setContextMenuPolicy(Qt::PreventContextMenu);
  viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
  // The whole image at each tick, in one paint that copies what is visible
  // of it.
  connect(m_session, &RenderSession::ticked, this, [this] { viewport()->update(); });
  CPlivetController* c = m_controller;
  connect(c, &CPlivetController::passEnded, this, &CPlivetView::FinishRender);
  connect(c, &CPlivetController::keptPictureShown, this, &CPlivetView::ShowKeptPicture);
  connect(c, &CPlivetController::renderWanted, this, &CPlivetView::RenderWanted);
  connect(c, &CPlivetController::pictureChanged, this, [this] { viewport()->update(); });
  // Fit Window's window is offered as a zoom is.
  c->SetWindowQuestions(
      {[this](double top, double left, double bottom, double right) {
         ProposeWindow(top, left, bottom, right);
       },
       [this](const ParameterSet& fitted) { return ConfirmFittedWindow(fitted); }});
}

CPlivetView::~CPlivetView() {
  m_paramDrag.reset();
  m_controller->SetWindowQuestions({});
  // The document may already be gone: the controller of the view's own
  // stops the pass and keeps nothing.
  m_ownController.reset();
}

// --- commands ---------------------------------------------------------------

void CPlivetView::OnInitialUpdate() {
  m_controller->DropPicture();
  viewport()->update();
  SetScrollSizes(QSize(m_clientWidth, m_clientHeight));
}

void CPlivetView::OnRender() {
  m_controller->StopRender();
  m_rendered = 0;
  const CPlivetDoc& doc = *m_document;
  SetScrollSizes(
      QSize(std::max(m_clientWidth, doc.m_width), std::max(m_clientHeight, doc.m_height)));
  viewport()->update();
}

void CPlivetView::RequestRender() {
  m_controller->StopRender();
  m_rendered = 0;
  viewport()->update();
}

void CPlivetView::RenderWanted(bool resized) {
  if (resized)
    OnRender();  // the scroll sizes follow the new picture
  else
    RequestRender();
}

// --- the render pass --------------------------------------------------------

void CPlivetView::StartRender() {
  const CPlivetDoc& doc = *m_document;
  m_session->DropScreen();
  // Placed before the pass, so that the mouse maps positions onto the
  // picture while it builds up.
  CentrePicture();
  UpdateScrollBars();
  m_session->Start(doc.GetParameterSet(), m_formulaId, QPoint(m_offsetX, m_offsetY));
}

void CPlivetView::CentrePicture() {
  m_offsetX = CentringOffset(m_clientWidth, m_document->m_width);
  m_offsetY = CentringOffset(m_clientHeight, m_document->m_height);
}

void CPlivetView::FinishRender(const PassResult& pass) {
  m_formulaId = pass.outcome.formula;
  m_rendered = 1;
  UpdateScrollBars();
  viewport()->update();
}

void CPlivetView::ShowKeptPicture(int formulaId, bool resized) {
  m_formulaId = formulaId;
  m_rendered = 1;
  // It stands for the render Back would otherwise start at a new size.
  if (resized) {
    SetScrollSizes(QSize(std::max(m_clientWidth, m_document->m_width),
                         std::max(m_clientHeight, m_document->m_height)));
  }
  viewport()->update();
}
