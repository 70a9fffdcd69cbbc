#include "roomlist/roomFilter.h"

#include <algorithm>

void roomFilter::setText(const QString& text)
{
    m_text = text;
    m_words.clear();
    m_without.clear();
    for (const QString& w : text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Folded one character at a time, as keyOf folds the cells.
        QString word = w;
        for (QChar& ch : word) ch = ch.toCaseFolded();
        if (word.isEmpty()) continue;
        if (word.startsWith(QLatin1Char('-'))) {
            // A lone "-" is a word being typed, not yet a condition.
            if (word.size() > 1) m_without.append(word.mid(1));
        } else {
            m_words.append(word);
        }
    }
}

namespace {

// Case folding one character at a time; ASCII, most of what devices send, folds to its
// lower case without the Unicode tables.
QChar folded(QChar ch)
{
    const char16_t u = ch.unicode();
    return u < 0x80 ? QChar(u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u) : ch.toCaseFolded();
}

QChar* foldInto(QChar* out, QStringView text)
{
    for (const QChar ch : text) *out++ = folded(ch);
    return out;
}

} // namespace

QString roomFilter::keyOf(const QString* cells, int count)
{
    qsizetype size = count;
    for (int c = 0; c < count; ++c) size += cells[c].size();
    QString key(size, Qt::Uninitialized);
    QChar* out = key.data();
    for (int c = 0; c < count; ++c) {
        out = foldInto(out, cells[c]);
        *out++ = cellEnd;
    }
    return key;
}

void roomFilter::appendKeyText(QString& key, QStringView text)
{
    const qsizetype at = key.size();
    key.resize(at + text.size());
    foldInto(key.data() + at, text);
}

void roomFilter::appendKeyText(QString& key, QLatin1StringView text)
{
    const qsizetype at = key.size();
    key.resize(at + text.size());
    QChar* out = key.data() + at;
    for (const char b : text) *out++ = folded(QChar(uchar(b)));
}

bool roomFilter::setKeyCell(QString& key, int count, int col, QStringView text)
{
    if (col < 0 || col >= count) return false;
    // A cell text may hold the separator itself: then the cells cannot be told apart.
    if (key.count(cellEnd) != count) return false;
    qsizetype from = 0;
    for (int c = 0; c < col; ++c) from = key.indexOf(cellEnd, from) + 1;
    const qsizetype to = key.indexOf(cellEnd, from);
    QString folded(text.size(), Qt::Uninitialized);
    foldInto(folded.data(), text);
    key.replace(from, to - from, folded);
    return true;
}

bool roomFilter::moveKeyCells(QString& key, int count, const std::vector<int>& newOrder)
{
    if (key.count(cellEnd) != count) return false;
    std::vector<QStringView> cells;
    cells.reserve(size_t(count));
    for (qsizetype from = 0; from < key.size();) {
        const qsizetype to = key.indexOf(cellEnd, from);
        cells.push_back(QStringView(key).mid(from, to - from));
        from = to + 1;
    }
    QString moved(key.size(), Qt::Uninitialized);
    QChar* out = moved.data();
    for (int c = 0; c < count; ++c) {
        // Columns past the key's last cell keep their places.
        const int from = c < int(newOrder.size()) ? newOrder[size_t(c)] : c;
        if (from < 0 || from >= count) return false;
        out = std::copy(cells[size_t(from)].begin(), cells[size_t(from)].end(), out);
        *out++ = cellEnd;
    }
    key = std::move(moved);
    return true;
}

bool roomFilter::shows(QStringView key, quint8 has) const
{
    if ((has & m_wanted) != m_wanted) return false;
    for (const QString& w : m_words)
        if (!key.contains(w)) return false;
    for (const QString& w : m_without)
        if (key.contains(w)) return false;
    return true;
}
