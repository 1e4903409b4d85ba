// Zoom and recentre gestures of CPlivetView (placeholder until they land).
#include "cplivetview.h"

void CPlivetView::OnRecenter() { m_recenterMode = 1; }
void CPlivetView::OnLButtonDown(QPoint) {}
void CPlivetView::OnMouseMove(QPoint) {}
void CPlivetView::OnLButtonUp(QPoint) {}
void CPlivetView::OnRButtonUp(QPoint) {}
void CPlivetView::PaintBand(QPainter&) {}
void CPlivetView::CancelSelection() {}
