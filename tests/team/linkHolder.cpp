/*
 * Runs one broker link, with a will that publishes a retained "offline", inside a child process,
 * and lets a test start such a child and wait for it. holdLink takes every option from the
 * environment, prints "connected" or "failed: …" to standard output, and keeps the event loop
 * running until the process is killed or the link fails. startLinkHolder starts this executable
 * again with --hold-link, merges its output channels and polls that output for the word.
 */
#include "tests/team/linkHolder.h"

#include "team/mqttLink.h"
#include "tests/support/waitUntil.h"

#include <QCoreApplication>

#include <cstdio>

namespace teamtest {

int holdLink()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    mqttLink::options o;
    o.url = env.value("TEAM_LINK_URL");
    o.caFile = env.value("TEAM_LINK_CA");
    o.user = env.value("TEAM_LINK_USER");
    o.password = env.value("TEAM_LINK_PASSWORD").toUtf8();
    o.clientId = env.value("TEAM_LINK_CLIENT_ID");
    // An unset TEAM_LINK_KEEPALIVE gives 30; text that is not a number gives 0 through toInt.
    o.keepAliveSeconds = env.value("TEAM_LINK_KEEPALIVE", "30").toInt();
    o.hasWill = true;
    o.willTopic = env.value("TEAM_LINK_WILL_TOPIC");
    o.willPayload = "offline";
    o.willRetained = true;
    mqttLink link;
    QObject::connect(&link, &mqttLink::connected, [] {
        std::printf("connected\n");
        std::fflush(stdout);
    });
    QObject::connect(&link, &mqttLink::failed, [](const QString& why) {
        std::printf("failed: %s\n", qPrintable(why));
        std::fflush(stdout);
        QCoreApplication::exit(1);
    });
    link.start(o); // a refusal comes as failed
    return QCoreApplication::exec();
}

bool startLinkHolder(QProcess& p, const QProcessEnvironment& env, QString& why)
{
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {"--hold-link"});
    QByteArray out;
    const bool up = testsupport::waitUntil(
        [&] {
            out += p.readAll();
            return out.contains("connected") || p.state() == QProcess::NotRunning;
        },
        30000);
    // A holder that exits before it prints "connected" ends the wait early with up true, so the
    // output is checked as well.
    if (!up || !out.contains("connected")) {
        why = QString::fromLocal8Bit(out);
        return false;
    }
    return true;
}

} // namespace teamtest
