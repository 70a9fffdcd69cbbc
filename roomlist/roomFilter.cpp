#include "roomlist/roomFilter.h"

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

QString roomFilter::keyOf(const QString* cells, int count)
{
    qsizetype size = count;
    for (int c = 0; c < count; ++c) size += cells[c].size();
    QString key(size, Qt::Uninitialized);
    QChar* out = key.data();
    for (int c = 0; c < count; ++c) {
        for (const QChar ch : cells[c]) *out++ = ch.toCaseFolded();
        *out++ = cellEnd;
    }
    return key;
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
