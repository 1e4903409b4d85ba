// The orbit report in words, for the status bar after a render.
#pragma once

#include <QString>

struct OrbitReport;

// "9,319 pixels lit (1.94%), 3.93% of the points outside", followed, when
// the orbit escaped or fell into a fixed point or a cycle, or when most of
// its points fell outside the picture, by a warning: "Escaped at iteration
// 1,234: try Fit Window or smaller parameters". `fitKey` is Fit Window's key
// as the menu shows it (empty: none), named with the advice to fit.
QString OrbitReportText(const OrbitReport& report, const QString& fitKey = QString());
// The warning alone; empty when there is nothing to warn of.
QString OrbitReportWarning(const OrbitReport& report, const QString& fitKey = QString());
