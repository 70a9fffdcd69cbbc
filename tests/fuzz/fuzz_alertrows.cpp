// What the team's database tells a poller or a console of the site's alert channels, on any
// bytes: a channel's row (in COPY's text format, as any result's values are checked) and what
// an opened sealed copy holds. No crash; a row taken is within the bounds the dialog and the
// dispatcher take.
#include "history/pgAlertRows.h"

#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QString why;
    if (data[0] % 2 == 0) {
        std::vector<pgCopyText::field> f;
        if (!pgCopyText::parseRow(input, f, why)) return 0;
        teamAlertChannel t;
        if (pgAlertRows::channelOf(f, t, why)) {
            const alertChannel& c = t.channel;
            check(c.id > 0 && !c.name.isEmpty() && c.name.size() <= alertChannel::maxName);
            check(c.target.isEmpty() && c.token.isEmpty());
            check(c.hosts.size() <= maintenanceWindow::maxHosts && c.words.size() <= maintenanceWindow::maxText);
            check(c.afterMinutes >= 0 && c.afterMinutes <= alertChannel::maxMinutes && t.copies >= 0);
            check(t.changed.isValid() && !t.author.isNull());
        } else {
            check(!why.isEmpty() && t.channel.name.isEmpty());
        }
    } else {
        QByteArray target, token;
        if (pgAlertRows::secretsFrom(input, target, token)) {
            check(target.size() <= alertChannel::maxTarget && token.size() <= alertChannel::maxToken);
            check(!target.contains('\n') && !token.contains('\n'));
            check(pgAlertRows::secretsOf(target, token) == input);
        }
    }
    return 0;
}
