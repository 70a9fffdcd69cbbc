#pragma once
// A process that holds one broker link with a will, as a poller does, so that a test can
// kill it without warning. Its options come through the environment (the password never
// on a command line): TEAM_LINK_URL, TEAM_LINK_CA, TEAM_LINK_USER, TEAM_LINK_PASSWORD,
// TEAM_LINK_CLIENT_ID, TEAM_LINK_WILL_TOPIC, TEAM_LINK_KEEPALIVE. It prints "connected"
// once it is.
#include <QProcess>
#include <QString>

namespace teamtest {

// The body of team_tests --hold-link.
int holdLink();

// Starts this executable as a holder; returns once it says it is connected (false, with
// the process's output in why, when it did not within 30 s).
bool startLinkHolder(QProcess& p, const QProcessEnvironment& env, QString& why);

} // namespace teamtest
