#pragma once
// What the events tests share: the private session bus, rooms in a room list, a way to
// hear every poll the rooms report (beside the event centre that watches them), the
// simulator start and a small disk of a test's own.
#include "events/eventCenter.h"
#include "events/eventKinds.h"
#include "room/roomObj.h"
#include "room/VistrelCommon.h"
#include "room/roomServices.h"
#include "roomlist/vistrelObj.h"
#include "tests/support/sessionBus.h"
#include "tests/support/waitUntil.h"
#include "tests/support/startSimulator.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace eventstest {

extern testsupport::sessionBus* gBus;

// The rooms of a test in a room list, as the program holds them: the list is what tells
// the event centre the rooms' polls and which rooms come and go. The test stands in for
// the main window, which points the rooms at their list.
struct listedRooms {
    explicit listedRooms(const QString& logFolder)
    {
        list.setRefreshIntVal(1);
        list.setTimeoutIntval(2);
        list.setLoggingPath(logFolder);
        roomServices::setRoomList(&list);
    }
    ~listedRooms() { roomServices::setRoomList(nullptr); } // the rooms end with the list, as with the program
    roomObj& add(const QString& host)
    {
        list.roomAdd(host, 0);
        return *list.room(list.roomCount());
    }
    roomObj& operator[](int i) { return *list.room(i + 1); }
    vistrelObj list;
};

// Counts, per room and kind, the polls in a row that showed the kind and the polls in a
// row without it, as the centre sees them; it hears the list before a centre that starts
// watching it later.
struct pollCounter {
    explicit pollCounter(vistrelObj& list)
    {
        link = QObject::connect(&list, &vistrelObj::polled, [this](roomObj& r, roomNews n) {
            if (n != roomNews::replyHandled || r.inDownload()) return;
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
        });
    }
    ~pollCounter() { QObject::disconnect(link); }
    QMetaObject::Connection link;
    QHash<QString, int> with, without, polls;
};

// A small disk of its own (a tmpfs; the tests run as root in a mount namespace of their
// own) that another program fills and makes room on again, or makes read-only.
struct smallDisk {
    smallDisk(const QString& at, const char* size) : at(at)
    {
        QDir().mkpath(at);
        mounted = ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, size) == 0;
        if (!mounted) why = strerror(errno);
    }
    ~smallDisk()
    {
        if (mounted) ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
    }
    smallDisk(const smallDisk&) = delete;
    smallDisk& operator=(const smallDisk&) = delete;
    // Fills what room there is with files of 64 KiB (the last ones smaller).
    void fill()
    {
        for (qsizetype block : {64 * 1024, 4096, 1}) {
            for (bool room = true; room;) {
                QFile f(QString("%1/filler-%2").arg(at).arg(++files));
                room = f.open(QIODevice::WriteOnly) && f.write(QByteArray(block, 'f')) == block && f.flush();
                if (!room) f.remove();
            }
        }
    }
    // Makes this much room (whole files of 64 KiB).
    void makeRoom(qint64 bytes)
    {
        for (int i = 1; i <= files && bytes > 0; ++i) {
            QFile f(QString("%1/filler-%2").arg(at).arg(i));
            if (f.size() != 64 * 1024 || !f.remove()) continue;
            bytes -= 64 * 1024;
        }
    }
    // Nothing may be open for writing on it to make it read-only.
    bool setReadOnly(bool readOnly)
    {
        return ::mount(nullptr, QFile::encodeName(at).constData(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                       nullptr) == 0;
    }
    QString at;
    bool mounted = false;
    const char* why = "";
    int files = 0;
};

} // namespace eventstest
