// The broker the team's tests run against comes up with TLS, its users and their rights,
// and keeps what it holds across a restart.
#include "tests/support/mosquittoBroker.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QString address = "127.0.29.1";

// mosquitto_sub/pub as an administrator would use them by hand (each client id after its
// user's name and ':', as the broker wants them: -I).
QByteArray runClient(const QString& program, const QStringList& args, qint32* exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(30000);
    if (exitCode) *exitCode = p.exitCode();
    return p.readAll();
}

TEST(mosquittoBroker, comesUpWithTlsUsersAndPersistence)
{
    testsupport::mosquittoBroker broker(address);
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    const QStringList tls{"-h", address, "-p", "8883", "--cafile", broker.caPath()};
    qint32 rc = -1;
    runClient("mosquitto_pub",
              tls + QStringList{"-u", "poller", "-P", "poller-secret", "-I", "poller:", "-t",
                                "vistrel/s/pollers/poller/rooms/h/state", "-m", "kept", "-r", "-q", "1"},
              &rc);
    EXPECT_EQ(rc, 0);
    runClient("mosquitto_pub",
              tls + QStringList{"-u", "poller", "-P", "wrong", "-I", "poller:", "-t", "vistrel/x", "-m", "x"}, &rc);
    EXPECT_NE(rc, 0);
    ASSERT_TRUE(broker.restart()) << broker.errorText().toStdString();
    const QByteArray got =
        runClient("mosquitto_sub", tls + QStringList{"-u", "viewer", "-P", "viewer-secret", "-I", "viewer:", "-t",
                                                     "vistrel/s/pollers/+/rooms/+/state", "-C", "1", "-W", "20"});
    EXPECT_EQ(got.trimmed(), "kept");
}

} // namespace
