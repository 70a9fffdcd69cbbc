#pragma once
// The program's shared module, in two halves.
// The user-interface half (VistrelCommon.cpp): message box, the "save passwords" switch,
// small text helpers and the ways out to other programs (documents,
// browser, configuration utility, help). Everything that opens something goes through
// platform::desktopShell(), so tests record instead of opening.
// The codec half (VistrelCommonCodec.cpp): key lookup in status pages, percent triplets,
// hexadecimal text and host checks, plus the program-wide state set once at start-up.
// Device text is bytes throughout: one character per byte, never run through a codec.
#include "platform/testMode.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

// Full path of the configuration utility, "" when it is not installed.
extern QString gConfigUtilPath;

// Shows the message box (style: button, icon and default-button flags) and returns the button code.
int apiMsgBox(QWidget* owner, const QString& text, int style, const QString& caption);

bool getSavePass();
void setSavePass(bool value);

QVariant minVar(const QVariant& a, const QVariant& b);
QVariant maxVar(const QVariant& a, const QVariant& b);
// Menu-sized path: at most 32 characters.
QString shortenPath(const QString& path);
// Upper-case hexadecimal of the 16-bit value, at least two digits.
QString hex2(qint16 n);
QString fileExtension(const QString& path);
// Opens a document with its associated program; unless quiet, tells why it could not.
bool shellOpen(const QString& path, bool quiet);
// Opens an http or https address in the default browser; "" or an error text.
QString browseUrl(const QString& url, const QString& folder);
// Starts the configuration utility with arg as its single argument.
void launchConfigUtil(const QString& arg);
// Opens the help file with the desktop's viewer; the topic cannot be passed on and is dropped.
void showHtmlHelp(QWidget* form, const QString& helpFile, qint32 topic);

// ---- codec half and program-wide state ----

// Signed 32-bit minimum; keeps a reported volume level within range.
qint32 minLong(qint32 a, qint32 b);

// Value after the first occurrence of key followed by "=", up to the next CR LF (or the
// end of text). found tells whether the key was there; a missing key gives "".
QByteArray getKeyValue(const QByteArray& key, const QByteArray& text, bool& found);
// The same value as a view into text, for a caller that only looks at it.
QByteArrayView keyValueView(QByteArrayView key, QByteArrayView text, bool& found);

// "%" and the code in upper-case hexadecimal, at least two digits; negative codes give
// the four digits of their 16-bit two's complement.
QByteArray escapeChar(qint16 code);
QByteArray escapeString(const QByteArray& text);
// The number of one "%hh" triplet, empty when it does not start with "%" or is not hex.
std::optional<qint32> unescapeTriplet(QByteArrayView triplet);
// Decoded bytes, or "" as a whole when any triplet is not acceptable.
QByteArray unescapeString(QByteArrayView text);

// Thrown by hexStrToInt when a four-digit value does not fit a signed 16-bit number.
struct hexOverflow {};
// Hexadecimal text of at most maxDigits digits (either case); empty on anything else.
std::optional<qint16> hexStrToInt(QByteArrayView text, int maxDigits);

// A host the program may name files after and hand to other programs: a dotted-quad
// IPv4 address or a DNS host name (letters, digits and inner hyphens per label). Nothing
// else - no path separators, no leading "-", no blanks - gets through.
bool isValidRoomHost(const QString& host);
// True for a dotted-quad IPv4 address with every part 0-255.
bool isIPv4Address(const QString& host);
