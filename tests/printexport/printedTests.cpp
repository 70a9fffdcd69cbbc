// Captured forms and list-view documents laid out and printed to PDF by the layout
// engine, read back with pdftotext.
#include "print/document/zcDocument.h"
#include "print/document/zcPageState.h"
#include "print/engine/zcFormCapture.h"
#include "print/engine/zcLayoutEngine.h"
#include "print/engine/zcListViewDoc.h"
#include "print/engine/zcPainterTarget.h"
#include "tests/printexport/printQt.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Lays the document out, prints every page to a PDF file and returns the PDF's text.
QString printedText(zcDocument& doc, const QString& pdf, qint16* pages = nullptr)
{
    // The engine lays the whole document out on construction of this call chain; Pages gives the
    // page count, reported through the optional out parameter so a test can check how many pages
    // the content needed.
    zcLayoutEngine engine(doc);
    const qint16 count = engine.Pages();
    if (pages) *pages = count;
    {
        // The inner scope ends the writer and its painter target before the file is copied and
        // read, so pdftotext sees a finished PDF rather than one still open for painting.
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // At 600 dots per inch the page is drawn with enough detail for pdftotext to place words
        // on the same text lines the layout put them on.
        writer.setResolution(600);
        zcPainterTarget target(writer);
        // Start and end cover every page, from 1 to the count found above; drawn is an out flag
        // this helper does not look at.
        qint16 start = 1, end = count;
        bool drawn = false;
        engine.RenderPages(target, start, end, drawn);
        target.end();
    }
    // Keep the PDF where a person can look at it after the run.
    const QString keep = QCoreApplication::applicationDirPath() + "/printexport-shots/" + QFileInfo(pdf).fileName();
    // The folder is made first and any earlier copy removed, because QFile::copy does not
    // overwrite an existing file and would leave the previous run's PDF in place.
    QDir().mkpath(QFileInfo(keep).path());
    QFile::remove(keep);
    QFile::copy(pdf, keep);
    QProcess p;
    // With -layout pdftotext keeps words of one printed line on one text line, which the regular
    // expressions below rely on; "-" sends the text to standard output, read after up to 30
    // seconds of waiting.
    p.start("pdftotext", {"-layout", pdf, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class printedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the tool there is no way to read the PDF back, so the test is skipped rather
        // than failed.
        if (QStandardPaths::findExecutable("pdftotext").isEmpty())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        // The page state is shared by all documents, so each test starts from its defaults instead
        // of what an earlier test left there.
        pageState() = zcPageState{};
    }
    QTemporaryDir dir;
};

// The requires-expression lets one helper build widgets with and without setText, such as
// QGroupBox; an empty text is never set.
template <class W>
W* make(QWidget* parent, const char* name, QRect geometry, const QString& text = {})
{
    auto* w = new W(parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    if constexpr (requires { w->setText(text); })
        if (!text.isEmpty()) w->setText(text);
    return w;
}

} // namespace

TEST_F(printedTest, capturedFormPrints)
{
    QWidget form;
    form.setObjectName("frmRoom");
    form.setFont(QFont("Liberation Sans", 10));
    form.resize(500, 300);
    make<QLabel>(&form, "lblRoom", {10, 10, 80, 20}, "Room:");
    make<QLineEdit>(&form, "txtRoom", {100, 10, 200, 20}, "Lecture Hall 7");
    auto* pwd = make<QLineEdit>(&form, "txtPassword", {100, 40, 200, 20}, "s3cret-pass");
    pwd->setEchoMode(QLineEdit::Password);
    auto* frame = make<QGroupBox>(&form, "fraMode", {10, 80, 300, 120});
    make<QRadioButton>(frame, "optAuto", {10, 20, 150, 20}, "Automatic");
    make<QRadioButton>(frame, "optManual", {10, 50, 150, 20}, "Manual control")->setChecked(true);
    make<QLabel>(&form, "lblNotes", {10, 220, 150, 20}, "A note long enough to need several lines on paper");
    make<QLabel>(&form, "lblAfter", {10, 245, 150, 20}, "Under the note");

    zcDocument doc;
    zcFormCapture capture;
    capture.FormPrint(doc, form, nullptr, nullptr, true);
    qint16 pages = 0;
    const QString text = printedText(doc, dir.path() + "/form.pdf", &pages);
    EXPECT_EQ(pages, 1);
    // The password is expected only as asterisks, and the unchecked radio button is expected not
    // to print at all.
    for (const char* s : {"Room:", "Lecture Hall 7", "Manual control", "Under the note", "********"})
        EXPECT_TRUE(text.contains(s)) << s << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_FALSE(text.contains("Automatic"));
    // The grown note pushed the label under it down: they do not share a line.
    for (const QString& line : text.split('\n'))
        EXPECT_FALSE(line.contains("Under the note") && line.contains("note long")) << line.toStdString();
}

TEST_F(printedTest, listViewPrintsAsTableAndAsRecords)
{
    QTreeWidget lv;
    lv.setObjectName("lvRooms");
    lv.setFont(QFont("Liberation Sans", 9));
    lv.setHeaderLabels({"Room", "Address", "Lamp hours"});
    for (int r = 1; r <= 40; ++r)
        new QTreeWidgetItem(
            &lv, QStringList{QString("Room %1").arg(r), QString("10.0.0.%1").arg(r), QString::number(r * 17)});
    // The same 40-item list is laid out once as a table and once as records; in the record layout
    // every item takes a block of three lines, so it needs at least two pages.
    for (bool record : {false, true}) {
        zcDocument doc;
        float gap = 100, rowGap = 20, margin = 30;
        zcListViewDoc::ListView_Document(
            doc, &lv, record, gap, rowGap, margin,
            [](zcDocument& d, qint32 first, float g) { zcLayoutEngine(d).Table_BestFit(first, g); });
        qint16 pages = 0;
        const QString text = printedText(doc, dir.path() + QString("/lv%1.pdf").arg(record), &pages);
        EXPECT_GE(pages, record ? 2 : 1) << record;
        if (!record) {
            EXPECT_TRUE(QRegularExpression("Room +Addres.* +Lamp hours").match(text).hasMatch()) << text.toStdString();
            EXPECT_TRUE(QRegularExpression("Room 40 +10\\.0\\.0\\.40 +680").match(text).hasMatch())
                << text.toStdString();
        } else {
            EXPECT_TRUE(QRegularExpression("Address +10\\.0\\.0\\.40").match(text).hasMatch()) << text.toStdString();
            // Every record repeats the column labels, so the third label is found once for each of
            // the 40 items.
            EXPECT_EQ(text.count("Lamp hours"), 40);
        }
    }
}
