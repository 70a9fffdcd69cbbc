/*
 * Builds the usage report in two forms from the same rooms: fillDocument lays out a print
 * component document, and csvText returns comma-separated text. Both skip rooms whose data is not
 * valid. Each gives a room one row per input, and the room's first row also carries its lamp and
 * use figures. Both share the helpers for lamp percent, input hours and host text. Device text
 * passes through markupSafe before it enters a document block, because block text is read as
 * markup; the CSV uses csvField instead. The printed table puts the reset time fourth, while the
 * CSV puts it last.
 */
#include "roomlist/view/usageReport.h"

#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "room/roomObj.h"
#include "roomlist/rowRenderer.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QImage>

#include <array>

namespace {

// Both forms end their lines with CR LF: the three lines of each heading and every CSV record.
const QString crlf = QStringLiteral("\r\n");
// The font of every block, the header and footer, and the measure in hostCell.
const QString font = QStringLiteral("Arial");

// One column of the printed table, listed in the order a row's cells are given.
struct reportColumn {
    const char* heading; // three lines, CR LF between them
    // ratio is the column's share of the table width, passed as-is to CreateColumns; dashes is how
    // many '-' fill the column in the rule under the heading.
    int ratio;
    int dashes;
    bool left; // else right in heading and item rows
};
// Each heading starts with as many CR LF as it lacks lines, so every heading's last line falls on
// the bottom line.
constexpr std::array<reportColumn, 14> reportColumns{{
    {"\r\nIP Address\r\nor Hostname", 20, 20, true},
    {"\r\n\r\nRoom Name", 25, 25, true},
    {"\r\n\r\nDriver Name", 40, 40, true},
    {"\r\n\r\nStats Reset On", 25, 25, true},
    {"Lmp\r\nMax\r\nHrs", 7, 8, false},
    {"Lmp\r\nTot\r\nHrs", 7, 8, false},
    {"\r\nLamp\r\n%", 10, 10, false},
    {"Avg\r\nDly\r\nUse", 7, 7, false},
    {"Avg\r\nWkl\r\nUse", 7, 7, false},
    {"\r\nTotal\r\nHours", 7, 7, false},
    {"\r\nInput\r\nNum", 7, 7, false},
    {"\r\nInput\r\nName", 25, 26, true},
    {"\r\nUse\r\n%", 7, 7, false},
    {"\r\nUse\r\nHours", 7, 7, false},
}};

// The CSV field names, one for each field of every record; Stats Reset On comes last here, though
// it is fourth in the printed table.
constexpr std::array<const char*, 14> csvHeader{
    {"IP or HOST", "Room Name", "Driver Name", "Lamp Max Hours", "Lamp Total Hours", "Lamp Pct", "Average Daily Use",
     "Average Weekly Use", "Total Hours", "Input Number", "Input Name", "Usage Pct", "Usage Hours", "Stats Reset On"}};

// A one-space block at 8 points, used as the spacer around each heading and after each room.
void blankLine(zcDocument& doc) { doc.AddFormatBlock(QStringLiteral(" "), font, 8); }

// An input's hours are the hours since the last reset times the input's percent, given to
// wholeText; for example, 200 hours at 25% gives 50.
QString inputHours(const roomObj& r, int i)
{
    return wholeText(r.hrsSinceLastReset().toDouble() * (double(r.inputStatPct(i)) / 100.0));
}

// A long host name (a team's rooms go by theirs) in the first column's one line, its
// beginning kept (where a name says its room; the domain is the site's): the column is
// about 26 mm wide on a landscape page, and a name wrapped onto three lines pushed its
// room's rows apart.
QString hostCell(const QString& host)
{
    // Measured in points: a device of 72 dots an inch.
    static const QFontMetricsF metrics = [] {
        // A 1x1 image gives the font metrics a resolution; it is built once, on the first call,
        // together with the metrics.
        QImage points(1, 1, QImage::Format_Mono);
        points.setDotsPerMeterX(2835);
        points.setDotsPerMeterY(2835);
        QFont f(font);
        f.setPointSizeF(8);
        return QFontMetricsF(f, &points);
    }();
    // The width in points the host text may take; a longer name is cut and ends in an ellipsis.
    constexpr qreal columnPoints = 68;
    return metrics.elidedText(host, Qt::ElideRight, columnPoints);
}

// Lamp hours as a percent of the lamp's maximum, for example 1500 of 2000 gives 75; the maximum
// must be above zero, and both callers check this first.
QString lampPct(const roomObj& r)
{
    return wholeText(double(r.projectorHours()) / double(r.projectorMaxHrs()) * 100.0);
}

} // namespace

