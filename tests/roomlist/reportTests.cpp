// The usage report built into a document, and the comma-separated export.
#include "roomlistTestSupport.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcQtMeasureDevice.h"
#include "print/document/zcTextBlock.h"
#include "print/engine/zcPrinter.h"
#include "roomlist/view/usageReport.h"

#include <QFontMetricsF>
#include <QImage>

using rltest::listFixture;

namespace {

// Rooms are added through the listFixture's add and read back with list.room, which counts from 1.
class report : public listFixture {
protected:
    // A panel room with usage data (four inputs).
    roomObj& panelRoom(const QString& host, const QByteArray& name, qint16 maxHrs = 2000)
    {
        roomObj& r = add(host);
        r.setProductType(ptOstrikPanel);
        r.dataIsValid = true;
        r.setRoomName(name);
        r.setProjDriver("Proj-X");
        // Stored in year-month-day form with a time. The document shows it converted, while the
        // CSV keeps it as given.
        r.setLastStatsReset("2026-11-14 08:00:00");
        r.setProjectorMaxHrs(maxHrs);
        r.setProjectorHours(500);
        r.setDailyOnHrs(3);
        r.setWeeklyOnHrs(15);
        r.setHrsSinceLastReset("120");
        // The shares add to 100. With 120 hours since reset, the use hours come out as 30, 60, 18
        // and 12, which the expectations check.
        const int pct[] = {25, 50, 15, 10};
        // The third legend contains "|", the join character in flow, so that row shows one cell
        // more in the expected strings.
        const char* legend[] = {"PC", "Laptop", "VCR|Deck", "Doc"};
        for (int i = 1; i <= 4; ++i) {
            r.setInputLegend(i, legend[i - 1]);
            r.setInputStatPct(i, pct[i - 1]);
        }
        return r;
    }
    // The flow as lines: a blank line "_" ("_/" when it ends the page), a table row as
    // its cells joined by "|" with "!" after the template of a row inserted as last row.
    QStringList flow(const zcDocument& doc)
    {
        QStringList out;
        QStringList row;
        QString tmpl;
        const auto& items = doc.DocumentItems();
        // Items count from 1. Any item that is not a text block is taken to be a format block.
        for (int i = 1; i <= items.Count(); ++i) {
            auto item = items.Item(i);
            if (auto t = std::dynamic_pointer_cast<zcTextBlock>(item)) {
                tmpl = t->Template();
                while (!tmpl.isEmpty() && tmpl.back().isDigit()) tmpl.chop(1);
                row << t->Text();
                // A row is finished at its 14th cell. Its keep flag, and the template name shown,
                // come from that last cell.
                if (row.size() == 14) {
                    const bool keep =
                        t->UseTemplateKeepNext() ? doc.TemplateFor(t->Template())->KeepWithNext() : t->KeepWithNext();
                    out << tmpl + (keep ? ":" : "!:") + row.join('|');
                    row.clear();
                }
            } else {
                auto f = std::dynamic_pointer_cast<zcFormatBlock>(item);
                out << (f->NewPage() == After_np ? "_/" : "_");
            }
        }
        return out;
    }
};

TEST_F(report, documentBlocks)
{
    panelRoom("10.0.0.1", "Hall A");
    // This room has no valid data and is left out, so the table holds only the first and third
    // rooms.
    add("10.0.0.2"); // no valid data: left out
    // A maximum of 0 leaves the lamp % cell as " ". Switching to the room-controller type gives
    // this room eight input rows.
    panelRoom("10.0.0.3", "Lab", 0).setProductType(ptTQX);
    zcDocument doc;
    std::vector<const roomObj*> rooms{list.room(1), list.room(2), list.room(3)};
    // The date appears in the header as month/day/year after the file name in brackets.
    usageReport::fillDocument(doc, rooms, "Main.mrl", QDate(2026, 12, 14));

    EXPECT_EQ(doc.ScaleMode(), eMillimetre);
    EXPECT_EQ(doc.Header(Standard_hf)->Text(), "Vistrel Usage report [Main.mrl]<FORCE><ALIGN=right>12/14/2026");
    EXPECT_TRUE(doc.SetHeader(Standard_hf));
    EXPECT_TRUE(doc.Header(Standard_hf)->FontBold());
    EXPECT_EQ(doc.Footer(Standard_hf)->Text(), "Page #PageNumber#");
    EXPECT_EQ(doc.Footer(Standard_hf)->Alignment(), eCentre);
    EXPECT_TRUE(doc.SetFooter(Standard_hf));
    // The document holds 42 templates, the same number as when no room qualifies.
    EXPECT_EQ(doc.Templates().Count(), 42);
    auto tpl = [&](const QString& key) { return doc.Templates().ItemAs<zcFormatBlock>(QVariant(key)); };
    EXPECT_EQ(tpl("tbHead5")->Alignment(), eRight);
    EXPECT_EQ(tpl("tbItemA12")->Alignment(), eLeft);
    EXPECT_EQ(tpl("tbItemB5")->Alignment(), eLeft);
    EXPECT_TRUE(tpl("tbItemB1")->ShowBorder());
    EXPECT_EQ(tpl("tbItemB1")->BorderShading(), 0x808080);
    EXPECT_FALSE(tpl("tbHead1")->ShowBorder());
    EXPECT_TRUE(tpl("tbHead3")->FontBold());
    EXPECT_EQ(tpl("tbHead1")->FontName(), "Arial");

    const QString head =
        "tbHead:\r\nIP Address\r\nor Hostname|\r\n\r\nRoom Name|\r\n\r\nDriver Name|\r\n\r\nStats Reset On|"
        "Lmp\r\nMax\r\nHrs|Lmp\r\nTot\r\nHrs|\r\nLamp\r\n%|Avg\r\nDly\r\nUse|Avg\r\nWkl\r\nUse|"
        "\r\nTotal\r\nHours|\r\nInput\r\nNum|\r\nInput\r\nName|\r\nUse\r\n%|\r\nUse\r\nHours";
    const QString dashes =
        "tbHead:" + QStringList({QString(20, '-'), QString(25, '-'), QString(40, '-'), QString(25, '-'),
                                 QString(8, '-'), QString(8, '-'), QString(10, '-'), QString(7, '-'), QString(7, '-'),
                                 QString(7, '-'), QString(7, '-'), QString(26, '-'), QString(7, '-'), QString(7, '-')})
                        .join('|');
    // Ten blank cells, so a continuation row fills only the last four columns: number, name, use %
    // and use hours.
    const QString blanks = " | | | | | | | | | ";
    const QStringList expected = {
        "_",
        head,
        dashes,
        "_",
        "tbItemA:10.0.0.1|Hall A|Proj-X|11/14/26 08:00 AM|2000|500|   25%|3|15|120|1|PC|25%|30",
        "tbItemA:" + blanks + "|2|Laptop|50%|60",
        "tbItemA:" + blanks + "|3|VCR|Deck|15%|18",
        "tbItemA!:" + blanks + "|4|Doc|10%|12",
        "_",
        "tbItemA:10.0.0.3|Lab|Proj-X|11/14/26 08:00 AM|0|500| |3|15|120|1|PC|25%|30",
    };
    const QStringList got = flow(doc);
    // Checking the size first stops the test before got is indexed past its end.
    ASSERT_GE(got.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    // A room controller has eight input rows; only the eighth is the last row.
    EXPECT_EQ(got.size(), expected.size() + 7 + 1);
    EXPECT_TRUE(got[got.size() - 2].startsWith("tbItemA!:"));
    EXPECT_EQ(got.last(), "_");
}

// A team's rooms go by long host names: the first column shows each in its one line (in
// the report's font, within the column), its beginning kept; a short one as it is.
TEST_F(report, aLongHostNameStaysOnOneLineOfItsColumn)
{
    const QString longHost = "room-c101.building-north.campus.example.org";
    panelRoom(longHost, "Hall C-101");
    panelRoom("10.0.0.3", "Lab");
    zcDocument doc;
    usageReport::fillDocument(doc, {list.room(1), list.room(2)}, "Team", QDate(2026, 12, 14));
    const QStringList rows = flow(doc).filter("tbItemA");
    ASSERT_GE(rows.size(), 5);
    // Takes the first cell, after the "name:" prefix.
    const QString shown = rows[0].mid(rows[0].indexOf(':') + 1).section('|', 0, 0);
    EXPECT_TRUE(shown.startsWith("room-c101")) << shown.toStdString();
    // Cut with the ellipsis character U+2026 to fit the column.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Within the column: 26 mm less its margins, in the report's 8-point font.
    QImage points(1, 1, QImage::Format_Mono);
    // 2835 dots per metre is about 72 per inch, so one pixel is one point and the advance comes
    // out in points.
    points.setDotsPerMeterX(2835);
    points.setDotsPerMeterY(2835);
    QFont f("Arial");
    f.setPointSizeF(8);
    // 26 mm is about 73.7 points, so 68 leaves about 5.7 points for the margins.
    EXPECT_LE(QFontMetricsF(f, &points).horizontalAdvance(shown), 68.0) << shown.toStdString();
    // The first room fills rows 0 to 3, so row 4 is the second room's first row. Its short host is
    // kept unchanged.
    EXPECT_EQ(rows[4].mid(rows[4].indexOf(':') + 1).section('|', 0, 0), "10.0.0.3");
}

TEST_F(report, fiveRoomsToAHeading)
{
    // Six rooms force a second heading after the fifth.
    for (int i = 1; i <= 6; ++i) panelRoom(QString("10.0.0.%1").arg(i), "R");
    zcDocument doc;
    // An empty file name leaves the brackets out of the header.
    list.zPrintReport(doc, "");
    EXPECT_TRUE(doc.Header(Standard_hf)->Text().startsWith("Vistrel Usage report <FORCE><ALIGN=right>"));
    const QStringList got = flow(doc);
    // Heading, then five rooms of four rows and a blank line; the fifth blank ends the page.
    QStringList blanksAndBreaks;
    for (const QString& l : got)
        if (l.startsWith('_')) blanksAndBreaks << l;
    // Each heading brings one blank line before it and one after its dashes, and each room closes
    // with one. That gives two, then five for rooms 1–5 (the last ends the page), then three for
    // the second heading and room 6.
    EXPECT_EQ(blanksAndBreaks, QStringList({"_", "_", "_", "_", "_", "_", "_/", "_", "_", "_"}));
    // got[1] is the heading row, which appears once for each page.
    EXPECT_EQ(got.count(got[1]), 2); // two headings
}

TEST_F(report, printObjectGetsLandscapeAndTheReport)
{
    panelRoom("10.0.0.1", "Hall A");
    zcPrinter printer;
    list.zPrintReport(printer, "Main.mrl");
    // The orientation is checked only where the printer can rotate.
    if (printer.CanRotate()) {
        EXPECT_EQ(printer.Orientation(), zLandscape);
    }
    EXPECT_TRUE(printer.Document().Header(Standard_hf)->Text().startsWith("Vistrel Usage report [Main.mrl]"));
    // One blank, the heading, the dashes, one blank, four input rows and the closing blank.
    EXPECT_EQ(flow(printer.Document()).size(), 4 + 4 + 1);
}

TEST_F(report, noValidRoomGivesAnEmptyTable)
{
    add("10.0.0.1");
    zcDocument doc;
    list.zPrintReport(doc, "x");
    // With no valid room there are no items at all, not even the heading, yet all templates are
    // still registered.
    EXPECT_EQ(doc.DocumentItems().Count(), 0);
    EXPECT_EQ(doc.Templates().Count(), 42);
}

TEST_F(report, deviceTextCannotChangeTheReportsFormatting)
{
    for (const QString& t :
         {QStringLiteral("<B>x"), QStringLiteral("<SIZE=500>big"), QStringLiteral("a<FORCE>b</B>")}) {
        // A zero-width space (U+200B) follows each '<', so no tag is recognised. Removing those
        // characters gives back the sent text.
        const QString safe = usageReport::markupSafe(t);
        QString visible = safe;
        visible.remove(QChar(0x200B));
        EXPECT_EQ(visible, t); // prints as sent
        for (qsizetype p = safe.indexOf('<'); p >= 0; p = safe.indexOf('<', p + 1)) {
            const qsizetype gt = safe.indexOf('>', p + 1);
            InlineMarkup::TagKind kind;
            EXPECT_FALSE(gt > p && InlineMarkup::RecogniseTag(safe.mid(p + 1, gt - p - 1).toUpper(), kind))
                << safe.toStdString();
        }
    }
    // The added character takes no room on the page.
    zcQtMeasureDevice dev;
    dev.setFont({"Arial", 8});
    EXPECT_FLOAT_EQ(dev.textWidth(usageReport::markupSafe("<B>x")), dev.textWidth("<B>x"));
    // And a room's name reaches its cell in that form.
    panelRoom("10.0.0.1", "<B>Hall");
    zcDocument doc;
    // The file name reaches the header the same way the room name reaches its cell.
    list.zPrintReport(doc, "<SIZE=500>");
    EXPECT_TRUE(flow(doc)[4].contains(QString::fromUtf8("|<\u200BB>Hall|")));
    EXPECT_TRUE(
        doc.Header(Standard_hf)->Text().startsWith(QString::fromUtf8("Vistrel Usage report [<\u200BSIZE=500>]")));
}

TEST_F(report, csvText)
{
    // With no rooms, the export is only the header line ending in CRLF.
    EXPECT_EQ(list.csvReport(), "IP or HOST,Room Name,Driver Name,Lamp Max Hours,Lamp Total Hours,Lamp Pct,"
                                "Average Daily Use,Average Weekly Use,Total Hours,Input Number,Input Name,Usage Pct,"
                                "Usage Hours,Stats Reset On\r\n");
    panelRoom("10.0.0.1", "Hall \"A\"");
    add("10.0.0.2");
    panelRoom("10.0.0.3", "Lab", 0);
    const QStringList lines = list.csvReport().split("\r\n");
    // One header line, five lines for each of the two valid rooms (a summary and four inputs), and
    // the empty piece after the final CRLF.
    ASSERT_EQ(lines.size(), 1 + 5 + 5 + 1);
    // The summary line leaves the input columns empty, and input lines leave the summary columns
    // empty. Host, name and reset time repeat on every line. Text fields are quoted, with inner
    // quotes doubled.
    EXPECT_EQ(lines[1], "10.0.0.1,\"Hall \"\"A\"\"\",\"Proj-X\",2000,500,25%,3,15,120,,,,,\"2026-11-14 08:00:00\"");
    EXPECT_EQ(lines[2], "10.0.0.1,\"Hall \"\"A\"\"\",,,,,,,,1,\"PC\",25%,30,\"2026-11-14 08:00:00\"");
    EXPECT_EQ(lines[4], "10.0.0.1,\"Hall \"\"A\"\"\",,,,,,,,3,\"VCR|Deck\",15%,18,\"2026-11-14 08:00:00\"");
    // A maximum of 0 leaves the lamp % field empty.
    EXPECT_EQ(lines[6], "10.0.0.3,\"Lab\",\"Proj-X\",0,500,,3,15,120,,,,,\"2026-11-14 08:00:00\"");
    EXPECT_EQ(lines.last(), "");
}

TEST_F(report, csvFieldsAreQuotedAndDefusedFromFormulas)
{
    struct {
        const char* text;
        bool quoted, fromDevice;
        const char* field;
    } cases[] = {
        {"10.0.0.1", false, false, "10.0.0.1"},
        {"a,b", false, false, "\"a,b\""},
        {"say \"hi\"", false, false, "\"say \"\"hi\"\"\""},
        {"two\r\nlines", true, true, "\"two\r\nlines\""},
        {"=HYPERLINK(\"x\")", true, true, "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", true, true, "\"'+1\""},
        {"-2+3", true, true, "\"'-2+3\""},
        {"@SUM(A1)", true, true, "\"'@SUM(A1)\""},
        {"-5", false, false, "-5"},
        {"", true, true, "\"\""},
    };
    // Fields are quoted when the flag asks for it or when they hold a comma or a quote. Device
    // text that starts with =, +, - or @ gets an apostrophe inside the quotes. "-5" typed locally
    // stays as it is.
    for (const auto& c : cases)
        EXPECT_EQ(usageReport::csvField(c.text, c.quoted, c.fromDevice), QString::fromLatin1(c.field)) << c.text;
    // A typed host with a comma stays one field.
    roomObj& r = panelRoom("10.0.0.1", "=cmd|' /C calc'!A0");
    r.setProjDriver("@x");
    const QString line = list.csvReport().split("\r\n")[1];
    EXPECT_TRUE(line.startsWith("10.0.0.1,\"'=cmd|' /C calc'!A0\",\"'@x\",2000,")) << line.toStdString();
}

TEST_F(report, resetTimeForms)
{
    // A year-month-day time becomes a two-digit-year, 12-hour form with AM/PM. A date without a
    // time reads as midnight, and text that cannot be read passes through unchanged.
    EXPECT_EQ(usageReport::resetTimeText("2026-11-14 20:05:00"), "11/14/26 08:05 PM");
    EXPECT_EQ(usageReport::resetTimeText("2009/01/01"), "01/01/09 12:00 AM");
    EXPECT_EQ(usageReport::resetTimeText("soon"), "soon");
}

} // namespace
