/*
 * Turns an OrbitReport into English sentences. OrbitReportWarning picks at most one warning,
 * testing for an escape first, then a cycle, then an empty picture; OrbitReportText appends it to
 * the figures, and OrbitReportAdvice stays silent whenever there is one, so the two never give
 * competing hints.
 */
#include "view/orbitreporttext.h"

#include <QLocale>

#include "engine/orbitreport.h"

namespace {
// The locale is fixed to English so that the grouping matches the English text on every system:
// 1234 becomes 1,234.
QString Count(std::int64_t n) { return QLocale(QLocale::English).toString(qint64{n}); }
QString Share(std::int64_t n, std::int64_t total) {
  return QString::fromStdString(Percent(n, total));
}
}  // namespace

QString OrbitReportWarning(const OrbitReport& r) {
  if (r.escapedAt != 0) {
    return QStringLiteral("Escaped at iteration %1: try Fit Window or smaller parameters")
        .arg(Count(r.escapedAt));
  }
  if (r.cyclePeriod == 1) {
    return QStringLiteral("Fell into a fixed point at iteration %1: try other parameters")
        .arg(Count(r.cycleStart));
  }
  if (r.cyclePeriod > 1) {
    return QStringLiteral("Fell into a cycle of period %1 at iteration %2: try other parameters")
        .arg(Count(r.cyclePeriod), Count(r.cycleStart));
  }
  if (r.iterations > 0 && r.lit == 0) {
    return QStringLiteral("Nothing fell inside the picture: try Fit Window");
  }
  return QString();
}

QString OrbitReportAdvice(const OrbitReport& r, const QString& fitKey) {
  if (!OrbitReportWarning(r).isEmpty()) return QString();
  // Compares outside with inside rather than doubling a count, which could overflow. Of 100
  // points, 50 outside gives no advice and 51 does, since 51 > 49; a run without iterations gives
  // none.
  if (r.iterations <= 0 || r.outside <= r.iterations - r.outside) return QString();
  // More than half of the points are outside: the window shows little of
  // what the orbits draw.
  const QString how = fitKey.isEmpty() ? QStringLiteral("Fit Window (Actions menu)")
                                       : QStringLiteral("Fit Window (%1)").arg(fitKey);
  return QStringLiteral("Most of the points fell outside the picture: try %1").arg(how);
}

QString OrbitReportText(const OrbitReport& r) {
  QString text = QStringLiteral("%1 pixels lit (%2%), %3% of the points outside")
                     .arg(Count(r.lit), Share(r.lit, r.pixels), Share(r.outside, r.iterations));
  const QString warning = OrbitReportWarning(r);
  if (!warning.isEmpty()) text += QStringLiteral(". ") + warning;
  return text;
}
