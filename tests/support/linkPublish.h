#pragma once
// A message queued on a link by hand, for the tests and benchmarks that publish as a poller
// or a console would: its id, or -1 when the link did not take it (why, when asked, says why).
#include "team/mqttLink.h"

#include <QByteArray>
#include <QString>

inline qint32 queued(mqttLink& link, const QString& topic, const QByteArray& payload, qint32 qos, bool retain,
                     QString* why = nullptr)
{
    qint32 id = -1;
    QString said;
    if (!link.publish(topic, payload, qos, retain, id, said) && why) *why = said;
    return id;
}
