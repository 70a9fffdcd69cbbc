// COPY's text format as the store writes it and reads it back: escapes both ways, nulls,
// and the bounds a row from the server is held to.
#include "historyDb.h"

#include "history/pgCopyText.h"
#include "history/pgHistoryRows.h"

using pgCopyText::field;

// An empty line is one empty field, not none; "\N" alone is a null, distinct from ""; octal, hex,
// single-digit octal and an unknown letter such as q are each decoded; "\N" is taken only as a
// whole field; maxFields tabs make maxFields + 1 fields, one too many.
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
        // why is filled only when the row is refused.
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
    // The row is built with true only for its first field and false for the others.
    pgCopyText::appendField(row, field(QByteArray("tab\there\\ and\nline\r")), true);
    pgCopyText::appendField(row, field(), false);
    // The length is given so the NUL stays inside the 8 bytes; the writer drops it, so it reads
    // back as "nulgone".
    pgCopyText::appendField(row, field(QByteArray("nul\0gone", 8)), false);
    // The integer form, which reads back as its decimal text.
    pgCopyText::appendField(row, qint64(-42), false);
    std::vector<field> back;
    QString why;
    ASSERT_TRUE(pgCopyText::parseRow(row, back, why));
    EXPECT_EQ(back, (std::vector<field>{QByteArray("tab\there\\ and\nline\r"), field(), QByteArray("nulgone"),
                                        QByteArray("-42")}));
}

// Fields are a millisecond time, a series number, a value and a text or null; a leading space, a
// value past 64 bits, a missing fourth field, non-UTF-8 bytes or 1001 bytes of text each refuse
// the row.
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
        // why is set exactly when the row is refused, never otherwise.
        EXPECT_EQ(why.isEmpty(), c.ok) << c.line.left(60).toStdString();
    }
}

// The fleet's figures come back as a result's values: each row checked before it is used.
TEST(historyCopyText, theFleetsRowsReadBackAreCheckedFieldByField)
{
    using F = pgCopyText::field;
    // A null field; f below makes a non-null one from text.
    const F null;
    auto f = [](const char* v) { return F(QByteArray(v)); };
    const struct {
        const char* what;
        pgHistoryRows::fields row;
        bool ok;
    } problems[] = {
        {"a problem", {f("Lamp failure"), f("3"), f("2")}, true},
        {"a bucket past the range", {f("Lamp failure"), f("10"), f("2")}, false},
        {"no rooms", {f("Lamp failure"), f("3"), f("0")}, false},
        {"a kind not UTF-8", {F(QByteArray("\xff")), f("3"), f("2")}, false},
        {"a field short", {f("Lamp failure"), f("3")}, false},
    };
    for (const auto& c : problems) {
        pgHistoryRows::problemRow r;
        QString why;
        // With 10 passed as the bound, a bucket of 3 is taken and a bucket of 10 refused, so
        // buckets must lie below it; zero rooms is refused too.
        EXPECT_EQ(pgHistoryRows::decodeProblem(c.row, 10, r, why), c.ok) << c.what;
        EXPECT_EQ(why.isEmpty(), c.ok) << c.what;
    }
    // Kind 0 needs a day exactly at midnight and no room, kind 1 a room and no day; a negative
    // time, a room with a control character, or kind 2 is refused.
    const struct {
        const char* what;
        pgHistoryRows::fields row;
        bool ok;
    } figures[] = {
        {"a day's time on", {f("0"), f("1797292800000"), null, f("3600000")}, true},
        {"a room's outage", {f("1"), null, f("room.example"), f("60000")}, true},
        {"a day not at midnight", {f("0"), f("1797292800001"), null, f("3600000")}, false},
        {"time below nothing", {f("0"), f("1797292800000"), null, f("-1")}, false},
        {"an outage without its room", {f("1"), null, null, f("60000")}, false},
        {"a room's name with a control character", {f("1"), null, f("room\x01"), f("60000")}, false},
        {"neither", {f("2"), null, null, f("1")}, false},
    };
    for (const auto& c : figures) {
        pgHistoryRows::figureRow r;
        QString why;
        EXPECT_EQ(pgHistoryRows::decodeFigure(c.row, r, why), c.ok) << c.what;
        EXPECT_EQ(why.isEmpty(), c.ok) << c.what;
    }
    // A valid 13-field lamp row; each pair replaces the field at that zero-based index.
    auto lamp = [&](std::initializer_list<std::pair<size_t, F>> changed) {
        pgHistoryRows::fields r = {f("school"), f("1797292800000"), f("1365"), f("3000"), f("31"), f("465"), f("40000"),
                                   f("620000"), f("9455"),          f("1365"), null,      null,    null};
        for (const auto& [i, v] : changed) r[i] = v;
        return r;
    };
    // Fields 4 to 9 come all null or all present; field 4 must be a whole count no greater than
    // its day count; field 5 may use float notation such as 4.65e+2; field 3 must not be 0; field
    // 12 needs field 11.
    const struct {
        const char* what;
        pgHistoryRows::fields row;
        bool ok;
    } lamps[] = {
        {"a lamp with its readings", lamp({}), true},
        {"a lamp without readings", lamp({{4, null}, {5, null}, {6, null}, {7, null}, {8, null}, {9, null}}), true},
        {"a lamp of its first hours", lamp({{11, f("1797235200000")}, {12, f("11")}}), true},
        {"a sum in the server's float form", lamp({{5, f("4.65e+2")}}), true},
        {"more readings than days", lamp({{4, f("32")}}), false},
        {"a part of a reading", lamp({{4, f("2.5")}}), false},
        {"a sum not finite", lamp({{6, f("Infinity")}}), false},
        {"some sums without the others", lamp({{4, null}}), false},
        {"no maximum", lamp({{3, f("0")}}), false},
        {"a first hour without its time", lamp({{12, f("11")}}), false},
        {"a time after 2100", lamp({{1, f("4102444800000")}}), false},
    };
    for (const auto& c : lamps) {
        pgHistoryRows::lampRow r;
        QString why;
        EXPECT_EQ(pgHistoryRows::decodeLamp(c.row, r, why), c.ok) << c.what;
        EXPECT_EQ(why.isEmpty(), c.ok) << c.what;
    }
}
