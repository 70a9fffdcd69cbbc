#include "print/document/CompressedFile.h"
#include "print/document/zcError.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
// Allocations through operator new that still succeed on this thread before every
// further one throws std::bad_alloc; -1: none fails. Reaches the codec's ways out under
// memory pressure without a test hook in the codec.
thread_local long allocationsBeforeFailure = -1;
} // namespace

void* operator new(std::size_t size)
{
    if (allocationsBeforeFailure == 0) throw std::bad_alloc();
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

QByteArray header(int flag, int escape, int entries, quint32 lastIndex)
{
    return QByteArray("zCx\x01", 4) + bytes({flag, escape, entries}) +
           bytes(
               {int(lastIndex >> 24), int((lastIndex >> 16) & 255), int((lastIndex >> 8) & 255), int(lastIndex & 255)});
}

quint32 errorCode(const QByteArray& data)
{
    try {
        DecompressBytes(data);
    } catch (const zcError& e) {
        return e.Code();
    }
    return 0;
}

std::string errorText(const QByteArray& data)
{
    try {
        DecompressBytes(data);
    } catch (const zcError& e) {
        return e.Description().toStdString();
    }
    return "no error";
}

} // namespace

TEST(codec, byteExactVectors)
{
    // One byte: the lowest absent value stands for the pair (0, 0).
    EXPECT_EQ(CompressBytes(bytes({0x41})), header(0, 0, 1, 0) + bytes({0x00, 0x00, 0x00, 0x41}));
    EXPECT_EQ(CompressBytes(bytes({0x41})).size(), 15);
    EXPECT_EQ(CompressBytes(bytes({0x00, 0x00})), header(0, 0, 1, 1) + bytes({0x01, 0x00, 0x00, 0x01}));

    // 600 equal bytes, four others, 300 equal bytes: only the first run is escaped.
    const QByteArray runs = QByteArray(600, 'a') + "bcde" + QByteArray(300, 'f');
    const QByteArray packed = CompressBytes(runs);
    ASSERT_EQ(packed.left(11), header(1, 0x00, packed[6], 903));
    const qsizetype data = 11 + 3 * uchar(packed[6]);
    EXPECT_EQ(packed.mid(data, 9), bytes({0, 255, 'a', 0, 255, 'a', 0, 90, 'a'}));
    EXPECT_LT(packed.size(), 11 + 3 * uchar(packed[6]) + 9 + 4 + 300); // pairs inside the last run were replaced
    EXPECT_EQ(DecompressBytes(packed), runs);

    // Exactly one run: kept literal, yet the flag is set and the escape spent.
    const QByteArray oneRun = QByteArray("xyz") + QByteArray(10, 'q');
    const QByteArray oneRunPacked = CompressBytes(oneRun);
    EXPECT_EQ(oneRunPacked[4], 1);
    EXPECT_EQ(oneRunPacked[5], 0);
    EXPECT_EQ(DecompressBytes(oneRunPacked), oneRun);

    // The length field holds the index of the last byte.
    EXPECT_EQ(CompressBytes(QByteArray(1000, 'k')).mid(7, 4), bytes({0x00, 0x00, 0x03, 0xE7}));
}

TEST(codec, allByteValuesStayAsTheyAre)
{
    QByteArray all;
    for (int v = 0; v < 256; ++v) all.append(char(v));
    EXPECT_EQ(CompressBytes(all), all);
    EXPECT_EQ(DecompressBytes(all), all);

    // Such bytes that happen to start with the magic still come back whole.
    const QByteArray magicFirst = QByteArray("zCx\x01", 4) + all;
    EXPECT_EQ(DecompressBytes(CompressBytes(magicFirst)), magicFirst);
}

