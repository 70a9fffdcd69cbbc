/*
 * Tests zcolDocItems, a collection of document items addressed by 1-based position or by an
 * optional key that is matched without regard to case, with a fake printer in scope for each test.
 * Each test gets a fresh fixture. order() turns the whole collection into one string of item
 * texts, so that a placement can be checked against a short literal such as "aXbc". codeOf() runs
 * a call and returns the zcError code it throws. The tests cover insertion before or after
 * positions and keys, the trackers of the most recently added item of each kind, lookup errors and
 * the numbers and sources they carry, keys that read as numbers, equal keys, removal, and growth
 * and clearing.
 */
#include "fakeMeasureDevice.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcTextBlock.h"
#include "print/document/zcolDocItems.h"

#include <QtGlobal>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace {

// printer is declared before items, so it is built first and destroyed last, after the collection
// and the blocks it holds.
struct collectionTest : ::testing::Test {
    fakePrinterScope printer;
    zcolDocItems items;

    std::shared_ptr<zcTextBlock> text(const QString& t)
    {
        auto b = std::make_shared<zcTextBlock>();
        b->setText(t);
        return b;
    }
    // The texts of the items in order, joined.
    QString order() const
    {
        QString out;
        // Runs from 1 to Count() because positions are 1-based: position 0 and Count() + 1 both
        // throw.
        for (qint32 i = 1; i <= items.Count(); ++i) out += items.Item(i)->Text();
        return out;
    }
    // Returns 0 when the call does not throw, so a call that should fail but does not fails the
    // comparison with a nonzero code. Any exception other than zcError passes straight through.
    quint32 codeOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const zcError& e) {
            return e.Code();
        }
        return 0;
    }
};

} // namespace

TEST_F(collectionTest, placesItemsBeforeOrAfterPositionsAndKeys)
{
    using P = std::optional<QVariant>;
    const struct {
        const char* what;
        P before;
        P after;
        const char* expected;
    } cases[] = {
        {"neither appends", {}, {}, "abcX"},
        {"before 1 goes first", QVariant(1), {}, "Xabc"},
        {"after the last appends", {}, QVariant(3), "abcX"},
        {"before 0 appends", QVariant(0), {}, "abcX"},
        {"before a negative position appends", QVariant(-4), {}, "abcX"},
        {"before beyond the end appends", QVariant(9), {}, "abcX"},
        {"both given: after is ignored", QVariant(2), QVariant(1), "aXbc"},
        {"before a key", QVariant("KB"), {}, "aXbc"},
        {"after a key", {}, QVariant("ka"), "aXbc"},
        {"before an absent key appends", QVariant("nope"), {}, "abcX"},
        {"after an absent key appends", {}, QVariant("nope"), "abcX"},
        {"position given as text", QVariant("2.5"), {}, "aXbc"}, // 2.5 rounds to the even 2
    };
    // The collection is cleared for each case, so every case starts from a, b, c at positions 1 to
    // 3. X then goes in with that case's before and after.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        items.Clear();
        items.Add(text("a"), "ka");
        items.Add(text("b"), "kb");
        items.Add(text("c"), "kc");
        items.Add(text("X"), "kx", c.before, c.after);
        EXPECT_EQ(order(), c.expected);
        // Checks that each key still finds its own item after the insert moved positions. For
        // example, "kb" gives "B" by mid(1).toUpper(), and this is compared with "b".toUpper().
        for (const char* k : {"ka", "kb", "kc", "kx"})
            EXPECT_EQ(items.Item(QString(k))->Text().toUpper(), QString(k).mid(1).toUpper());
    }
}

TEST_F(collectionTest, insertingKeepsKeysAndRecentItemsOnTheirItems)
{
    auto t1 = text("t1");
    auto f1 = std::make_shared<zcFormatBlock>();
    auto i1 = std::make_shared<zcImage>();
    items.Add(text("t0"), "A");
    items.Add(t1, "B");
    items.Add(f1, "C");
    items.Add(i1, "D");
    items.Add(text("t2"), "E");
    auto t3 = text("t3");
    // Inserting before position 2 gives t0, F, t1, C, D, t2. The recent format follows the block
    // just added even though it is not at the end.
    items.Add(std::make_shared<zcFormatBlock>(), "F", QVariant(2));
    EXPECT_EQ(items.RecentFormat(), items.Item(2));
    // Inserting G before position 1 shifts everything by one. RecentText stays t2 because no text
    // block was added after it, and the keys B, C, D and E still resolve to the same objects.
    items.Add(std::make_shared<zcImage>(), "G", QVariant(1));
    EXPECT_EQ(items.RecentText()->Text(), "t2");
    EXPECT_EQ(items.Item(QString("B")), t1);
    EXPECT_EQ(items.Item(QString("d")), i1);
    EXPECT_EQ(items.Item(QString("C")), f1);
    EXPECT_EQ(items.Item(QString("e"))->Text(), "t2");
}

