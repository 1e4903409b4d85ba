// The orbit report in words, for the status bar after a render.
#pragma once

#include <QString>

struct OrbitReport;

// "9,319 pixels lit (1.94%), 3.93% of the points outside", followed, when
// the orbit escaped or fell into a fixed point or a cycle, by a warning:
// "Escaped at iteration 1,234: try Fit Window or smaller parameters".
QString OrbitReportText(const OrbitReport& report);
// The warning alone; empty when there is nothing to warn of.
QString OrbitReportWarning(const OrbitReport& report);
// For the message pane after a render: when more than half of the points
// fell outside the picture (and there is no warning), "Most of the points
// fell outside the picture: try Fit Window (KEY)", with Fit Window's key as
// the menu shows it (`fitKey`; empty: the menu named instead); else empty.
QString OrbitReportAdvice(const OrbitReport& report, const QString& fitKey);
