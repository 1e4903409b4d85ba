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
