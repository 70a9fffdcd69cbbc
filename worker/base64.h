#pragma once
// base64 (RFC 4648 alphabet) as the devices' credentials token uses it: the encoder breaks
// its output with CR LF after every 76 characters when more follows, and the decoder
// ignores line breaks and padding and reads any foreign character as "A".
#include <QByteArray>

QByteArray base64Encode(const QByteArray& text);
QByteArray base64Decode(const QByteArray& text);
char base64Char(int index);
int base64Index(char c);
