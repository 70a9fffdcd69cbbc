#pragma once
// The usage report's content: the print component's document (page set-up, header,
// footer, column templates, one table block per room with valid data, five rooms to a
// heading) and the same data as comma-separated text.
#include "roomlist/csvField.h"

#include <QDate>
#include <QString>

#include <vector>

class roomObj;
class zcDocument;

namespace usageReport {

void fillDocument(zcDocument& doc, const std::vector<const roomObj*>& rooms, const QString& roomListName,
                  const QDate& today);
QString csvText(const std::vector<const roomObj*>& rooms);

// Device text made safe for block text: the print component's markup has no escape, so
// a "<" gets a zero-width space after it, which no tag can start with; the text prints
// as the device sent it.
QString markupSafe(const QString& text);

// "MM/DD/YY HH:MM AMPM" of a reset time as the devices give it; the text itself when it
// reads as no date.
QString resetTimeText(const QByteArray& deviceText);

} // namespace usageReport
