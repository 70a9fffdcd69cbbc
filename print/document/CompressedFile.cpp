#include "print/document/CompressedFile.h"

#include "print/document/zcError.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr char Magic[3] = {'z', 'C', 'x'};
constexpr int HeaderSize = 11;
constexpr uchar FormatVersion = 1;
// An escape triple stands for at most 255 bytes, so no valid file expands by more
// than 255/3 per data byte after the pair stage has doubled it at most.
constexpr quint64 MaxExpansionPerByte = 170;

const QString Source = QStringLiteral("CompressedFile");

[[noreturn]] void damaged(const QString& why)
{
    throw zcError(zcError::DamagedFile, Source, QStringLiteral("The compressed file is damaged: ") + why);
}

bool hasMagic(const QByteArray& data)
{
    return data.size() >= 4 && data[0] == Magic[0] && data[1] == Magic[1] && data[2] == Magic[2];
}

void appendHeader(QByteArray& out, bool runLength, uchar escape, int entries, uint32_t lastIndex)
{
    out.append(Magic, 3);
    out.append(char(FormatVersion));
    out.append(char(runLength ? 1 : 0));
    out.append(char(runLength ? escape : 0));
    out.append(char(entries));
    out.append(char(lastIndex >> 24))
        .append(char(lastIndex >> 16))
        .append(char(lastIndex >> 8))
        .append(char(lastIndex));
}

struct Run {
    qsizetype start;
    qsizetype repeats; // the run covers repeats + 1 equal bytes
    uchar byte;
};

struct PairTablesGuard {
    uint32_t* counts;
    int16_t* substituteFor;
    const std::vector<std::array<uchar, 3>>& table;
    bool countsDirty = false; // counted and not yet read back (reading clears them)

    PairTablesGuard(uint32_t* c, int16_t* s, const std::vector<std::array<uchar, 3>>& t)
        : counts(c), substituteFor(s), table(t)
    {}
    PairTablesGuard(const PairTablesGuard&) = delete;
    PairTablesGuard& operator=(const PairTablesGuard&) = delete;
    ~PairTablesGuard()
    {
        if (countsDirty) std::fill(counts, counts + 65536, 0u);
        // Only pairs of the table ever get a substitute.
        for (const auto& e : table) substituteFor[(size_t(e[1]) << 8) | e[2]] = -1;
    }
};

QByteArray readWholeFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw zcError(zcError::FileError, Source,
                      QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + f.errorString());
    return f.readAll();
}

void replaceFile(const QString& path, const QByteArray& bytes)
{
    if (QFile::exists(path) && !QFile::remove(path))
        throw zcError(zcError::FileError, Source, QStringLiteral("Cannot replace ") + path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw zcError(zcError::FileError, Source,
                      QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + f.errorString());
}

} // namespace

QByteArray CompressBytes(const QByteArray& data) { return CompressBytes(QByteArray(data)); }

