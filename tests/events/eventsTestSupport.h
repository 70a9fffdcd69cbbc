#pragma once
// What the events tests share: the private session bus, a way to hear every poll the
// rooms report (beside the event centre that watches them) and the simulator start.
#include "events/eventCenter.h"
#include "events/eventKinds.h"
#include "room/roomObj.h"
#include "room/roomServices.h"
#include "tests/support/sessionBus.h"
#include "tests/support/waitUntil.h"
#include "tests/support/startSimulator.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

namespace eventstest {

extern testsupport::sessionBus* gBus;

// Counts, per room and kind, the polls in a row that showed the kind and the polls in a
// row without it, as the centre sees them; installed over the centre's own watcher.
struct pollCounter {
    pollCounter()
    {
        inner = roomServices::roomWatcher;
        roomServices::roomWatcher = [this](roomObj& r, roomNews n) {
            if (n == roomNews::replyHandled && !r.inDownload()) {
                const QString host = r.roomFQDN();
                const auto now = eventKinds::conditionsOf(r, 90);
                QSet<QString> seen;
                for (const roomCondition& c : now) {
                    seen.insert(c.kind);
                    ++with[host + '|' + c.kind];
                    without[host + '|' + c.kind] = 0;
                }
                for (auto it = with.begin(); it != with.end(); ++it) {
                    if (!it.key().startsWith(host + '|') || seen.contains(it.key().mid(host.size() + 1))) continue;
                    it.value() = 0;
                    ++without[it.key()];
                }
                ++polls[host];
            }
            if (inner) inner(r, n);
        };
    }
    ~pollCounter() { roomServices::roomWatcher = inner; }
    std::function<void(roomObj&, roomNews)> inner;
    QHash<QString, int> with, without, polls;
};

} // namespace eventstest