namespace usageReport {

QString markupSafe(const QString& text)
{
    // Only '<' is changed; every other character passes through as it came.
    QString t = text;
    t.replace(QLatin1Char('<'), QStringLiteral("<\u200B"));
    return t;
}

QString resetTimeText(const QByteArray& deviceText)
{
    // The device's bytes are read as Latin-1 and trimmed before any format is tried.
    const QString t = QString::fromLatin1(deviceText).trimmed();
    // Formats are tried in order and the first match wins: four-digit years before two-digit ones,
    // and forms with a time before date-only forms.
    static const char* const formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy/MM/dd HH:mm:ss", "yyyy-MM-dd HH:mm",
                                          "yyyy/MM/dd HH:mm",    "yyyy-MM-dd",          "yyyy/MM/dd",
                                          "MM/dd/yyyy HH:mm:ss", "MM/dd/yyyy",          "MM/dd/yy"};
    for (const char* f : formats) {
        QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(f));
        // When the text holds a date but no time, it is read as a date and taken at 12:00 AM.
        if (!dt.isValid()) {
            const QDate d = QDate::fromString(t, QString::fromLatin1(f));
            if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
        }
        if (dt.isValid()) return dt.toString(QStringLiteral("MM/dd/yy hh:mm AP"));
    }
    // Text that no format can read comes back trimmed, not emptied.
    return t;
}

void fillDocument(zcDocument& doc, const std::vector<const roomObj*>& rooms, const QString& roomListName,
                  const QDate& today)
{
    // Millimetres are the unit for all the layout that follows.
    doc.setScaleMode(eMillimetre);
    QString head = QStringLiteral("Vistrel Usage report ");
    // The list's name goes into header markup, so it is made markup-safe here; the document name
    // below is plain text and takes the name as given.
    if (!roomListName.isEmpty()) head += '[' + markupSafe(roomListName) + ']';
    // The document's name is the report's: a printed file or a print queue shows it.
    doc.setAppName(roomListName.isEmpty() ? QStringLiteral("Vistrel Usage report")
                                          : QStringLiteral("Vistrel Usage report [%1]").arg(roomListName));
    // The date, in MM/dd/yyyy form, follows markup that aligns it to the right of the header.
    head += "<FORCE><ALIGN=right>" + today.toString(QStringLiteral("MM/dd/yyyy"));
    doc.SetHeaderContent(Standard_hf, head, font, 9, true, false, false, 0, eLeft, 0, 0, 0);
    doc.setSetHeader(Standard_hf, true);
    doc.SetFooterContent(Standard_hf, QStringLiteral("Page #PageNumber#"), font, 9, true, false, false, 0, eCentre, 0,
                         0, 0);
    doc.setSetFooter(Standard_hf, true);

    QVariantList ratios;
    for (const reportColumn& c : reportColumns) ratios.append(c.ratio);
    // Each call makes fourteen templates, named by the prefix plus 1 to 14, and the loop below
    // reads them back by those names; tbHead is a first-row kind, the item templates are middle
    // rows.
    doc.CreateColumns(14, "tbHead", true, font, 8, eLeft, 0, 0, ccrFirstRow, 3, ratios);
    doc.CreateColumns(14, "tbItemA", true, font, 8, eLeft, 0, 0, ccrMiddleRow, 3, ratios);
    doc.CreateColumns(14, "tbItemB", true, font, 8, eLeft, 0, 0, ccrMiddleRow, 3, ratios);
    for (int n = 1; n <= 14; ++n) {
        const QString num = QString::number(n);
        auto head = doc.Templates().ItemAs<zcFormatBlock>(QVariant("tbHead" + num));
        auto itemA = doc.Templates().ItemAs<zcFormatBlock>(QVariant("tbItemA" + num));
        auto itemB = doc.Templates().ItemAs<zcFormatBlock>(QVariant("tbItemB" + num));
        head->setShowBorder(false);
        itemA->setShowBorder(false);
        itemB->setShowBorder(true);
        itemB->setBorderShading(128 | (128 << 8) | (128 << 16));
        itemB->setBorderLine(0);
        // Heading and item-A cells follow the column's alignment; item-B cells are always
        // left-aligned and have a shaded border.
        const bool left = reportColumns[size_t(n - 1)].left;
        head->setAlignment(left ? eLeft : eRight);
        itemA->setAlignment(left ? eLeft : eRight);
        itemB->setAlignment(eLeft);
    }

    // The heading is two rows: the three-line captions, then a row of dashes for each column.
    QVariantList heading, dashes;
    for (const reportColumn& c : reportColumns) {
        heading.append(QString::fromLatin1(c.heading));
        dashes.append(QString(c.dashes, '-'));
    }
    // count is 1 plus the rooms placed under the current heading, so a heading is due at the start
    // and again after five rooms. For example, the sixth valid room finds count at 6, puts a page
    // break after the previous room's spacer, and starts a new heading.
    int count = 0;
    for (const roomObj* r : rooms) {
        // Rooms without valid data get no rows and do not count toward the five.
        if (!r->dataIsValid) continue;
        if (count == 0 || count > 5) {
            if (count != 0) doc.DocumentItems().RecentFormat()->setNewPage(After_np);
            count = 1;
            blankLine(doc);
            doc.InsertRow("tbHead", "", false, heading);
            doc.InsertRow("tbHead", "", false, dashes);
            blankLine(doc);
        }
        // Rows come only from inputs, so a room that reports zero inputs adds only its spacer
        // line.
        const int inputs = r->inputLegendCnt();
        for (int i = 1; i <= inputs; ++i) {
            QVariantList cells;
            const QString blank = QStringLiteral(" ");
            // Only the first input row carries the room's ten columns; later rows fill them with
            // blanks so the input columns stay in place.
            if (i == 1) {
                // The lamp percent is printed only when there is a maximum above zero, which keeps
                // lampPct from dividing by zero.
                cells << markupSafe(hostCell(r->roomFQDN())) << markupSafe(shown(r->roomName()))
                      << markupSafe(shown(r->projDriver())) << markupSafe(resetTimeText(r->lastStatsReset()))
                      << QString::number(r->projectorMaxHrs()) << QString::number(r->projectorHours())
                      << (r->projectorMaxHrs() > 0 ? "   " + lampPct(*r) + "%" : blank)
                      << QString::number(r->dailyOnHrs()) << QString::number(r->weeklyOnHrs())
                      << shown(r->hrsSinceLastReset());
            } else {
                for (int k = 0; k < 10; ++k) cells << blank;
            }
            cells << QString::number(i) << markupSafe(shown(r->RawLegend(i)))
                  << QString::number(r->inputStatPct(i)) + "%" << inputHours(*r, i);
            // InsertRow's third argument is true only on the room's last input row.
            doc.InsertRow("tbItemA", "", i == inputs, cells);
        }
        ++count;
        blankLine(doc);
    }
}

