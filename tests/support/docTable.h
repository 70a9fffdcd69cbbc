#pragma once
// A table of the documentation that the tests hold the program to: the rows of a Markdown
// table in docs/NAME.md between "<!-- TABLE table, held by the tests -->" and
// "<!-- end of table -->", each row its cells trimmed and without backquotes, the header and
// its rule left out.
#include <QFile>
#include <QString>
#include <QStringList>

namespace testsupport {

inline QList<QStringList> docTable(const QString& doc, const QString& table)
{
    QFile f(QStringLiteral(VISTREL_SOURCE_DIR "/docs/") + doc + ".md");
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString start = "<!-- " + table + " table, held by the tests -->";
    QList<QStringList> rows;
    bool in = false;
    int seen = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!in) {
            in = line == start;
            continue;
        }
        if (line == QLatin1String("<!-- end of table -->")) break;
        if (!line.startsWith('|') || ++seen <= 2) continue; // the header and its rule
        QStringList cells = line.mid(1, line.size() - 2).split('|');
        for (QString& c : cells) c = c.trimmed().remove('`');
        rows << cells;
    }
    return rows;
}

} // namespace testsupport