QByteArray CompressBytes(QByteArray&& data)
{
    const qsizetype n = data.size();
    // An empty input has no last byte to record in the header; stored as nothing, it
    // reads back as nothing because a file without the magic is taken as it is.
    if (n == 0) return {};
    if (quint64(n) > 0x80000000ull)
        throw zcError(zcError::InvalidArgument, Source, QStringLiteral("The file is too large to compress"));
    const auto* a = reinterpret_cast<const uchar*>(data.constData());

    // One pass marks the byte values present and finds the runs of four or more equal
    // bytes, in order; a run is walked eight bytes at a time and marks its value once.
    std::array<uchar, 256> present{};
    present[a[0]] = 1;
    std::vector<Run> runs;
    for (qsizetype i = 1; i < n;) {
        if (a[i] != a[i - 1]) {
            present[a[i]] = 1;
            ++i;
            continue;
        }
        const qsizetype start = i - 1;
        const uchar b = a[start];
        const uint64_t pattern = 0x0101010101010101ull * b;
        qsizetype j = i + 1;
        while (j + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, a + j, 8);
            if (word != pattern) break;
            j += 8;
        }
        while (j < n && a[j] == b) ++j;
        if (j - start >= 4) runs.push_back({start, j - start - 1, b});
        if (j < n) present[a[j]] = 1;
        i = j + 1;
    }
    std::vector<uchar> absent;
    for (int v = 0; v < 256; ++v)
        if (!present[v]) absent.push_back(uchar(v));

    if (absent.empty()) {
        // Nothing to substitute with: the bytes stay as they are. Bytes that happen to
        // start with the magic would be taken for a compressed file on loading, so they
        // get a header with an empty table and no escape, which expands to themselves.
        if (!hasMagic(data)) return std::move(data);
        QByteArray out;
        out.reserve(HeaderSize + n);
        appendHeader(out, false, 0, 0, uint32_t(n - 1));
        out.append(data);
        return out;
    }

    const bool runLength = !runs.empty();
    const uchar escape = runLength ? absent.front() : 0;
    const size_t firstSpare = runLength ? 1 : 0;
    const size_t spares = absent.size() - firstSpare;

    // The run-length stage, in place: a run of four or more bytes becomes at most as
    // many bytes of triples, so the write position never passes the read position.
    size_t len = size_t(n);
    if (runLength) {
        auto* w0 = reinterpret_cast<uchar*>(data.data()); // detaches only when shared
        a = w0;
        uchar* w = w0;
        qsizetype pos = 0;
        // The last run stays literal, so the data never ends in a triple.
        for (size_t k = 0; k + 1 < runs.size(); ++k) {
            const Run& run = runs[k];
            std::memmove(w, a + pos, size_t(run.start - pos));
            w += run.start - pos;
            qsizetype left = run.repeats + 1;
            while (left > 255) {
                *w++ = escape;
                *w++ = 255;
                *w++ = run.byte;
                left -= 255;
            }
            if (left > 0) {
                *w++ = escape;
                *w++ = uchar(left);
                *w++ = run.byte;
            }
            pos = run.start + run.repeats + 1;
        }
        std::memmove(w, a + pos, size_t(n - pos));
        w += n - pos;
        len = size_t(w - w0);
    }
    const uchar* const r = a;

    // With a single absent value taken by the escape there is no substitute left;
    // the table then stays empty and only the run-length stage works.
    // The pair counters and the pair-to-substitute map persist per thread and are left
    // clear after each use, so a small input does not pay for clearing them.
    thread_local std::vector<uint32_t> countsOfThread(65536, 0);
    thread_local std::vector<int16_t> substitutesOfThread(65536, -1);
    uint32_t* const counts = countsOfThread.data();
    int16_t* const substituteFor = substitutesOfThread.data();
    std::vector<std::array<uchar, 3>> table;
    // Left clear on every way out, a thrown allocation failure included: a stale count
    // or substitute would make the thread's next compression write bytes its own table
    // cannot expand.
    PairTablesGuard clearOnExit{counts, substituteFor, table};
    if (spares > 0) {
        clearOnExit.countsDirty = true;
        // The pairs that start at positions 0 to len - 3 count, except the four around
        // each escape triple at t: those starting at t - 1, t, t + 1 and t + 2. The
        // escape byte stands only at the start of a triple (its count and byte are
        // passed over), so the stretches between triples are counted pair by pair,
        // without a test per byte.
        const size_t lastPair = len >= 3 ? len - 3 : 0;         // the last counted pair starts here
        const auto countStretch = [&](size_t from, size_t to) { // pairs starting in [from, to)
            to = std::min(to, lastPair + 1);
            for (size_t k = from; k < to; ++k) ++counts[(size_t(r[k]) << 8) | r[k + 1]];
        };
        if (len >= 3) {
            size_t from = 0;
            while (runLength) {
                const auto* at = static_cast<const uchar*>(std::memchr(r + from, escape, len - from));
                if (!at) break;
                const size_t t = size_t(at - r);
                if (t >= 1) countStretch(from, t - 1);
                from = t + 3;
                if (from >= len) break;
            }
            if (from < len) countStretch(from, len);
        }
        struct Candidate {
            uint32_t count;
            uint32_t pair;
        };
        std::vector<Candidate> found; // in (first, second) order
        for (uint32_t pair = 0; pair < 65536; ++pair) {
            if (counts[pair] >= 3) found.push_back({counts[pair], pair});
            counts[pair] = 0;
        }
        clearOnExit.countsDirty = false;
        const size_t taken = std::min(found.size(), spares);
        std::partial_sort(found.begin(), found.begin() + qsizetype(taken), found.end(),
                          [](const Candidate& x, const Candidate& y) {
                              return x.count != y.count ? x.count > y.count : x.pair < y.pair;
                          });
        std::vector<uint32_t> candidates;
        for (size_t k = 0; k < taken; ++k) candidates.push_back(found[k].pair);
        if (taken < spares) candidates.push_back(0); // the pair (0, 0), whatever its count
        for (size_t k = 0; k < candidates.size(); ++k) {
            const uchar sub = absent[firstSpare + k];
            table.push_back({sub, uchar(candidates[k] >> 8), uchar(candidates[k])});
            substituteFor[candidates[k]] = int16_t(sub); // a later entry for the same pair wins
        }
    }

    QByteArray out;
    out.reserve(qsizetype(HeaderSize + 3 * table.size() + len));
    appendHeader(out, runLength, escape, int(table.size()), uint32_t(n - 1));
    for (const auto& e : table) out.append(char(e[0])).append(char(e[1])).append(char(e[2]));

    const qsizetype dataStart = out.size();
    out.resize(dataStart + qsizetype(len));
    char* w = out.data() + dataStart;
    // Greedy from the left: a pair of the table becomes its substitute and the byte
    // after it starts afresh; an escape triple is copied whole and the byte after it
    // starts afresh.
    const int esc = runLength ? escape : -1;
    size_t k = 0;
    while (k + 1 < len) {
        if (r[k] == esc) {
            std::memcpy(w, r + k, 3);
            w += 3;
            k += 3;
            continue;
        }
        if (const int sub = substituteFor[(size_t(r[k]) << 8) | r[k + 1]]; sub >= 0) {
            *w++ = char(sub);
            k += 2;
        } else {
            *w++ = char(r[k]);
            ++k;
        }
    }
    if (k < len) *w++ = char(r[k]);
    out.resize(w - out.constData());
    return out;
}

