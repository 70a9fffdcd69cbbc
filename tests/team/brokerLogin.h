#pragma once
// A link's options to log in to the test broker as one of its users, over TLS checked
// against the broker's own CA.
#include "team/mqttLink.h"
#include "tests/support/mosquittoBroker.h"

inline mqttLink::options brokerLogin(const testsupport::mosquittoBroker& b, const QString& user,
                                     const QByteArray& password)
{
    mqttLink::options o;
    o.url = b.url();
    o.caFile = b.caPath();
    o.user = user;
    o.password = password;
    return o;
}
