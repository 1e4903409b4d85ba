/*
 * Gives one QIcon a separate picture for each of four sizes.
 */
#include "app/appicon.h"

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/plivet/plivet-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}
