#pragma once
// PostgreSQL's COPY text format, the form rows take to and from the team's history
// database in bulk: a row a line, its fields separated by tabs, "\N" for a null, and a
// backslash before a tab, a newline, a carriage return or a backslash in a field. What
// comes from the server is outside input: a line is taken apart within stated bounds, and
// a field becomes a number or a text only through the checked readers below.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace pgCopyText {

// The most bytes a field read back may hold: no text the history keeps is longer.
constexpr qsizetype maxFieldBytes = 4096;
// The most fields a row read back may have.
constexpr qsizetype maxFields = 16;

using field = std::optional<QByteArray>; // nullopt: SQL NULL

// Appends a field (with its tab when it is not the row's first) to a row under way. A NUL
// character, which no text of the database may hold, is left out.
void appendField(QByteArray& row, const field& value, bool first);
void appendField(QByteArray& row, qint64 value, bool first);
void appendField(QByteArray& row, const QString& value, bool first);
// Ends the row under way.
inline void endRow(QByteArray& row) { row += '\n'; }

// Takes one line (without its newline) apart into fields. false, with why, when it is not
// a row of the format or exceeds the bounds above (a field, fieldBytes).
bool parseRow(QByteArrayView line, std::vector<field>& fields, QString& why, qsizetype fieldBytes = maxFieldBytes);

// A field as a whole number in [lo, hi]; nullopt when it is absent, null or anything else.
std::optional<qint64> integer(const field& f, qint64 lo, qint64 hi);
// A field as a finite number in floating point (the server's shortest exact form, which
// reads back to the same double); nullopt when absent, null, not finite or anything else.
std::optional<double> real(const field& f);
// A field as UTF-8 text of at most maxChars characters; nullopt when null, not UTF-8 or longer.
std::optional<QString> text(const field& f, qsizetype maxChars);

} // namespace pgCopyText
