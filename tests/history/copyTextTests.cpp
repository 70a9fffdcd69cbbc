// COPY's text format as the store writes it and reads it back: escapes both ways, nulls,
// and the bounds a row from the server is held to.
#include "historyDb.h"

#include "history/pgCopyText.h"
#include "history/pgHistoryRows.h"

using pgCopyText::field;

TEST(historyCopyText, rowsAreTakenApartWithinTheirBounds)
{
    const struct {
        QByteArray line;
        std::vector<field> fields; // empty with error
        const char* error;
    } cases[] = {
        {"a\tb", {QByteArray("a"), QByteArray("b")}, ""},
        {"", {QByteArray("")}, ""},
        {"\\N\t", {field(), QByteArray("")}, ""},
        {"x\\\\y\\tz\\nw\\r", {QByteArray("x\\y\tz\nw\r")}, ""},
        {"\\101\\x42\\7\\q", {QByteArray("AB\7q")}, ""},
        {"tail\\", {}, "a backslash at the end"},
        {"a\\N", {}, "a null inside a field"},
        {"\\Na", {}, "a null followed by more"},
        {QByteArray(pgCopyText::maxFieldBytes + 1, 'x'), {}, "a field longer than"},
        {QByteArray(pgCopyText::maxFields, '\t'), {}, "more than 16 fields"},
    };
    for (const auto& c : cases) {
        std::vector<field> got;
        QString why;
        const bool ok = pgCopyText::parseRow(c.line, got, why);
        EXPECT_EQ(ok, *c.error == 0) << c.line.left(40).toStdString() << ": " << why.toStdString();
        if (ok) {
            EXPECT_EQ(got, c.fields) << c.line.toStdString();
        } else {
            EXPECT_TRUE(why.contains(c.error)) << c.line.left(40).toStdString() << ": " << why.toStdString();
        }
    }
    // What the writer escapes reads back as it was; a NUL, which no text may hold, is left out.
    QByteArray row;
    pgCopyText::appendField(row, field(QByteArray("tab\there\\ and\nline\r")), true);
    pgCopyText::appendField(row, field(), false);
    pgCopyText::appendField(row, field(QByteArray("nul\0gone", 8)), false);
    pgCopyText::appendField(row, qint64(-42), false);
    std::vector<field> back;
    QString why;
    ASSERT_TRUE(pgCopyText::parseRow(row, back, why));
    EXPECT_EQ(back, (std::vector<field>{QByteArray("tab\there\\ and\nline\r"), field(), QByteArray("nulgone"),
                                        QByteArray("-42")}));
}

TEST(historyCopyText, aChangeRowReadBackIsCheckedFieldByField)
{
    const struct {
        QByteArray line;
        bool ok;
    } cases[] = {
        {"1782864000000\t0\t3\t\\N", true},
        {"1782864000000\t1\t2\tHDMI 2", true},
        {"-1\t0\t3\t\\N", false},            // before 1970
        {"4102444800000\t0\t3\t\\N", false}, // 2100
        {"1782864000000\t8\t3\t\\N", false}, // no such series
        {"1782864000000\t0\t99999999999999999999\t\\N", false},
        {"1782864000000\t0\t3", false},
        {"1782864000000\t0\t3\t\\xff", false}, // not UTF-8
        {"1782864000000\t0\t 3\t\\N", false},
        {"1782864000000\t0\t3\t" + QByteArray(1001, 'x'), false},
    };
    for (const auto& c : cases) {
        historyPoint p;
        historySeries s;
        QString why;
        EXPECT_EQ(pgHistoryRows::decodeChange(c.line, p, s, why), c.ok) << c.line.left(60).toStdString();
        EXPECT_EQ(why.isEmpty(), c.ok) << c.line.left(60).toStdString();
    }
}
