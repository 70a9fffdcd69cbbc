#pragma once
// A room on a recording connection, past its first poll, with its log in a temporary folder.
#include "fakeDevices.h"

#include "room/roomObj.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"

#include <QFile>

#include <memory>

namespace roomxfertest {

struct roomFixture {
    testsupport::tempUserDirs dirs;
    fakeConnection* cli = nullptr;
    std::unique_ptr<roomObj> room;
    panelModel panel;
    controllerModel tqx;

    explicit roomFixture(bool controller, const QString& host = QStringLiteral("10.0.5.1"))
    {
        auto c = std::make_unique<fakeConnection>();
        cli = c.get();
        if (controller) cli->device = [this](const fakeRequest& r) { return tqx(r); };
        else cli->device = [this](const fakeRequest& r) { return panel(r); };
        room = std::make_unique<roomObj>(std::move(c));
        room->startMonitoring(host, 5, 5, dirs.root(), 3);
        cli->pump(); // the first poll learns the product type
    }
    // Runs an action or transfer start and answers until the device has nothing left.
    void run(qint32 ev, const QByteArray& data = {})
    {
        room->roomFSM(ev, data);
        cli->pump();
    }
    // A package update as the room list starts it; the member check runs on a thread of
    // its own, so the event loop runs until its verdict has been taken.
    void runPackage(const QString& path)
    {
        room->startPackageUpdate(path);
        waitForPackageCheck();
        cli->pump();
    }
    void waitForPackageCheck()
    {
        testsupport::waitUntil([&] { return !room->packageCheckRunning(); });
    }
    QByteArray log() const
    {
        QFile f(dirs.root() + "/" + room->roomFQDN() + ".log");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QList<fakeRequest> requests(const QByteArray& method, const QByteArray& pathPrefix) const
    {
        QList<fakeRequest> out;
        for (const auto& r : cli->all)
            if (r.method == method && pathOf(r.url).startsWith(pathPrefix)) out.append(r);
        return out;
    }
};

} // namespace roomxfertest
