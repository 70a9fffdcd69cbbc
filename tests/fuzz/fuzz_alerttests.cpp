// What the team's database tells a console of the tests it asked of the pollers, on any
// bytes: an ask's row, in COPY's text format as any result's values are checked. No crash;
// a row taken names its poller once answered and holds an answer within the bounds the
// dialog shows.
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
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QString why;
    std::vector<pgCopyText::field> f;
    if (!pgCopyText::parseRow(input, f, why)) return 0;
    teamAlertAsk t;
    if (pgAlertRows::testOf(f, t, why)) {
        check(t.ask > 0 && t.poller.size() <= 64 && t.problem.isEmpty());
        check(t.answer.size() <= pgAlertRows::maxAnswerChars && t.code >= 0 && t.code <= 999);
        check(t.tries >= 0 && t.tries <= pgAlertRows::maxTries);
        check(!t.answered || !t.poller.isEmpty());
        check(t.answered || (t.answer.isEmpty() && t.code == 0 && t.tries == 0));
    } else {
        check(!why.isEmpty() && t.ask == 0);
    }
    return 0;
}