TEST(codec, pairTableOrderAndCutOff)
{
    // 254 values present, no runs: two spare values (254, 255) for three pairs that
    // each occur three times; the lower first byte wins, then the lower second byte.
    QByteArray in;
    for (int v = 0; v < 254; v += 2) in.append(char(v)).append(char(253 - v)); // every value once, no pair repeats
    for (int k = 0; k < 3; ++k)
        in.append(char(5))
            .append(char(6))
            .append(char(200 + k))
            .append(char(3))
            .append(char(9))
            .append(char(210 + k))
            .append(char(3))
            .append(char(7))
            .append(char(220 + k));
    // A pair seen only twice never makes the table.
    in.append(char(1)).append(char(2)).append(char(100)).append(char(1)).append(char(2));
    const QByteArray packed = CompressBytes(in);
    ASSERT_EQ(uchar(packed[6]), 2);
    EXPECT_EQ(packed.mid(11, 6), bytes({254, 3, 7, 255, 3, 9}));
    EXPECT_EQ(DecompressBytes(packed), in);
}

TEST(codec, randomInputsRoundTripOverAlphabetSizes)
{
    QRandomGenerator rng(20261214);
    for (int alphabet : {2, 3, 4, 16, 64, 200, 254, 255, 256}) {
        for (int length : {1, 2, 3, 4, 5, 17, 300, 5000}) {
            for (bool runs : {false, true}) {
                QByteArray in;
                while (in.size() < length) {
                    const char b = char(rng.bounded(alphabet));
                    in.append(runs ? QByteArray(int(rng.bounded(1, 700)), b) : QByteArray(1, b));
                }
                in.truncate(length);
                SCOPED_TRACE(
                    QStringLiteral("alphabet %1 length %2 runs %3").arg(alphabet).arg(length).arg(runs).toStdString());
                EXPECT_EQ(DecompressBytes(CompressBytes(in)), in);
            }
        }
    }
}

TEST(codec, cornerInputsRoundTrip)
{
    // Empty input, and one absent value with runs (the escape takes the last spare).
    QByteArray oneAbsent;
    for (int v = 0; v < 255; ++v) oneAbsent.append(char(v));
    oneAbsent += QByteArray(40, 'r') + "st" + QByteArray(9, 'u') + QByteArray(7, 'r');
    QByteArray escapedCountIsSubstitute = QByteArray(257, 'a') + "b" + QByteArray(5, 'c');
    for (const QByteArray& in : {QByteArray(), oneAbsent, QByteArray("zCx"), escapedCountIsSubstitute})
        EXPECT_EQ(DecompressBytes(CompressBytes(in)), in);
}

TEST(codec, damagedFilesGiveAClearError)
{
    const QByteArray good = CompressBytes(QByteArray(700, 'a') + "bc" + QByteArray(50, 'a'));
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"ends inside the header", QByteArray("zCx\x01\x00\x00", 7)},
        {"ends inside the table", header(0, 0, 3, 5) + bytes({1, 2})},
        {"ends inside a triple", header(1, 7, 0, 100) + bytes({'a', 7, 50})},
        {"length larger than the data can hold", header(0, 0, 0, 0xFFFFFFFE) + "abc"},
        {"length says more than the data give", header(0, 0, 0, 9) + "abc"},
        {"length says less than the data give", header(0, 0, 0, 1) + "abc"},
        {"length more than twice the data without runs", header(0, 0, 1, 6) + bytes({1, 0, 0}) + "abc"},
        {"runs shorter than the length", header(1, 0, 0, 300) + bytes({'x', 0, 200, 'y', 'z'})},
        {"runs longer than the length", header(1, 0, 0, 4) + bytes({'x', 0, 200, 'y'})},
        {"cut-off copy of a good file", good.left(good.size() - 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorCode(c.data), zcError::DamagedFile);
    }
    try {
        DecompressBytes(cases[0].data);
    } catch (const zcError& e) {
        EXPECT_EQ(e.Number(), 0x80040000u + zcError::DamagedFile);
        EXPECT_EQ(e.Source(), "CompressedFile");
        EXPECT_FALSE(e.Description().isEmpty());
    }
    // Short or foreign bytes are not compressed data and pass unchanged.
    EXPECT_EQ(DecompressBytes("zCx"), QByteArray("zCx"));
    EXPECT_EQ(DecompressBytes("hello"), QByteArray("hello"));
}