TEST_F(collectionTest, lookupsErrorsAndKeysThatReadAsNumbers)
{
    EXPECT_FALSE(items.KeyExists("any"));
    EXPECT_EQ(codeOf([&] { items.Item(QString("any")); }), zcError::IndexOrKeyNotFound);
    EXPECT_EQ(codeOf([&] { items.RecentText(); }), zcError::NoRecentItem);
    items.Add(std::make_shared<zcFormatBlock>(), "x");
    items.Add(std::make_shared<zcFormatBlock>(), "y", QVariant(1));
    // Adding format blocks, even by insertion, never sets the recent text.
    EXPECT_EQ(codeOf([&] { items.RecentText(); }), zcError::NoRecentItem);
    try {
        items.RecentImage();
        FAIL();
    } catch (const zcError& e) {
        EXPECT_EQ(e.Number(), 0x800471AEu);
        EXPECT_EQ(e.Source(), "DocumentItems");
    }

    items.Add(text("abc"), "ABC");
    EXPECT_EQ(items.Item(QString("abc"))->Text(), "abc");
    EXPECT_TRUE(items.KeyExists("aBc"));
    for (qint32 bad : {0, items.Count() + 1}) {
        try {
            items.Item(bad);
            FAIL();
        } catch (const zcError& e) {
            EXPECT_EQ(e.Number(), 0x800471ADu);
            // Errors from the recent-item trackers and errors from index lookups report different
            // sources and numbers.
            EXPECT_EQ(e.Source(), "zColClass");
            EXPECT_EQ(e.Description(), "Index or Key not found in collection");
        }
    }

    // "12" as an index is position 12; the component's own key lookups still find it.
    for (int k = 4; k <= 12; ++k) items.Add(text(QString("p%1").arg(k)));
    items.Add(text("keyed"), "12");
    // Positions 1 to 3 hold x, y and abc, and p4 to p12 fill positions 4 to 12. Item("12") is
    // therefore read as position 12 and gives p12, while ItemByKey matches only keys and finds
    // "keyed".
    EXPECT_EQ(items.Item(QString("12"))->Text(), "p12");
    EXPECT_EQ(items.ItemByKey("12")->Text(), "keyed");
    EXPECT_TRUE(items.KeyExists("12"));
    EXPECT_EQ(codeOf([&] { items.ItemByKey("13"); }), zcError::IndexOrKeyNotFound);
}

TEST_F(collectionTest, equalKeysAndRemoval)
{
    items.Add(text("plain"));
    items.Add(text("one"), "dup");
    items.Add(text("m"), "m");
    items.Add(text("two"), "DUP");
    EXPECT_EQ(items.Count(), 4);
    EXPECT_EQ(items.KeyCount(), 3);
    // dup and DUP are kept as two separate key entries, so KeyCount is 3. A lookup of either
    // spelling may return either item.
    EXPECT_TRUE(items.Item(QString("dup"))->Text() == "one" || items.Item(QString("dup"))->Text() == "two");
    // The index keeps equal keys next to each other.
    const qint32 a = items.KeyIndexPosition(1), b = items.KeyIndexPosition(2);
    // The first two slots of the key index point at positions 2 and 4, the two items keyed dup and
    // DUP.
    EXPECT_EQ(std::set<qint32>({a, b}), std::set<qint32>({2, 4}));

    // Removing an unkeyed item in front of the keyed ones must shift the positions stored in the
    // key index, or m would no longer resolve.
    items.Remove(1); // no key, before the keyed ones
    EXPECT_EQ(items.Item(QString("m"))->Text(), "m");
    items.Remove(1); // "one"
    EXPECT_EQ(items.Item(QString("dup"))->Text(), "two");
    // Only the removed item's key entry goes, and the other spelling of dup stays findable.
    EXPECT_EQ(items.KeyCount(), 2);
    EXPECT_EQ(codeOf([&] { items.Remove(QString("nothing")); }), zcError::IndexOrKeyNotFound);
    EXPECT_EQ(items.Count(), 2);
}

TEST_F(collectionTest, growsInStepsAndClears)
{
    for (int i = 1; i <= 1001; ++i) items.Add(text(QString::number(i)), QString("k%1").arg(i));
    // After 1001 items the capacity is 2000, not 1001.
    EXPECT_EQ(items.ItemCapacity(), 2000);
    for (int i : {1, 500, 1000, 1001}) {
        EXPECT_EQ(items.Item(i)->Text(), QString::number(i));
        EXPECT_EQ(items.Item(QString("K%1").arg(i))->Text(), QString::number(i));
    }
    items.Add(std::make_shared<zcFormatBlock>());
    EXPECT_EQ(items.Item(QString("k77"))->Text(), "77"); // now cached
    items.Clear();
    EXPECT_EQ(items.Count(), 0);
    // Clear also drops the recent trackers and every key, besides the items.
    EXPECT_EQ(codeOf([&] { items.RecentFormat(); }), zcError::NoRecentItem);
    EXPECT_EQ(codeOf([&] { items.Item(QString("k77")); }), zcError::IndexOrKeyNotFound);
}
