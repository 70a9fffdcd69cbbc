/*
 * Turns a room's status into grid cells and tooltips through one set of display rules, numbered by
 * column. renderInto holds the rules once and writes through either toCell, which fills a gridCell
 * with text, picture, alignments and colours, or toText, which sends only the text to a
 * cellTextSink and ignores the rest. renderCell, renderCellText and renderRow choose the end. The
 * Info rule (7) asks infoOf for the first status case that holds and stores its detail in the
 * room's connStatMoreInfo, which tipText's rule 7 later reads, so that tip is only as current as
 * the last rendering of the Info cell. Version cells compare against the newestVersions the
 * renderer points at, and sortNumber gives the number a cell's text starts with for sorting.
 */
#include "roomlist/rowRenderer.h"

#include "room/roomObj.h"
#include "roomlist/columnObj.h"

#include <algorithm>

#include <array>
#include <charconv>
#include <cmath>

namespace {

// Line break used inside every multi-line tooltip and detail built here.
const QString crlf = QStringLiteral("\r\n");
// Every Info text starts with these seven blanks so its words clear the status picture, which the
// Info rule aligns left-centre in the same cell.
const QString infoLead = QStringLiteral("       "); // room for the status picture

// Power cells and tips by projectorPower.
struct powerRow {
    // Which image list holds the picture: the last two rows take theirs from the room-status list,
    // the others from the power list.
    imageList list;
    const char* picture;
    const char* text;
    const char* tip;
};
// Indexed directly by projectorPower, so a row's position is what the value means. renderInto and
// powerTip both check the index before using it, and any value outside 0 to 7 shows no text,
// picture or tip.
constexpr std::array<powerRow, 8> powerTable{{
    {imageList::powerStatus, "off", "     Off", "Lamp is Off"},
    {imageList::powerStatus, "warm1", "     Warm1", "Lamp is Warming (can't control yet)"},
    {imageList::powerStatus, "warm2", "     Warm2", "Lamp is Warming"},
    {imageList::powerStatus, "on", "     On", "Lamp is On"},
    {imageList::powerStatus, "restrike", "     Restart", "Restart Lamp after it cools"},
    {imageList::powerStatus, "attempt", "     Attempt", "User attempting to turn\r\npanel on while locked"},
    {imageList::roomStatus, "error", "     No Config", "The panel does NOT\r\nappear to be configured!"},
    {imageList::roomStatus, "error", "     Unknown", "The panel is returning\r\ninvalid information.  Call OV."},
}};

// Connection status of the Info column (valid data or polling), by roomHttpStatus.
struct connRow {
    // connectionInfo takes the first row whose status, TCP status and product type all match, so
    // order matters. For one status, the rows that name a product type come before the -2 rows. A
    // status that no row matches leaves the Info status as nothing.
    qint32 httpStatus;
    qint32 tcpStatus;   // -1: any
    qint32 productType; // -1: any; -2: any but 2
    infoCase which;
    const char* picture;
    const char* text; // after the seven blanks
    const char* detail;
};
// clang-format off
constexpr std::array<connRow, 14> connTable{{
    {eRoomHttpStatus::Opening, -1, -1, infoCase::lookingForDevice, "looking", "Looking for device", ""},
    {eRoomHttpStatus::UnknownNetworkDeviceID, -1, -1, infoCase::connectionFault, "error", "Unknown Network Product ID", "Check for upgrades of Vistrel."},
    {eRoomHttpStatus::UnknownProductDeviceID, -1, -1, infoCase::connectionFault, "error", "Unknown Product ID", "Check for upgrades of Vistrel."},
    {eRoomHttpStatus::HTTPinfoPageNotValid, -1, -1, infoCase::connectionFault, "error", "Webrom upgrade required",
     "Check for upgrades of the OstrikNet web pages."},
    {eRoomHttpStatus::HTTPTimeout, -1, -1, infoCase::connectionFault, "neterror", "HTTP Timout", "Product did not repspond in a timely fashion."},
    {eRoomHttpStatus::HTTPCantFindInfoPage, -1, ptTQX, infoCase::connectionFault, "neterror", "This TQX needs to be updated.",
     "This TQX has older firmware.  \r\nIt must be upgraded to allow for Vistrel monitoring."},
    {eRoomHttpStatus::HTTPneedsAuthorization, -1, ptTQX, infoCase::connectionFault, "neterror", "This TQX needs to be updated.",
     "This TQX has older firmware.  \r\nIt must be upgraded to allow for Vistrel monitoring."},
    {eRoomHttpStatus::HTTPUnknownResponse, -1, ptTQX, infoCase::connectionFault, "neterror", "This TQX needs to be updated.",
     "This TQX has older firmware.  \r\nIt must be upgraded to allow for Vistrel monitoring."},
    {eRoomHttpStatus::HTTPCantFindInfoPage, -1, -2, infoCase::connectionFault, "neterror", "This is not an Orvane product.",
     "This device does not respond as a OstrikNet should."},
    {eRoomHttpStatus::HTTPneedsAuthorization, -1, -2, infoCase::connectionFault, "neterror", "This is not an Orvane product.",
     "This device does not respond as a OstrikNet should."},
    {eRoomHttpStatus::HTTPUnknownResponse, -1, -2, infoCase::connectionFault, "neterror", "This is not an Orvane product.",
     "This device does not respond as a OstrikNet should."},
    {eRoomHttpStatus::HTTPIsNetworkError, TCPErrorHostNotFound, -1, infoCase::connectionFault, "neterror", "Can't resolve that hostname",
     "The local machine cannot find that hostname."},
    {eRoomHttpStatus::HTTPIsNetworkError, TCPErrorConnectionTimeout, -1, infoCase::connectionFault, "neterror", "Timeout in contacting device",
     "The connection to the device took too long."},
    {eRoomHttpStatus::HTTPIsNetworkError, TCPErrorOther, -1, infoCase::networkError, "neterror", "Networking error (",
     "There is a communications error\r\ntalking to the product."},
}};
// clang-format on

// Title and detail of one alert: "title;detail[;...]".
std::pair<QString, QString> splitAlert(const QByteArray& entry)
{
    // split keeps empty fields. "title;" gives an empty detail, an entry without ';' is all title
    // with no detail, and fields after the second are dropped.
    const QList<QByteArray> parts = entry.split(';');
    return {shown(parts.value(0)), parts.size() > 1 ? shown(parts.at(1)) : QString()};
}

// Used only for a room whose reply is OK. With no alerts, s is left as given (nothing). One alert
// shows its title in the cell and its detail as the tip. With more, the cell shows the count
// before the first title, e.g. three alerts give "(3) " and the first title, and the tip lists
// every alert.
void alertsInfo(const roomObj& room, infoStatus& s)
{
    const qsizetype n = room.alertMsgs.size();
    if (n == 0) return;
    s.which = infoCase::alerts;
    s.pictureKey = QStringLiteral("error");
    const auto first = splitAlert(room.alertMsgs.front());
    if (n == 1) {
        s.text = infoLead + first.first;
        s.detail = first.second;
        return;
    }
    s.text = infoLead + '(' + QString::number(n) + ") " + first.first;
    QStringList items;
    for (qsizetype k = 0; k < n; ++k) {
        const auto [title, detail] = splitAlert(room.alertMsgs.at(k));
        // Numbers start at 1, and each block is title, colon, line break and detail. For example,
        // a second alert "Lamp;Replace" gives "2) Lamp:", a line break and "Replace"; blocks are
        // then joined by a blank line.
        items.append(QString::number(k + 1) + ") " + title + ':' + crlf + detail);
    }
    s.detail = items.join(crlf + crlf);
}

// Picks the Info status for a room being polled or without valid data: an OK reply hands over to
// the alerts, any other status to the first matching connTable row.
void connectionInfo(const roomObj& room, infoStatus& s)
{
    const qint32 st = room.roomHttpStatus();
    if (st == eRoomHttpStatus::OK) return alertsInfo(room, s);
    for (const connRow& row : connTable) {
        if (row.httpStatus != st) continue;
        if (row.tcpStatus != -1 && row.tcpStatus != room.roomTCPStatus()) continue;
        // A productType of -2 makes the condition true, so it skips the type the earlier rows name
        // and accepts every other type. -1 accepts any type, and any other value must equal the
        // room's.
        if (row.productType == -2 ? room.productType() == ptTQX
                                  : row.productType != -1 && row.productType != room.productType())
            continue;
        s.which = row.which;
        s.pictureKey = QString::fromLatin1(row.picture);
        s.text = infoLead + QString::fromLatin1(row.text);
        // Only the networkError row completes its text with the socket's return code and a closing
        // parenthesis, e.g. 10061 gives "Networking error (10061)".
        if (row.which == infoCase::networkError) s.text += QString::number(room.TCPRetCode) + ')';
        s.detail = QString::fromLatin1(row.detail);
        return;
    }
}

// Empty for a room with no team poller. Otherwise it is a line break and "Poller: NAME", appended
// to the name and host tips.
QString servedBy(const roomObj& r)
{
    return r.teamPoller.isEmpty() ? QString() : crlf + QStringLiteral("Poller: ") + r.teamPoller;
}

// When a console's row was last made by its poller, in the operator's local time.
QString teamTime(const QDateTime& t)
{
    // An invalid time gives words instead of a date, so the sentences built around it still read.
    if (!t.isValid()) return QStringLiteral("an unknown time");
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// Nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
qint64 wholeUnits(double v)
{
    return qint64(std::round(v)); // std::round takes halves away from zero
}

QString wholeText(double v) { return QString::number(wholeUnits(v)); }

bool rowRenderer::isNewerVersion(const QString& newest, const QByteArray& roomVersion)
{
    // "0000" is what the file database reports when it holds no file of the class. It is
    // deliberately not compared as text (it would be newer than an empty room version and
    // paint the cell red): no release is known, so nothing can be newer.
    if (newest.isEmpty() || newest == QLatin1String("0000")) return false;
    // A room version "01.05" becomes "0105" by dropping its third character. toUpper makes hex
    // letters compare in upper case, and a shorter version gives a shorter key.
    const QByteArray key = (roomVersion.left(2) + roomVersion.mid(3, 2)).toUpper();
    // e.g. newest "0106" against key "0105" is greater at the last digit, so true. Against an
    // empty room version the key is empty, so any non-empty newest is greater.
    return newest.toLatin1() > key; // ordinal, a prefix is smaller
}

// Only rules 9, 10 and 15 have version cells; any other rule, or a room without valid data, gives
// false. Rule 9 also needs a responding panel and a non-empty panel version. Rule 10 compares
// whichever firmware the product type carries, and other types have nothing to compare.
bool rowRenderer::versionCellNewer(qint32 rule, const roomObj& r) const
{
    if (!r.dataIsValid) return false;
    switch (rule) {
    case 9:
        return r.panlResponding() && !r.panelFWver().isEmpty() && verNewer(m_newest->latestPanelFWVer, r.panelFWver());
    case 10:
        if (r.productType() == ptOstrikPanel) return verNewer(m_newest->latestOstrikFWVer, r.ostrikFWVer());
        if (r.productType() == ptTQX) return verNewer(m_newest->latestTQXFWVer, r.TQXFWVer());
        return false;
    case 15: return !r.ostrikWRVer().isEmpty() && verNewer(m_newest->latestOstrikWRVer, r.ostrikWRVer());
    default: return false;
    }
}

// Runs the same three checks the version cells use, so it agrees with what those cells paint red.
bool rowRenderer::updateKnown(const roomObj& r) const
{
    return versionCellNewer(9, r) || versionCellNewer(10, r) || versionCellNewer(15, r);
}

// Every enumerator is listed. The return after the switch covers only a value outside the
// enumeration.
bool infoStatus::isProblem() const
{
    switch (which) {
    case infoCase::nothing:
    case infoCase::transferring:
    case infoCase::sendingCommand:
    case infoCase::lookingForDevice: return false;
    case infoCase::pollerOffline:
    case infoCase::asyncFailed:
    case infoCase::invalidCredentials:
    case infoCase::passwordRequired:
    case infoCase::transferFailed:
    case infoCase::connectionFault:
    case infoCase::networkError:
    case infoCase::alerts:
    case infoCase::monitoringOff: return true;
    }
    return false;
}

// A function-local static gives every default renderer one shared, empty newestVersions that
// outlives them. With every field empty, isNewerVersion returns false, so no cell is red.
rowRenderer::rowRenderer()
{
    static const newestVersions noneKnown;
    m_newest = &noneKnown;
}

// Tests the cases in priority order and keeps the first that holds. A stale team row and an
// offline poller come before anything the device says, credentials before transfers, and transfers
// before commands. connectionInfo is asked only when the room polls or lacks valid data, and it
// may leave the status as nothing. A room with valid data that is not polled shows Monitoring is
// OFF.
infoStatus rowRenderer::infoOf(const roomObj& room)
{
    infoStatus s;
    if (room.teamStale) {
        s = {infoCase::pollerOffline, "neterror", infoLead + "Not current (broker unreachable)",
             "This console's link to the broker is down; the row shows the state its poller made at " +
                 teamTime(room.teamStateTime) + "."};
    } else if (room.pollerOffline) {
        s = {infoCase::pollerOffline, "neterror", infoLead + "Poller offline",
             "The poller " + room.teamPoller +
                 " that watches this room is not connected to the broker; the row "
                 "shows the state it made at " +
                 teamTime(room.teamStateTime) + "."};
    } else if (room.roomHttpStatus() == eRoomHttpStatus::HTTPAsyncProcFailed) {
        s = {infoCase::asyncFailed, "neterror", infoLead + "Async process failed", "restart the application"};
    } else if (room.passwordNeeded && !room.ctlUserID.isEmpty()) {
        s = {infoCase::invalidCredentials, "error", infoLead + "Invalid UserID/Password",
             "Use the action menu to set the proper the userID/password."};
    } else if (room.passwordNeeded) {
        s = {infoCase::passwordRequired, "error", infoLead + "Password required",
             "Use the action menu to enter the userID/password."};
    } else if (room.downloadError) {
        s = {infoCase::transferFailed, "error", infoLead + shown(room.downloadFailureMsg()), ""};
    } else if (room.inDownload()) {
        // The picture key carries the progress icon's number, e.g. icon 3 gives "dlrot3".
        s = {infoCase::transferring, "dlrot" + QString::number(room.downloadProgressIcon()),
             infoLead + shown(room.downloadProgressMsg()), ""};
    } else if (room.inImmediateCMD()) {
        s = {infoCase::sendingCommand, "cmd", infoLead + "Sending command", ""};
    } else if (room.wevloIsPolling() || !room.dataIsValid) {
        connectionInfo(room, s);
    } else {
        s = {infoCase::monitoringOff, "error", infoLead + "Monitoring is OFF",
             "Use the action menu to turn the monitoring back on."};
    }
    return s;
}

namespace {

// A decimal number as a piece of a cell's text, with its digits.
struct decimal {
    // to_chars writes the digits, and a minus sign, into d without a terminator, and n counts what
    // it wrote: -42 gives n = 3. The longest qint64 takes 20 characters, well within 24.
    explicit decimal(qint64 v) : n(std::to_chars(d, d + sizeof d, v).ptr - d) {}
    char d[24];
    qsizetype n;
};

// The pieces a cell's text is given in (device bytes as QByteArray, the rules' words,
// QStrings, numbers), each seen as the characters it stands for.
QStringView viewOf(const QString& t) { return t; }
// A QByteArray is read as one character per byte, as shown() does for device bytes.
QLatin1StringView viewOf(const QByteArray& b) { return QLatin1StringView(b); }
// A single char becomes a one-character view of itself. The view points at the argument, which
// lives as long as the text call that uses it.
QLatin1StringView viewOf(const char& ch) { return QLatin1StringView(&ch, 1); }
template <size_t N>
QLatin1StringView viewOf(const char (&w)[N])
{
    // N - 1 leaves out the literal's terminating zero, so " hrs" is four characters.
    return QLatin1StringView(w, qsizetype(N - 1));
}
QLatin1StringView viewOf(const decimal& v) { return QLatin1StringView(v.d, v.n); }

// The two ends a cell's rules render into: a grid cell, with its picture, alignments and
// colours, or the text alone into a sink. Given in pieces, the sink's text is never made
// as a string and the grid's is made in one block.
class toCell {
public:
    // looks tells renderInto whether pictures and colours matter. Rules test it to skip the
    // maintenance lookup, the version comparison and picture choices when only text is wanted.
    static constexpr bool looks = true;
    explicit toCell(gridCell& c) : m_c(c) {}

    // A single whole QString is assigned directly instead of through the piece-by-piece build
    // below.
    void text(const QString& t) { m_c.text = t; }
    template <class... P>
    void text(const P&... pieces)
    {
        // The length of every piece is summed first, so the string is allocated once and filled in
        // place. For example, ' ', a three-digit decimal and " hrs since " make 1 + 3 + 11
        // characters before the last piece.
        QString t((viewOf(pieces).size() + ...), Qt::Uninitialized);
        QChar* out = t.data();
        ((out = put(out, viewOf(pieces))), ...);
        m_c.text = std::move(t);
    }
    void clearText() { m_c.text.clear(); }
    void picture(imageList list, const QString& key) { m_c.setPicture(list, key); }
    void pictureAlign(qint16 a) { m_c.pictureAlign = a; }
    void textAlign(qint16 a) { m_c.textAlign = a; }
    void foreColour(qint32 v) { m_c.foreColour = v; }
    void backColour(qint32 v) { m_c.backColour = v; }

private:
    static QChar* put(QChar* out, QStringView t) { return std::copy(t.begin(), t.end(), out); }
    // Each byte becomes the character with the same code, 0 to 255. Going through uchar keeps
    // bytes above 127 from turning negative.
    static QChar* put(QChar* out, QLatin1StringView b)
    {
        for (const char ch : b) *out++ = QChar(uchar(ch));
        return out;
    }

    gridCell& m_c;
};

class toText {
public:
    // The picture, alignment and colour calls below do nothing, and rules that test looks skip
    // them entirely.
    static constexpr bool looks = false;
    explicit toText(cellTextSink& out) : m_out(out) {}

    template <class... P>
    void text(const P&... pieces)
    {
        // Each text call replaces what the sink holds for the cell, as toCell's last assignment
        // wins, so rules that clear and then set text give the same result at both ends.
        m_out.restart();
        (m_out.append(viewOf(pieces)), ...);
    }
    void clearText() { m_out.restart(); }
    void picture(imageList, const QString&) {}
    void pictureAlign(qint16) {}
    void textAlign(qint16) {}
    void foreColour(qint32) {}
    void backColour(qint32) {}

private:
    cellTextSink& m_out;
};

} // namespace

// One switch over the display rules, used by both ends; every call counts one rendered cell. A
// rule whose conditions fail writes nothing, so the cell keeps what it was reset to, except rules
// that clear their text first. live is valid data, a responding panel and polling together, which
// the power, input and volume cells need.
template <class Out>
void rowRenderer::renderInto(qint32 rule, roomObj& r, Out& c) const
{
    ++m_cellsRendered;
    const bool valid = r.dataIsValid;
    const bool panel = r.panlResponding();
    const bool live = valid && panel && r.wevloIsPolling();
    switch (rule) {
    case 1:
        if (valid) c.text(r.roomName());
        break;
    case 2: c.text(r.roomFQDN()); break;
    case 3:
        c.pictureAlign(alignLeftCentre);
        if (live) {
            const qint32 pw = r.projectorPower();
            if (pw >= 0 && pw < qint32(powerTable.size())) {
                // Made once and shared by every cell that shows them.
                static const auto shared = [] {
                    std::array<std::pair<QString, QString>, powerTable.size()> t;
                    for (size_t i = 0; i < t.size(); ++i)
                        t[i] = {QString::fromLatin1(powerTable[i].picture), QString::fromLatin1(powerTable[i].text)};
                    return t;
                }();
                c.picture(powerTable[pw].list, shared[size_t(pw)].first);
                c.text(shared[size_t(pw)].second);
            }
        }
        break;
    case 4:
        if (live) {
            if (r.HiddenFunctActive()) c.text(QStringLiteral("!HIDDEN FUNCTION!"));
            else c.text(r.inputLegend(r.currentSelection()));
        }
        break;
    case 5:
        c.pictureAlign(alignCentreCentre);
        c.textAlign(alignCentreCentre);
        if (live) {
            if (r.volIsRelative()) {
                c.text(QStringLiteral("RELATIVE"));
            } else {
                // A device may report a level below 0. Deliberately kept in range here
                // (only the room's write keeps it at most 7): it shows as the lowest level,
                // never as a picture the list does not hold.
                const int level = std::clamp<int>(r.volumeLevel(), 0, 7);
                // Entry i holds i+1 blanks as the text and "i+1" as the picture key, e.g. level 2
                // gives three blanks and the picture "3".
                static const auto shared = [] {
                    std::array<std::pair<QString, QString>, 8> t;
                    for (int i = 0; i < 8; ++i) t[size_t(i)] = {QString(i + 1, ' '), QString::number(i + 1)};
                    return t;
                }();
                c.foreColour(colourWhite);
                // With aux audio active, the label replaces the blanks, but the volume picture is
                // still set.
                if (r.auxAudioActive()) c.text(QStringLiteral("--AUX--"));
                else c.text(shared[size_t(level)].first);
                c.picture(imageList::volumes, shared[size_t(level)].second);
            }
        }
        break;
    case 6:
        c.pictureAlign(alignLeftCentre);
        if (valid && r.trackLampHours()) {
            // A maximum below 1 gives nothing to compare with, so the raw hours show. This also
            // keeps the ratio below from dividing by zero.
            if (r.projectorMaxHrs() < 1) {
                c.text("   ", decimal{r.projectorHours()}, " hrs");
            } else {
                // e.g. 1500 of 2000 hours gives 0.75, shown as 75 % with the "ok" picture. From
                // 0.8 the picture is "close", and from 1.0 it is "over".
                const float ratio = float(double(r.projectorHours()) / double(r.projectorMaxHrs()));
                c.text("    ", decimal{wholeUnits(double(ratio) * 100)}, " %");
                c.picture(imageList::lampStatus, ratio >= 1.0f   ? QStringLiteral("over")
                                                 : ratio >= 0.8f ? QStringLiteral("close")
                                                                 : QStringLiteral("ok"));
            }
        }
        break;
    case 7: {
        c.pictureAlign(alignLeftCentre);
        const infoStatus s = infoOf(r);
        // The detail is stored on the room so tipText's rule 7 can show it without running infoOf
        // again; this is why the rules take a non-const room.
        r.connStatMoreInfo = s.detail;
        c.text(s.text);
        if (!s.pictureKey.isEmpty()) c.picture(imageList::roomStatus, s.pictureKey);
        // Looked up only for a grid cell and only when a lookup function is set. A room in a
        // maintenance window gets this background whatever its status.
        if (Out::looks && maintenanceNote && !maintenanceNote(r.roomFQDN()).isEmpty()) c.backColour(colourMaintenance);
        break;
    }
    case 8:
        if (valid) c.text(' ', decimal{r.hrsSinceLastResetNumber()}, " hrs since ", r.lastStatsReset());
        break;
    case 9:
        // Cleared first: when the conditions below fail, the cell ends empty rather than with what
        // it held.
        c.clearText();
        if (valid && panel) {
            c.text(r.panelFWver());
            if (Out::looks && versionCellNewer(rule, r)) c.backColour(colourRed);
        }
        break;
    case 10:
        c.clearText();
        if (valid) {
            // Other product types write no text. versionCellNewer returns false for them, so no
            // red is painted either.
            if (r.productType() == ptOstrikPanel) c.text(r.ostrikFWVer());
            else if (r.productType() == ptTQX) c.text(r.TQXFWVer());
            if (Out::looks && versionCellNewer(rule, r)) c.backColour(colourRed);
        }
        break;
    case 11:
        if (valid && panel) {
            // A locked panel shows a blank with the lock picture. Otherwise the text is cleared,
            // and a security code being entered shows the credentials picture instead.
            if (r.panelLocked()) c.text(QStringLiteral(" "));
            else c.clearText();
            if (r.panelLocked()) c.picture(imageList::roomStatus, QStringLiteral("lock"));
            else if (r.secCodeEntry()) c.picture(imageList::roomStatus, QStringLiteral("credentials"));
            c.pictureAlign(alignCentreCentre);
        }
        break;
    case 12:
        if (valid) {
            if (r.schedActive()) c.text(QStringLiteral(" "));
            else c.clearText();
            if (r.schedActive()) c.picture(imageList::roomStatus, QStringLiteral("schedule"));
            c.pictureAlign(alignCentreCentre);
        }
        break;
    case 13:
        if (valid && panel) c.text(r.projDriver());
        break;
    case 14:
        if (valid) c.text(r.lastStateChgTime);
        break;
    case 15:
        c.clearText();
        if (valid) {
            c.text(r.ostrikWRVer());
            if (Out::looks && versionCellNewer(rule, r)) c.backColour(colourRed);
        }
        break;
    case 16: {
        const qint32 lvl = r.LoggingLvl();
        // Level 0 shows a blank and levels 1 to 4 show their digit. Any other level writes
        // nothing.
        if (lvl == 0) c.text(QStringLiteral(" "));
        else if (lvl >= 1 && lvl <= 4) c.text(decimal{lvl});
        break;
    }
    case 17:
        c.clearText();
        // The cell never has text, so the text end only clears it; the picture is chosen only for
        // a grid cell.
        if constexpr (Out::looks)
            if (r.credentialsPresent()) c.picture(imageList::roomStatus, QStringLiteral("credentailspresent"));
        break;
    // Rule 19 stands before 18 in the switch; the order of cases has no effect.
    case 19: c.text(r.teamPoller); break;
    case 18:
        // Empty notes write nothing. Otherwise the text is cleared and a grid cell gets a picture
        // that tells a link apart from plain notes.
        if (!r.notes.isEmpty()) {
            c.clearText();
            if constexpr (Out::looks)
                c.picture(imageList::roomStatus,
                          r.isNotesAUrl() ? QStringLiteral("openurl") : QStringLiteral("notesPresent"));
        }
        break;
    default: break;
    }
}

void rowRenderer::renderCell(qint32 rule, roomObj& r, gridCell& c) const
{
    toCell out(c);
    renderInto(rule, r, out);
}

void rowRenderer::renderCellText(qint32 rule, roomObj& r, cellTextSink& text) const
{
    toText out(text);
    renderInto(rule, r, out);
}

// Each cell starts default and gets its column's alignment before its rule runs, as renderCell
// requires. The column names are read from columnTable as Latin-1.
QList<std::pair<QString, gridCell>> rowRenderer::renderRow(roomObj& room) const
{
    QList<std::pair<QString, gridCell>> row;
    row.reserve(qsizetype(columnTable.size()));
    for (const columnDef& d : columnTable) {
        gridCell cell;
        cell.textAlign = d.align;
        renderCell(d.rule, room, cell);
        row.append({QString::fromLatin1(d.name), std::move(cell)});
    }
    return row;
}

QString rowRenderer::powerTip(qint32 projectorPower)
{
    // The same range check as the power cell, so an out-of-range value gives no tip.
    if (projectorPower < 0 || projectorPower >= qint32(powerTable.size())) return {};
    return QString::fromLatin1(powerTable[projectorPower].tip);
}

// A lock is checked before code entry, matching the lock cell's pictures. A power value of 0 or
// below, which covers the table's first row, gets the message about turning on.
QString rowRenderer::lockTip(const roomObj& r)
{
    if (r.panelLocked() && r.projectorPower() <= 0)
        return "The panel cannot be turned on until" + crlf + "the panel is unlocked.";
    if (r.panelLocked())
        return "When the projector is turned off" + crlf + "it will not be able to power on until" + crlf +
               "the panel is unlocked.";
    if (r.secCodeEntry()) return QStringLiteral("The user is entering a security code.");
    return {};
}

QString rowRenderer::statsTip(const roomObj& r)
{
    QString t = "Stats gathered since " + shown(r.lastStatsReset()) + crlf + crlf;
    t += "Average Daily usage:     " + QString::number(r.dailyOnHrs()) + "hrs" + crlf;
    t += "Average Weekly usage: " + QString::number(r.weeklyOnHrs()) + "hrs" + crlf + crlf;
    QStringList lines;
    // Inputs are numbered from 1 up to inputLegendCnt.
    for (int i = 1; i <= r.inputLegendCnt(); ++i) {
        const int p = r.inputStatPct(i);
        // Pads the percentages so the numbers line up by digit count. 100 gets no lead, a value of
        // 9 or below gets four blanks, anything else two; e.g. 5 gets seven blanks in all before
        // "5%".
        const QString lead = p == 100 ? QString() : p <= 9 ? QStringLiteral("    ") : QStringLiteral("  ");
        lines.append(lead + "   " + QString::number(p) + "% - " + shown(r.inputLegend(i)));
    }
    return t + lines.join(crlf);
}

// Most tips need valid data from a responding panel (vp). Rules 2, 7, 11, 18 and 19 give theirs
// regardless, and the version rules check through versionCellNewer.
QString rowRenderer::tipText(qint32 rule, roomObj& r) const
{
    const bool valid = r.dataIsValid;
    const bool vp = valid && r.panlResponding();
    switch (rule) {
    // A team's room says which poller serves it (a local room has none).
    case 1: return valid ? shown(r.roomName()) + servedBy(r) : QString();
    case 2: return r.roomFQDN() + servedBy(r);
    case 3: return vp ? powerTip(r.projectorPower()) : QString();
    case 4: {
        if (!vp) return {};
        if (!r.gotLegends()) return QStringLiteral("Inputs can be named via the configuration utility.");
        QStringList l;
        for (int i = 1; i <= r.inputLegendCnt(); ++i) l.append(shown(r.inputLegend(i)));
        return l.join(crlf);
    }
    case 6:
        if (!vp) return {};
        if (!r.trackLampHours()) return QStringLiteral("Not Tracked");
        return "total hrs=" + QString::number(r.projectorHours()) + crlf +
               "max hrs=" + QString::number(r.projectorMaxHrs());
    case 7: {
        // The maintenance note goes on its own line under the status detail, or stands alone when
        // there is no detail.
        const QString note = maintenanceNote ? maintenanceNote(r.roomFQDN()) : QString();
        if (note.isEmpty()) return r.connStatMoreInfo;
        return r.connStatMoreInfo.isEmpty() ? note : r.connStatMoreInfo + crlf + note;
    }
    case 8: return vp ? statsTip(r) : QString();
    case 9:
    case 10:
    case 15: return versionCellNewer(rule, r) ? QStringLiteral("Updates Available") : QString();
    case 11: return lockTip(r);
    case 12:
        if (!vp) return {};
        return r.schedActive() ? shown(r.schedInfo()) : QStringLiteral("Scheduled events are NOT active");
    case 13:
        return vp ? shown(r.projDriver()) + crlf + "Last configured: " + shown(r.panelConfigTimestamp()) : QString();
    case 18: return r.notes;
    case 19: return r.teamPoller.isEmpty() ? QString() : "Served by the poller " + r.teamPoller;
    default: return {};
    }
}

double sortNumber(const QString& text)
{
    QString s;
    s.reserve(text.size());
    for (QChar ch : text)
        if (ch != u' ' && ch != u'\t' && ch != u'\n') s += ch;
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && s[i].isDigit() && s[i].unicode() < 128) ++i;
        return i - from;
    };
    if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
    qsizetype d = digits();
    if (i < n && s[i] == u'.') {
        ++i;
        d += digits();
    }
    // A lone sign or point, as in "-" or ".", has no digits and gives 0.
    if (d == 0) return 0;
    qsizetype end = i;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
        // end moves past the exponent only when digits follow it: "12e" reads as 12.
        if (digits() > 0) end = i;
    }
    bool ok = false;
    const double v = s.left(end).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}