QString csvText(const std::vector<const roomObj*>& rooms)
{
    QString t;
    // The room count times 500 characters, plus room for the header, is only a starting capacity.
    t.reserve(qsizetype(rooms.size()) * 500 + 256);
    for (size_t i = 0; i < csvHeader.size(); ++i) {
        if (i) t += u',';
        t += QLatin1String(csvHeader[i]);
    }
    t += crlf;
    for (const roomObj* r : rooms) {
        if (!r->dataIsValid) continue;
        // Host, name and reset text are formatted once, because every input record repeats them.
        const QString host = csvField(r->roomFQDN(), false, false);
        const QString name = csvField(shown(r->roomName()), true, true);
        const QString reset = csvField(shown(r->lastStatsReset()), true, true);
        t += host;
        t += u',';
        t += name;
        t += u',';
        t += csvField(shown(r->projDriver()), true, true);
        t += u',';
        t += QString::number(r->projectorMaxHrs());
        t += u',';
        t += QString::number(r->projectorHours());
        t += u',';
        // The lamp percent is left empty when the maximum is below 1, which keeps lampPct's
        // divisor above zero.
        if (r->projectorMaxHrs() >= 1) {
            t += lampPct(*r);
            t += u'%';
        }
        t += u',';
        t += QString::number(r->dailyOnHrs());
        t += u',';
        t += QString::number(r->weeklyOnHrs());
        t += u',';
        t += csvField(shown(r->hrsSinceLastReset()), false, false);
        // Five commas pass over the four empty input fields and reach Stats Reset On, so the
        // room's record has fourteen fields, like the header.
        t += QLatin1String(",,,,,");
        t += reset;
        t += crlf;
        // Each input gets its own record after the room's record, repeating host, name and reset
        // so every line stands on its own.
        for (int i = 1; i <= r->inputLegendCnt(); ++i) {
            t += host;
            t += u',';
            t += name;
            // Eight commas leave the fields from Driver Name through Total Hours empty and land on
            // Input Number.
            t += QLatin1String(",,,,,,,,");
            t += QString::number(i);
            t += u',';
            t += csvField(shown(r->RawLegend(i)), true, true);
            t += u',';
            t += QString::number(r->inputStatPct(i));
            t += QLatin1String("%,");
            t += inputHours(*r, i);
            t += u',';
            t += reset;
            t += crlf;
        }
    }
    return t;
}

} // namespace usageReport
