// Placeholder until the canvas view lands.
#include "cplivetview.h"

#include "cplivetdoc.h"

CPlivetView::CPlivetView(CPlivetDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document) {}
CPlivetView::~CPlivetView() = default;
void CPlivetView::OnInitialUpdate() {}
void CPlivetView::OnRender() {}
void CPlivetView::StopRender() {}
bool CPlivetView::IsRendering() const { return false; }
void CPlivetView::paintEvent(QPaintEvent*) {}
void CPlivetView::resizeEvent(QResizeEvent*) {}
void CPlivetView::mousePressEvent(QMouseEvent*) {}
void CPlivetView::mouseMoveEvent(QMouseEvent*) {}
void CPlivetView::mouseReleaseEvent(QMouseEvent*) {}
void CPlivetView::keyPressEvent(QKeyEvent*) {}
bool CPlivetView::viewportEvent(QEvent* e) { return QAbstractScrollArea::viewportEvent(e); }
QPoint CPlivetView::ClientToLogical(QPoint client) const { return client; }
void CPlivetView::RequestRender() {}