QByteArray DecompressBytes(const QByteArray& data)
{
    if (!hasMagic(data)) return data;
    const auto* f = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    if (size < HeaderSize) damaged(QStringLiteral("it ends inside the header"));
    const bool runLength = f[4] == 1;
    const uchar escape = f[5];
    const int entries = f[6];
    const quint64 lastIndex = (quint64(f[7]) << 24) | (quint64(f[8]) << 16) | (quint64(f[9]) << 8) | quint64(f[10]);
    // Like every four-byte number of the format it holds 0 to 2^31 - 1.
    if (lastIndex > 0x7FFFFFFFu) damaged(QStringLiteral("its length field is out of range"));
    const quint64 total = lastIndex + 1;
    const qsizetype dataStart = HeaderSize + 3 * qsizetype(entries);
    if (size < dataStart) damaged(QStringLiteral("it ends inside the pair table"));

    std::array<bool, 256> isSubstitute{};
    std::array<std::array<uchar, 2>, 256> pairOf{};
    for (int k = 0; k < entries; ++k) {
        const uchar* e = f + HeaderSize + 3 * k;
        isSubstitute[e[0]] = true;
        pairOf[e[0]] = {e[1], e[2]};
    }

    const qsizetype dataLen = size - dataStart;
    // The stored length is checked against what the data could possibly expand to
    // before any buffer is sized from it: twice the data without runs.
    if (total > quint64(dataLen) * (runLength ? MaxExpansionPerByte : 2))
        damaged(QStringLiteral("its length field is larger than its data can hold"));

    const uchar* d = f + dataStart;
    const quint64 cap = total;

    // A file as the encoder writes it never has the escape byte in a pair of its
    // table, so every escape byte after the pair stage starts a triple copied whole
    // from the data: both stages then run as one pass straight into the result.
    bool escapeInPairs = false;
    for (int k = 0; k < entries; ++k) {
        const uchar* e = f + HeaderSize + 3 * k;
        escapeInPairs |= runLength && (e[1] == escape || e[2] == escape);
    }
    if (!escapeInPairs) {
        QByteArray out(qsizetype(cap), Qt::Uninitialized);
        auto* o = reinterpret_cast<uchar*>(out.data());
        uchar* const oEnd = o + out.size();
        // Bytes that stand for themselves, and substitutes, as one or two bytes.
        std::array<uint8_t, 256> width{};
        std::array<std::array<uchar, 2>, 256> bytes{};
        for (int b = 0; b < 256; ++b) {
            width[size_t(b)] = isSubstitute[size_t(b)] ? 2 : 1;
            bytes[size_t(b)] = isSubstitute[size_t(b)] ? pairOf[size_t(b)] : std::array<uchar, 2>{uchar(b), 0};
        }
        const int esc = runLength ? escape : -1;
        qsizetype j = 0;
        // What the pair stage alone would give is held to the stored length as well:
        // triples standing for fewer bytes than their own three come from no encoder.
        quint64 triples = 0;
        quint64 tripleCounts = 0;
        // The fast loop keeps two bytes of room; the last few bytes take the checked one.
        while (j < dataLen) {
            const uchar b = d[j];
            if (b == esc) {
                if (j + 2 >= dataLen) damaged(QStringLiteral("it ends inside an escape triple"));
                const uchar count = d[j + 1];
                if (oEnd - o < count) damaged(QStringLiteral("its data expand beyond the stored length"));
                std::memset(o, d[j + 2], count);
                o += count;
                j += 3;
                tripleCounts += count;
                ++triples;
                continue;
            }
            if (oEnd - o >= 2) {
                std::memcpy(o, bytes[b].data(), 2);
                o += width[b];
            } else {
                if (oEnd - o < width[b]) damaged(QStringLiteral("its data expand beyond the stored length"));
                o[0] = bytes[b][0];
                if (width[b] == 2) o[1] = bytes[b][1];
                o += width[b];
            }
            ++j;
        }
        const quint64 pairStage = quint64(o - reinterpret_cast<uchar*>(out.data())) - tripleCounts + 3 * triples;
        if (pairStage > cap) damaged(QStringLiteral("its data expand beyond the stored length"));
        if (o != oEnd) damaged(QStringLiteral("its data expand to fewer bytes than the stored length"));
        return out;
    }

    // Pair stage, held to the stored length also when runs follow: the encoder's
    // triples never take more room than the bytes they stand for, so a longer pair
    // stage comes only from a damaged or forged file. Without runs it writes the result
    // itself. A substitute doubles its byte and a triple keeps its size, so twice the
    // data is the most the stage can give, whatever the stored length claims.
    QByteArray pairs(qsizetype(std::min<quint64>(cap, quint64(dataLen) * 2)), Qt::Uninitialized);
    auto* w = reinterpret_cast<uchar*>(pairs.data());
    const uchar* const wEnd = w + pairs.size();
    for (qsizetype j = 0; j < dataLen; ++j) {
        const uchar b = d[j];
        if (runLength && b == escape) {
            if (j + 2 >= dataLen) damaged(QStringLiteral("it ends inside an escape triple"));
            if (wEnd - w < 3) damaged(QStringLiteral("its data expand beyond the stored length"));
            w[0] = b;
            w[1] = d[j + 1];
            w[2] = d[j + 2];
            w += 3;
            j += 2;
        } else if (isSubstitute[b]) {
            if (wEnd - w < 2) damaged(QStringLiteral("its data expand beyond the stored length"));
            w[0] = pairOf[b][0];
            w[1] = pairOf[b][1];
            w += 2;
        } else {
            if (w == wEnd) damaged(QStringLiteral("its data expand beyond the stored length"));
            *w++ = b;
        }
    }
    const qsizetype produced = w - reinterpret_cast<uchar*>(pairs.data());
    if (!runLength) {
        if (quint64(produced) != cap) damaged(QStringLiteral("its data expand to fewer bytes than the stored length"));
        return pairs;
    }

    const auto* q = reinterpret_cast<const uchar*>(pairs.constData());
    // The exact expanded size, from the bytes at hand, before the result is allocated.
    quint64 expanded = 0;
    for (qsizetype j = 0; j < produced; ++j) {
        if (q[j] == escape) {
            if (j + 2 >= produced) damaged(QStringLiteral("it ends inside an escape triple"));
            expanded += q[j + 1];
            j += 2;
        } else {
            ++expanded;
        }
    }
    if (expanded != cap)
        damaged(expanded > cap ? QStringLiteral("its data expand beyond the stored length")
                               : QStringLiteral("its data expand to fewer bytes than the stored length"));

    QByteArray out(qsizetype(cap), Qt::Uninitialized);
    auto* o = reinterpret_cast<uchar*>(out.data());
    for (qsizetype j = 0; j < produced; ++j) {
        if (q[j] == escape) {
            const int count = q[j + 1];
            std::memset(o, q[j + 2], size_t(count));
            o += count;
            j += 2;
        } else {
            *o++ = q[j];
        }
    }
    return out;
}

void CompressFile(const QString& sourcePath, const QString& destinationPath)
{
    const QByteArray in = readWholeFile(sourcePath);
    const QByteArray out = CompressBytes(in);
    // Left alone in place: compressing the same file twice must not rewrite it.
    if (sourcePath == destinationPath && out.size() == in.size() && out == in && !in.isEmpty()) return;
    replaceFile(destinationPath, out);
}

void DecompressFile(const QString& sourcePath, const QString& destinationPath)
{
    const QByteArray out = DecompressBytes(readWholeFile(sourcePath));
    replaceFile(destinationPath, out);
}

QByteArray LongToBytes(int32_t value)
{
    if (value < 0)
        throw zcError(zcError::InvalidArgument, Source, QStringLiteral("LongToBytes takes no negative numbers"));
    const auto v = uint32_t(value);
    QByteArray out;
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    return out;
}

int32_t BytesToLong(const QByteArray& bytes)
{
    if (bytes.size() < 4)
        throw zcError(zcError::InvalidArgument, Source, QStringLiteral("BytesToLong needs four bytes"));
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    if (b[0] >= 128)
        throw zcError(zcError::InvalidArgument, Source, QStringLiteral("BytesToLong: the number is out of range"));
    return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]));
}
