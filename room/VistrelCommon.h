#pragma once
// The program's shared module: the codec half of the shared routines (key lookup in
// status pages, percent triplets, hexadecimal text, host checks) and the program-wide
// state that the main window sets once at start-up. Device text is bytes throughout:
// one character per byte, never run through a text codec.
#include <QByteArray>
#include <QString>

#include <optional>

class iRoomList;

// The one room list; set by the main window before any room exists.
extern iRoomList* gVistrel;
// Manufacturing test mode, from the command line; fixed for the run.
extern bool gTestMode;
// Full path of the maker's configuration utility, "" when it is not installed.
extern QString gConfigUtilPath;

// Signed 32-bit minimum; keeps a reported volume level within range.
qint32 minLong(qint32 a, qint32 b);

// Value after the first occurrence of key followed by "=", up to the next CR LF (or the
// end of text). found tells whether the key was there; a missing key gives "".
QByteArray getKeyValue(const QByteArray& key, const QByteArray& text, bool& found);

// "%" and the code in upper-case hexadecimal, at least two digits; negative codes give
// the four digits of their 16-bit two's complement.
QByteArray escapeChar(qint16 code);
QByteArray escapeString(const QByteArray& text);
// The number of one "%hh" triplet, empty when it does not start with "%" or is not hex.
std::optional<qint32> unescapeTriplet(const QByteArray& triplet);
// Decoded bytes, or "" as a whole when any triplet is not acceptable.
QByteArray unescapeString(const QByteArray& text);

// Thrown by hexStrToInt when a four-digit value does not fit a signed 16-bit number.
struct hexOverflow {};
// Hexadecimal text of at most maxDigits digits (either case); empty on anything else.
std::optional<qint16> hexStrToInt(const QByteArray& text, int maxDigits);

// A host the program may name files after and hand to other programs: a dotted-quad
// IPv4 address or a DNS host name (letters, digits and inner hyphens per label). Nothing
// else - no path separators, no leading "-", no blanks - gets through.
bool isValidRoomHost(const QString& host);
// True for a dotted-quad IPv4 address with every part 0-255.
bool isIPv4Address(const QString& host);
