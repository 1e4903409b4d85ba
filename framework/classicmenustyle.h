// The classic three-dimensional look for popup menus: a grey face inside a
// raised double-edged frame, the highlighted item drawn as a raised bevel
// with its text left in black, separators etched into the face, and greyed
// items embossed. Everything else is drawn by the base style (Fusion).
//
// Give it to the menus with QWidget::setStyle; it outlives them when it is
// a child of the frame.
#pragma once

#include <QColor>
#include <QProxyStyle>

class ClassicMenuStyle : public QProxyStyle {
  Q_OBJECT

 public:
  ClassicMenuStyle();

  // The classic colours.
  static QColor Face() { return {0xd4, 0xd0, 0xc8}; }
  static QColor Highlight3d() { return {0xff, 0xff, 0xff}; }
  static QColor Light3d() { return {0xe8, 0xe6, 0xe1}; }
  static QColor Shadow3d() { return {0x80, 0x80, 0x80}; }
  static QColor DarkShadow3d() { return {0x40, 0x40, 0x40}; }
  static QColor Text() { return {0, 0, 0}; }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr, QStyleHintReturn* returnData = nullptr) const override;
  void polish(QWidget* widget) override;
  using QProxyStyle::polish;

  // Draws a bevel of one-pixel edges: `topLeft` along the top and left,
  // `bottomRight` along the bottom and right, inside `rect`.
  static void DrawEdge(QPainter* painter, const QRect& rect, const QColor& topLeft,
                       const QColor& bottomRight);

 private:
  void DrawMenuItem(const class QStyleOptionMenuItem* item, QPainter* painter,
                    const QWidget* widget) const;
};
