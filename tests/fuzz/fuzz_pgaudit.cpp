// The team's audit trail's lines as they come back from its database (COPY's text format),
// and the texts a line is cut to before it goes in, on any bytes: no crash; a line taken is
// within the table's bounds; a line as kept, written and read back, is the same line.
#include "history/pgAuditRows.h"
#include "history/pgCopyText.h"
#include "history/pgHistoryRows.h"

#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

bool within(const QString& text, qsizetype maxBytes)
{
    if (text.toUtf8().size() > maxBytes) return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control && c != '\t' && c != '\n') return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QString why;
    if (data[0] % 2 == 0) {
        auditEntry e;
        if (pgAuditRows::decode(input, e, why)) {
            check(e.id > 0 && e.at.isValid());
            check(e.at.toMSecsSinceEpoch() >= pgHistoryRows::firstMs &&
                  e.at.toMSecsSinceEpoch() < pgHistoryRows::endMs);
            check(!e.author.isEmpty() && !e.action.isEmpty());
            check(e.author.toUtf8().size() <= pgAuditRows::maxAuthorBytes);
            check(e.action.toUtf8().size() <= pgAuditRows::maxActionBytes);
            check(e.rooms.toUtf8().size() <= pgAuditRows::maxRoomsBytes);
            check(e.outcome.toUtf8().size() <= pgAuditRows::maxOutcomeBytes);
        } else {
            check(!why.isEmpty());
        }
        return 0;
    }
    // Four texts split at 0x1f, kept as the table keeps them, written and read back.
    const QList<QByteArray> parts = input.split('\x1f');
    auditEntry e;
    e.id = 1 + qint64(size);
    e.at = QDateTime::fromMSecsSinceEpoch(qint64(size) * 1000, Qt::UTC);
    e.author = QString::fromUtf8(parts.value(0));
    e.action = QString::fromUtf8(parts.value(1));
    e.rooms = QString::fromUtf8(parts.value(2));
    e.outcome = QString::fromUtf8(parts.value(3));
    if (!pgAuditRows::keep(e)) return 0;
    check(within(e.author, pgAuditRows::maxAuthorBytes) && within(e.action, pgAuditRows::maxActionBytes));
    check(within(e.rooms, pgAuditRows::maxRoomsBytes) && within(e.outcome, pgAuditRows::maxOutcomeBytes));
    QByteArray row;
    pgCopyText::appendField(row, e.id, true);
    pgCopyText::appendField(row, e.at.toMSecsSinceEpoch(), false);
    for (const QString* t : {&e.author, &e.action, &e.rooms, &e.outcome}) pgCopyText::appendField(row, *t, false);
    auditEntry back;
    check(pgAuditRows::decode(row, back, why));
    check(back.id == e.id && back.at == e.at);
    check(back.author == e.author && back.action == e.action && back.rooms == e.rooms && back.outcome == e.outcome);
    return 0;
}
