/*
 * Draws and measures popup menus and leaves every other element to the base style. The sizes come
 * from pixelMetric and sizeFromContents, and the painting from drawPrimitive for the panel and its
 * frame and drawControl for what lies inside. Both sides use the constants below, so a change to
 * the layout in DrawMenuItem needs the same change in sizeFromContents. DrawEdge makes all the
 * bevels: light above and dark below looks raised, the reverse sunken.
 */
#include "framework/classicmenustyle.h"

#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <algorithm>

namespace {
constexpr int kFrameWidth = 3;     // two bevel lines and a line of face
constexpr int kCheckColumn = 20;   // room for the check mark on the left
constexpr int kTextRight = 12;     // space after the key hint
constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 9;

// Three strokes one pixel apart give the tick its weight. With the centre at (10, 10) the first
// runs from (7, 9) down to (9, 11) and up to (13, 7).
void DrawCheckMark(QPainter* painter, const QRect& box, const QColor& colour) {
  // A bold tick, as the classic menus draw it.
  const QPoint c = box.center();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(colour);
  for (int i = 0; i < 3; ++i) {
    painter->drawLine(c.x() - 3, c.y() - 1 + i, c.x() - 1, c.y() + 1 + i);
    painter->drawLine(c.x() - 1, c.y() + 1 + i, c.x() + 3, c.y() - 3 + i);
  }
  painter->restore();
}
}  // namespace

// The proxy style takes ownership of the style it is given.
ClassicMenuStyle::ClassicMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// The top and left lines stop a pixel short, so the top right and bottom left corners take the
// second colour. The painter is left with that pen, so callers save and restore it.
void ClassicMenuStyle::DrawEdge(QPainter* painter, const QRect& r, const QColor& topLeft,
                                const QColor& bottomRight) {
  painter->setPen(topLeft);
  painter->drawLine(r.left(), r.top(), r.right() - 1, r.top());
  painter->drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
  painter->setPen(bottomRight);
  painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  painter->drawLine(r.right(), r.top(), r.right(), r.bottom());
}

// The base style goes first, so that the colours set here are the ones that stay. Widgets other
// than menus get only the base treatment.
void ClassicMenuStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  if (qobject_cast<QMenu*>(widget) != nullptr) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Face());
    palette.setColor(QPalette::Button, Face());
    palette.setColor(QPalette::WindowText, Text());
    palette.setColor(QPalette::ButtonText, Text());
    widget->setPalette(palette);
  }
}

void ClassicMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
  if (element == PE_PanelMenu || element == PE_FrameMenu) {
    const QRect r = option->rect;
    painter->save();
    // Only the panel is filled; a frame request draws just the edges and leaves what is inside
    // them as it was.
    if (element == PE_PanelMenu) painter->fillRect(r, Face());
    // Outer edge: light face and dark shadow; inner edge: white and shadow.
    DrawEdge(painter, r, Light3d(), DarkShadow3d());
    DrawEdge(painter, r.adjusted(1, 1, -1, -1), Highlight3d(), Shadow3d());
    painter->restore();
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ClassicMenuStyle::drawControl(ControlElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
  if (element == CE_MenuItem) {
    // An option of another type gives null here and falls through to the base style.
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
      DrawMenuItem(item, painter, widget);
      return;
    }
  }
  // The space around the items gets the same face colour, or the base style's background would
  // show beside them.
  if (element == CE_MenuEmptyArea || element == CE_MenuHMargin || element == CE_MenuVMargin) {
    painter->fillRect(option->rect, Face());
    return;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

// Paints from back to front: face, bevel, check mark, arrow, text. The highlight is only an edge,
// so the text colour does not depend on it.
void ClassicMenuStyle::DrawMenuItem(const QStyleOptionMenuItem* item, QPainter* painter,
                                    const QWidget* widget) const {
  const QRect r = item->rect;
  painter->save();
  painter->fillRect(r, Face());

  if (item->menuItemType == QStyleOptionMenuItem::Separator) {
    // For a separator 9 pixels high at the top, the dark line falls on row 3 and the white one on
    // row 4.
    const int y = r.top() + r.height() / 2 - 1;
    painter->setPen(Shadow3d());
    painter->drawLine(r.left() + 1, y, r.right() - 1, y);
    painter->setPen(Highlight3d());
    painter->drawLine(r.left() + 1, y + 1, r.right() - 1, y + 1);
    painter->restore();
    return;
  }

  const bool enabled = item->state & State_Enabled;
  // Greyed items can be highlighted too, so that their prompt shows.
  const bool selected = item->state & State_Selected;
  if (selected) {
    // The raised bevel of the highlighted item.
    DrawEdge(painter, r, Highlight3d(), Shadow3d());
  }

  // For an item 20 pixels high at the origin the box covers columns 2 to 17 and rows 1 to 18,
  // clear of the text at column 22.
  const QRect checkBox(r.left() + 2, r.top() + 1, kCheckColumn - 4, r.height() - 2);
  if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
    // The colours are swapped to make the box look pressed in. A highlighted item leaves this out
    // and shows only its raised bevel.
    if (!selected) DrawEdge(painter, checkBox, Shadow3d(), Highlight3d());  // sunken
    DrawCheckMark(painter, checkBox, enabled ? Text() : Shadow3d());
  }

  QString text = item->text;
  QString keyHint;
  const qsizetype tab = text.indexOf(QLatin1Char('\t'));
  if (tab >= 0) {
    // The hint must be taken before the text is cut at the tab.
    keyHint = text.mid(tab + 1);
    text = text.left(tab);
  }
  // These margins are the ones sizeFromContents adds to the width.
  const QRect textRect = r.adjusted(kCheckColumn + 2, 0, -kTextRight, 0);
  int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  // Asked through proxy(), so that a style wrapped around this one can still decide.
  flags |= proxy()->styleHint(SH_UnderlineShortcut, item, widget) ? Qt::TextShowMnemonic
                                                                   : Qt::TextHideMnemonic;
  painter->setFont(item->font);

  auto drawTexts = [&](const QRect& area, const QColor& colour) {
    painter->setPen(colour);
    painter->drawText(area, flags | Qt::AlignLeft, text);
    if (!keyHint.isEmpty()) painter->drawText(area, flags | Qt::AlignRight, keyHint);
  };
  if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
    // A submenu's solid arrow in the space after the text, pointing right.
    const int h = 7;
    // The arrow starts 9 pixels left of the edge, inside the 12 kept free of text. With h = 7 its
    // corners are (x, y), (x + 3, y + 3) and (x, y + 6).
    const int x = r.right() - kTextRight + 3;
    const int y = r.center().y() - h / 2;
    const QPoint arrow[3] = {{x, y}, {x + h / 2, y + h / 2}, {x, y + h - 1}};
    painter->setPen(Qt::NoPen);
    painter->setBrush(enabled ? Text() : Shadow3d());
    painter->drawPolygon(arrow, 3);
  }
  if (enabled) {
    drawTexts(textRect, Text());
  } else {
    // Greyed items are embossed: a white copy one pixel down and right.
    drawTexts(textRect.translated(1, 1), Highlight3d());
    // The grey text comes second so that it lies over the white copy.
    drawTexts(textRect, Shadow3d());
  }
  painter->restore();
}

// With no margins the items reach right up to the frame, whose width is the only space around
// them.
int ClassicMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                  const QWidget* widget) const {
  switch (metric) {
    case PM_MenuPanelWidth:
      return kFrameWidth;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
      return 0;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

QSize ClassicMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                         const QSize& size, const QWidget* widget) const {
  if (type == CT_MenuItem) {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
      if (item->menuItemType == QStyleOptionMenuItem::Separator) return {size.width(), kSeparatorHeight};
      // `size` is the text without its key hint; the menu adds the hint's
      // width itself.
      const bool hasKeyHint = item->text.contains(QLatin1Char('\t'));
      const QFontMetrics metrics(item->font);
      // A text of 60 pixels with a key hint gives 20 + 2 + 60 + 12 + 24 = 118; the 24 keeps the
      // hint apart from the text. In height, a font of 16 pixels gives 22, and smaller ones stop
      // at 20.
      const int width = kCheckColumn + 2 + size.width() + kTextRight + (hasKeyHint ? 24 : 0);
      return {width, std::max(kItemHeight, metrics.height() + 6)};
    }
  }
  return QProxyStyle::sizeFromContents(type, option, size, widget);
}

// Mouse tracking lets the highlight follow the pointer, and the hint after it lets greyed items be
// highlighted, a case DrawMenuItem draws.
int ClassicMenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                QStyleHintReturn* returnData) const {
  if (hint == SH_UnderlineShortcut) return 1;  // mnemonics always underlined
  if (hint == SH_Menu_MouseTracking) return 1;
  if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}
