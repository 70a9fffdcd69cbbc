/*
 * Turns historyPlot's round-time ticks into a Qt category axis whose values are milliseconds, and
 * gives a value axis whole-number steps; setHistoryTimeSpan runs again whenever the view or the
 * plot width changes.
 */
#include "app/history/historyTimeAxis.h"

#include <QCategoryAxis>
#include <QValueAxis>

#include <cmath>

namespace {
// Room for a label ("15 Dec", "Mar 2026") and a gap; one with its date and time takes two.
constexpr double tickPixels = 70;
} // namespace

QCategoryAxis* newHistoryTimeAxis()
{
    auto* a = new QCategoryAxis;
    a->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    return a;
}

void setHistoryTimeSpan(QCategoryAxis* axis, historySpan span, double plotWidth)
{
    // The old span's labels are removed first: append adds to what is there, so labels from the
    // previous view would stay on the axis.
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    axis->setStartValue(double(span.fromMs));
    for (const historyTick& t : historyPlot::timeTicks(span, int(plotWidth / tickPixels)))
        axis->append(t.label, double(t.atMs));
    axis->setRange(double(span.fromMs), double(span.toMs));
}

void setWholeSteps(QValueAxis* axis, double top)
{
    double step = 1;
    // The step grows 1, 2, 5, 10, 20, 50… until at most six steps cover top; for top 1300 the step
    // stops at 500, since 1300/200 is 6.5, and the range is 0 to 1500.
    while (top / step > 6)
        for (const double m : {2.0, 2.5, 2.0}) {
            step *= m;
            if (top / step <= 6) break;
        }
    axis->setRange(0, std::max(1.0, std::ceil(top / step)) * step);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setLabelFormat(QStringLiteral("%.0f"));
}