TEST(codec, forgedLengthsAndTriplesAreRefused)
{
    // The length field is a number of 0 to 2^31 - 1 like the format's others; here the
    // data could even hold what it claims.
    const QByteArray topBit = header(1, 0, 0, 0x80000000u) + QByteArray(1 << 24, 'x');
    EXPECT_EQ(errorCode(topBit), zcError::DamagedFile);
    EXPECT_EQ(errorText(topBit), "The compressed file is damaged: its length field is out of range");

    // Triples that each stand for one byte expand to exactly the stored length, yet their
    // pair stage is three times longer than that: no encoder writes it.
    QByteArray oneByteTriples;
    for (int k = 0; k < 1000; ++k) oneByteTriples += bytes({0, 1, 'x'});
    oneByteTriples += "y";
    const QByteArray forged = header(1, 0, 0, 1000) + oneByteTriples;
    EXPECT_EQ(errorText(forged), "The compressed file is damaged: its data expand beyond the stored length");

    // The largest length the field holds still passes the field's own check.
    EXPECT_EQ(errorText(header(1, 0, 0, 0x7FFFFFFFu) + "x"),
              "The compressed file is damaged: its length field is larger than its data can hold");
}

TEST(codec, aFailedCompressionLeavesNothingBehindOnItsThread)
{
    // Runs and several frequent pairs, so that every stage allocates.
    const QByteArray first = QByteArray(300, 'a') + QByteArray("abcdabcdxyzxyzpq").repeated(40) + QByteArray(9, 'q');
    // Shares pairs with the first input (each too rare to enter its own table) and has
    // other spare values: a substitute or count left behind by the first changes it.
    QByteArray probe;
    for (int v = 0; v < 160; ++v) probe.append(char(v));
    probe += QByteArray("Room 101 lamp 1200 h; ").repeated(30) + "abcd xyz";
    const QByteArray expected = CompressBytes(probe);
    ASSERT_EQ(DecompressBytes(expected), probe);

    int failures = 0;
    for (long allowed = 0;; ++allowed) {
        allocationsBeforeFailure = allowed;
        bool failed = false;
        try {
            CompressBytes(first);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocationsBeforeFailure = -1;
        if (!failed) break;
        ++failures;
        SCOPED_TRACE(QStringLiteral("the allocation after %1 failed").arg(allowed).toStdString());
        EXPECT_EQ(CompressBytes(probe), expected);
        EXPECT_EQ(DecompressBytes(CompressBytes(first)), first);
    }
    EXPECT_GE(failures, 5); // the failures reached the codec's own stages
}

TEST(codec, longToBytesAndBack)
{
    EXPECT_EQ(LongToBytes(300), bytes({0, 0, 1, 44}));
    EXPECT_EQ(BytesToLong(bytes({0, 0, 1, 44})), 300);
    EXPECT_EQ(BytesToLong(LongToBytes(2147483647)), 2147483647);
    EXPECT_THROW(LongToBytes(-1), zcError);
    EXPECT_THROW(BytesToLong(bytes({0, 1, 2})), zcError);
    EXPECT_THROW(BytesToLong(bytes({128, 0, 0, 0})), zcError);
}

TEST(codec, filesAreCompressedAndExpandedInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ztd0001.tmp");
    const QByteArray text = QByteArray("Room 101;lamp 1200 h;\r\n").repeated(200);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    CompressFile(path, path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray packed = f.readAll();
    f.close();
    EXPECT_TRUE(packed.startsWith("zCx"));
    EXPECT_LT(packed.size(), text.size() * 6 / 10);
    DecompressFile(path, path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text);
    f.close();
    EXPECT_THROW(CompressFile(dir.filePath("missing"), path), zcError);
}
