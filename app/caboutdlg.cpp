/*
 * Places the widgets of a small fixed-size box by hand, in dialog units that Dlu() turns into
 * pixels.
 */
#include "app/caboutdlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/appicon.h"
#include "plivetversion.h"

namespace {
// Dialog units of an 8-point font, about 1.5 pixels across and 1.6 down.
QRect Dlu(int x, int y, int w, int h) {
  // Integer division rounds down: 235 by 55 units become 352 by 88 pixels.
  return {x * 3 / 2, y * 8 / 5, w * 3 / 2, h * 8 / 5};
}
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About plivet"));
  setModal(true);
  setFixedSize(Dlu(0, 0, 235, 55).size());

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(AppIcon().pixmap(32, 32));
  icon->setGeometry(Dlu(11, 17, 20, 20).adjusted(0, 0, 2, 0));

  auto* text = new QLabel(QStringLiteral("plivet Version " PLIVET_VERSION_NAME), this);
  text->setObjectName(QStringLiteral("version"));
  text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The 8 units of height give 12 pixels; two more above and below make 16, and the vertically
  // centred text stays where it was.
  text->setGeometry(Dlu(40, 10, 119, 8).adjusted(0, -2, 0, 2));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  ok->setGeometry(Dlu(178, 7, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
