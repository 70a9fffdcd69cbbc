#pragma once
// Address ranges typed into "Add Room": two dotted-quad IPv4 addresses joined by "-" whose
// first three parts are equal (192.168.1.1-192.168.1.20).
#include <QString>

struct dottedQuad {
    QString prefix; // first three parts with their dots and a trailing "."
    qint16 last = 0;
    bool ok = false;
};

struct addressRange {
    QString prefix;
    qint16 first = 0;
    qint16 last = 0;
    bool ok = false;
};

dottedQuad splitDottedQuad(const QString& address);
addressRange parseAddressRange(const QString& text);
