// The open events the team's database hands a poller with a room, on any bytes: a row of
// take_events in COPY's text format, as any result's values are checked. No crash; an event
// taken names a poller, a number and an opening that can be, and a kind.
#include "history/pgCopyText.h"
#include "history/pgEventHandover.h"

#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QString why;
    std::vector<pgCopyText::field> f;
    if (!pgCopyText::parseRow(input, f, why)) return 0;
    QList<QByteArray> fields;
    for (const pgCopyText::field& x : f) fields.append(x.value_or(QByteArray()));
    pgEventHandover::handed h;
    if (pgEventHandover::readRow(fields, QStringLiteral("r1.example"), h, why)) {
        check(!h.opener.isEmpty() && h.opener.size() <= 64 && !h.opener.contains('/'));
        check(h.event.id > 0 && h.event.opened.isValid() && h.event.isOpen() && !h.event.kind.isEmpty());
        check(h.event.host == QStringLiteral("r1.example"));
    } else {
        check(!why.isEmpty());
    }
    return 0;
}
