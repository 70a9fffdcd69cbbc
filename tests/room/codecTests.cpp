// The shared codec: key lookup, percent triplets, hexadecimal text, host checks.
#include "roomTestSupport.h"

#include <gtest/gtest.h>

TEST(percentCodec, escapesAndUnescapesTriplets)
{
    EXPECT_EQ(escapeChar(10), "%0A");
    EXPECT_EQ(escapeChar(255), "%FF");
    EXPECT_EQ(escapeChar(0), "%00");
    // The hex after the percent sign is upper case with at least two digits but no upper width, so
    // 256 gives three digits and -1 gives four.
    EXPECT_EQ(escapeChar(256), "%100");
    EXPECT_EQ(escapeChar(-1), "%FFFF");
    EXPECT_EQ(escapeString("AB"), "%41%42");
    EXPECT_EQ(escapeString(""), "");
    EXPECT_EQ(escapeString(QByteArray("\xff\x00", 2)), "%FF%00");

    // unescapeString returns nothing at all when a triplet holds a non-hex digit or the text does
    // not begin with %, yet drops a trailing lone % and reads a single digit after %, so %41%4
    // ends in byte 4.
    struct row {
        QByteArray in, out;
    };
    // clang-format off
    const row rows[] = {
        {"%41%42", "AB"},  {"%41%4g", ""},           {"%41%4a", "AJ"}, {"41%42", ""},
        {"%41%", "A"},     {"%41%4", QByteArray("A\x04", 2)}, {"%00", QByteArray(1, '\0')}, {"", ""},
        {"%", ""},
    };
    // clang-format on
    for (const row& r : rows) EXPECT_EQ(unescapeString(r.in), r.out) << r.in.constData();
    EXPECT_EQ(unescapeTriplet("%FF"), 255);
    // A triplet has to begin with the percent sign.
    EXPECT_FALSE(unescapeTriplet("FF%"));
}

TEST(hexText, readsUpToTheGivenDigitsAndOverflowsAtFour)
{
    EXPECT_EQ(hexStrToInt("3E", 2), 62);
    EXPECT_EQ(hexStrToInt("3e", 2), 62);
    // More digits than the count allows is refused: 03E with two is not read as 3E.
    EXPECT_FALSE(hexStrToInt("03E", 2));
    EXPECT_FALSE(hexStrToInt("", 2));
    EXPECT_FALSE(hexStrToInt("-1", 4));
    EXPECT_EQ(hexStrToInt("7FFF", 4), 32767);
    // With four digits 32767 is the largest value that passes; 8000 throws hexOverflow instead of
    // returning a number.
    EXPECT_THROW(hexStrToInt("8000", 4), hexOverflow);
}

TEST(getKeyValue, findsTheFirstLineOfAKeyUpToCrLf)
{
    bool found = false;
    EXPECT_EQ(getKeyValue("\nE", "x=1\r\nE=Room 12\r\ny=2\r\n", found), "Room 12");
    EXPECT_TRUE(found);
    // The value may run to the end of the text when no CR LF follows it.
    EXPECT_EQ(getKeyValue("\nE", "x=1\r\nE=Room 12", found), "Room 12");
    EXPECT_TRUE(found);
    EXPECT_EQ(getKeyValue("\nE", "x=1\r\nE=\r\ny=2\r\n", found), "");
    EXPECT_TRUE(found);
    // The key match is case-sensitive: e= does not answer E.
    EXPECT_EQ(getKeyValue("\nE", "x=1\r\ne=1\r\n", found), "");
    EXPECT_FALSE(found);
    // Only the first line of a repeated key counts.
    EXPECT_EQ(getKeyValue("\nE", "x=1\r\nE=up\r\nE=down\r\n", found), "up");
    // The first line is reachable only by a key without the line feed.
    EXPECT_EQ(getKeyValue("\nE", "E=first\r\n", found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(getKeyValue("format", "format=1.0\r\n", found), "1.0");
}

// Refused forms include path pieces, spaces, control characters, text shaped like an option, a
// leading or trailing hyphen, an empty label, and dotted quads out of range or short of four
// parts.
TEST(roomHost, onlyAddressesAndHostNamesAreAccepted)
{
    struct row {
        const char* host;
        bool ok;
    };
    // clang-format off
    const row rows[] = {
        {"10.1.2.3", true},       {"room-12.campus.example", true}, {"lab3", true},  {"127.0.2.1", true},
        {"", false},              {"../etc/passwd", false},         {"a/b", false},  {"-oProxyCommand=x", false},
        {"host name", false},     {"10.0.0.300", false},            {"1.2.3", false}, {"a..b", false},
        {"-lab", false},          {"lab-", false},                  {"x;rm -rf", false}, {"C:\\x", false},
        {"host\nname", false},    {"..", false},
    };
    // clang-format on
    for (const row& r : rows) EXPECT_EQ(isValidRoomHost(QString::fromLatin1(r.host)), r.ok) << r.host;
}
