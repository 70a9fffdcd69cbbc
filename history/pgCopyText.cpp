/*
 * Writes and reads rows in PostgreSQL's COPY text format. The appendField overloads build a row
 * field by field, a tab before each but the first, escaping what the format needs; parseRow undoes
 * those escapes within bounds on the field count and size. integer, real and text turn a read
 * field into a value only when it wholly fits the expected form.
 */
#include "history/pgCopyText.h"

#include <QStringDecoder>

#include <cmath>

namespace pgCopyText {

namespace {

// A hex digit's value, or -1 so that a \x escape ends at the first non-digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void appendField(QByteArray& row, const field& value, bool first)
{
    if (!first) row += '\t';
    if (!value) {
        // An empty value writes nothing, so an empty text and a null stay apart.
        row += "\\N";
        return;
    }
    // A tab inside a value becomes a backslash and 't': "a<tab>b" is written as the bytes a, \, t,
    // b.
    for (const char c : *value) {
        switch (c) {
        case '\\': row += "\\\\"; break;
        case '\t': row += "\\t"; break;
        case '\n': row += "\\n"; break;
        case '\r': row += "\\r"; break;
        case '\0': break;
        default: row += c;
        }
    }
}

void appendField(QByteArray& row, qint64 value, bool first)
{
    if (!first) row += '\t';
    row += QByteArray::number(value);
}

void appendField(QByteArray& row, const QString& value, bool first) { appendField(row, field(value.toUtf8()), first); }

bool parseRow(QByteArrayView line, std::vector<field>& fields, QString& why, qsizetype fieldBytes)
{
    fields.clear();
    QByteArray cur;
    bool isNull = false;
    auto finish = [&]() -> bool {
        // Checked before the push, so the 17th field of a row fails.
        if (qsizetype(fields.size()) >= maxFields) {
            why = QStringLiteral("more than %1 fields in a row").arg(maxFields);
            return false;
        }
        fields.push_back(isNull ? field() : field(std::move(cur)));
        cur = QByteArray();
        isNull = false;
        return true;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A tab ends the field under way, a \N one included.
        if (c == '\t') {
            if (!finish()) return false;
            continue;
        }
        if (isNull) {
            why = QStringLiteral("a null followed by more in its field");
            return false;
        }
        // Checked before each byte is added, so a field holds at most fieldBytes bytes.
        if (cur.size() >= fieldBytes) {
            why = QStringLiteral("a field longer than %1 bytes").arg(fieldBytes);
            return false;
        }
        if (c != '\\') {
            cur += c;
            continue;
        }
        if (++i >= line.size()) {
            why = QStringLiteral("a backslash at the end of a row");
            return false;
        }
        const char e = line[i];
        switch (e) {
        case 'N':
            // A null is the whole field, nothing before it.
            if (!cur.isEmpty()) {
                why = QStringLiteral("a null inside a field");
                return false;
            }
            isNull = true;
            break;
        case 'b': cur += '\b'; break;
        case 'f': cur += '\f'; break;
        case 'n': cur += '\n'; break;
        case 'r': cur += '\r'; break;
        case 't': cur += '\t'; break;
        case 'v': cur += '\v'; break;
        case 'x': {
            int v = 0, n = 0;
            while (n < 2 && i + 1 < line.size() && hexValue(line[i + 1]) >= 0) v = v * 16 + hexValue(line[++i]), ++n;
            if (n == 0) cur += 'x';
            else cur += char(v);
            break;
        }
        default:
            // Up to three octal digits: "\101" gives 65, and "\777" (511) is cut to 255 by the
            // mask.
            if (e >= '0' && e <= '7') {
                int v = e - '0', n = 1;
                while (n < 3 && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '7')
                    v = v * 8 + (line[++i] - '0'), ++n;
                cur += char(v & 0xff);
            } else {
                // Any other escaped byte stands for itself, so "\\" gives one backslash.
                cur += e;
            }
        }
    }
    // The last field has no tab after it; an empty line gives one empty field.
    return finish();
}

std::optional<qint64> integer(const field& f, qint64 lo, qint64 hi)
{
    // At most 20 bytes, digits with an optional leading '-': "+5" and " 5" are refused. toLongLong
    // reports an overflow through ok.
    if (!f || f->isEmpty() || f->size() > 20) return std::nullopt;
    for (qsizetype i = 0; i < f->size(); ++i) {
        const char c = f->at(i);
        if (!(c >= '0' && c <= '9') && !(i == 0 && c == '-')) return std::nullopt;
    }
    bool ok = false;
    const qint64 v = f->toLongLong(&ok);
    if (!ok || v < lo || v > hi) return std::nullopt;
    return v;
}

std::optional<double> real(const field& f)
{
    if (!f || f->isEmpty() || f->size() > 32) return std::nullopt;
    for (const char c : *f)
        if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') return std::nullopt;
    bool ok = false;
    const double v = f->toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<QString> text(const field& f, qsizetype maxChars)
{
    if (!f) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(*f);
    // maxChars is counted in QString's UTF-16 units, so a character outside the BMP counts as two.
    if (utf8.hasError() || s.size() > maxChars) return std::nullopt;
    return s;
}

} // namespace pgCopyText
