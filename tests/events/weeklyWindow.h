#pragma once
// What the maintenance tests write their windows with: a time in ISO form as UTC
// milliseconds, and a weekly window "Works" over the rooms whose words hold "hall".
#include "events/maintenanceWindow.h"

#include <QDateTime>

inline qint64 utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

inline maintenanceWindow weekly(const char* zone, int days, int start, int end)
{
    maintenanceWindow w;
    w.name = QStringLiteral("Works");
    w.words = QStringLiteral("hall");
    w.when = maintenanceWindow::repeat::weekly;
    w.days = days;
    w.startMinute = start;
    w.endMinute = end;
    w.timeZone = zone;
    return w;
}
