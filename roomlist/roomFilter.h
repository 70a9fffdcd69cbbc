#pragma once
// The grid's filter: which rooms the operator wants to see among many. A room is shown
// when every word of the filter text appears, ignoring case, in one of its shown cells
// (a word written with a leading "-" must appear in none of them), and when it has each
// quality whose toggle is on. A filter with no words and no toggle shows every room.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

class roomFilter {
public:
    // Qualities of a room, as bits: the toggles ask for them, a row reports what it has.
    enum quality : quint8 {
        problems = 1,  // something the operator has to act on (vistrelObj::filterQualities)
        powerOn = 2,   // the projector is on or warming up
        update = 4,    // a newer firmware or web-page version is known
        unhandled = 8, // problems nobody has acknowledged (vistrelObj::setHandledRule)
    };

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setWanted(quint8 qualities) { m_wanted = qualities; }
    quint8 wanted() const { return m_wanted; }
    bool isSet() const { return !m_words.isEmpty() || !m_without.isEmpty() || m_wanted != 0; }
    bool hasWords() const { return !m_words.isEmpty() || !m_without.isEmpty(); }

    // key: what keyOf makes of the row's shown cell texts.
    bool shows(QStringView key, quint8 has) const;

    // The cell texts folded, each followed by cellEnd so that no word can match across
    // two cells.
    static QString keyOf(const QString* cells, int count);
    // Appends one cell to a key being made, as keyOf makes each: its text folded, in as
    // many pieces as it comes in (Latin-1: one character per byte), then the cell ended.
    static void appendKeyText(QString& key, QStringView text);
    static void appendKeyText(QString& key, QLatin1StringView text);
    static void endKeyCell(QString& key) { key.append(cellEnd); }
    // Puts text as cell col of key, as keyOf would have made it; false (key untouched)
    // when key has not count cells, so that it has to be made again from the row.
    static bool setKeyCell(QString& key, int count, int col, QStringView text);
    // Moves the cells of key as the grid moves its columns (newOrder[i]: the old column now
    // at i, newOrder.size() columns); false (key untouched) as for setKeyCell.
    static bool moveKeyCells(QString& key, int count, const std::vector<int>& newOrder);
    static constexpr QChar cellEnd = u'\x1f';
    // Cells of a row that count for its key.
    static constexpr int maxKeyCells = 64;

private:
    QString m_text;
    QStringList m_words;   // folded
    QStringList m_without; // folded, without their "-"
    quint8 m_wanted = 0;
};
