/*
 * Supplies the doubles that drive a roomObj in the room tests. fakeConn stands in for the HTTP
 * client: each GET, PUT or DELETE the room issues is added to sent, and a test answers with
 * reply() or tick(), which emit the client's httpReturn and timerExpiry signals back into the
 * room. fakeRoomList installs itself as the room list for its lifetime and records redraws, the
 * balance of open connections and a snapshot at each lost worker. page keeps key=value pairs in
 * order, so a test can start from panelPage() or tqxPage(), change a few keys and send text() with
 * the matching header. roomObjTestAccess exposes roomObj's private members, some by reference and
 * some as copies.
 */
#pragma once
// Fakes for the room tests: a connection object that records requests and answers on
// demand, a room list that counts row redraws, a shell that records instead of opening,
// and builders of complete status pages in both formats.
#include "platform/desktopShell.h"
#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "room/roomServices.h"
#include "tests/support/fakeDesktopShell.h"
#include "worker/httpClientCls2.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <utility>
#include <vector>

namespace roomtest {

class fakeConn : public httpClientCls2 {
public:
    // One recorded call. method holds the literal verb, data and date are filled only for PUT, and
    // ignore is always false for PUT and DELETE.
    struct request {
        QByteArray method, url, credentials;
        qint32 timeout;
        bool ignore, keepAlive;
        QByteArray data, date;
    };
    fakeConn() : httpClientCls2(noWorker{}) {}

    // Records the state and answers with a debugStatus signal, which the room writes to its log as
    // a cliStatus line.
    void debugOn(bool state) override
    {
        debugState = state;
        emit debugStatus(" sockState=sckClosed");
    }
    void startTimer(qint32 ms) override { timerMs = ms; }
    void stopTimer() override { timerMs = 0; }
    void sendImmediateCmd(const QByteArray& url, const QByteArray& cred, qint32 t, bool ignore, bool keep) override
    {
        // onSend runs after the request is recorded, so a hook can read lastUrl() or reply from
        // inside the send. PUT and DELETE never call it.
        sent.push_back({"GET", url, cred, t, ignore, keep, {}, {}});
        if (onSend) onSend();
    }
    void putFileCmd(const QByteArray& url, const QByteArray& cred, qint32 t, const QByteArray& data,
                    const QByteArray& date, bool keep) override
    {
        sent.push_back({"PUT", url, cred, t, false, keep, data, date});
    }
    void deleteFileCmd(const QByteArray& url, const QByteArray& cred, qint32 t, bool keep) override
    {
        sent.push_back({"DELETE", url, cred, t, false, keep, {}, {}});
    }

    // The defaults describe a plain successful answer: a 200 status line, TCP code 0 and a
    // connection closed afterwards. The values reach httpReturn in the order status, tcp, header,
    // body, closed.
    void reply(int status, const QByteArray& body, const QByteArray& hdr = "HTTP/1.1 200 OK\r\n", int tcp = 0,
               bool closed = true)
    {
        emit httpReturn(status, tcp, hdr, body, closed);
    }
    void tick() { emit timerExpiry(); }
    // Returns empty when nothing has been sent yet.
    QByteArray lastUrl() const { return sent.empty() ? QByteArray() : sent.back().url; }

    std::vector<request> sent;
    bool debugState = false;
    // -1 means the timer was never started, 0 means it was stopped, and any other value is the
    // last period requested.
    qint32 timerMs = -1;
    std::function<void()> onSend;
};

class fakeRoomList : public iRoomList {
public:
    // There is only one registration slot. The constructor installs this list and the destructor
    // clears the slot, so only one list should be alive at a time.
    fakeRoomList() { roomServices::setRoomList(this); }
    ~fakeRoomList() override { roomServices::setRoomList(nullptr); }
    void updateRowData(const QString& host) override { redraws.append(host); }
    // A room that closes everything it opened leaves openCount at zero.
    void updateOpenConnections(bool open) override { openCount += open ? 1 : -1; }
    void roomPolled(roomObj& room, roomNews news) override
    {
        // Only workerLost news is kept; any other news is ignored.
        if (news == roomNews::workerLost) losses.push_back({room.roomFQDN(), room.roomHttpStatus(), room.dataIsValid});
    }
    QStringList redraws;
    // What each room showed when it told of its lost worker: a new worker may be back
    // before anyone looks again.
    struct loss {
        QString host;
        qint32 status;
        bool dataIsValid;
    };
    std::vector<loss> losses;
    int openCount = 0;
};

using fakeShell = testsupport::fakeDesktopShell;

// A page in key order; set() replaces a key's value or adds the key, drop() removes it.
class page {
public:
    explicit page(std::vector<std::pair<QByteArray, QByteArray>> kv) : m_kv(std::move(kv)) {}
    // Changes only the first entry with that key and keeps its place in text(); a key not found is
    // appended at the end.
    page& set(const QByteArray& k, const QByteArray& v)
    {
        for (auto& e : m_kv)
            if (e.first == k) {
                e.second = v;
                return *this;
            }
        m_kv.emplace_back(k, v);
        return *this;
    }
    page& drop(const QByteArray& k)
    {
        // Removes every entry with the key, including duplicates.
        std::erase_if(m_kv, [&](const auto& e) { return e.first == k; });
        return *this;
    }
    QByteArray text() const
    {
        QByteArray t;
        // Each pair becomes "key=value\r\n" in stored order; an empty page gives empty text.
        for (const auto& [k, v] : m_kv) t += k + '=' + v + "\r\n";
        return t;
    }

private:
    std::vector<std::pair<QByteArray, QByteArray>> m_kv;
};

// 25 fixed keys, then j01 to j28 (n=7 gives "j07", n=12 gives "j12"), then 15 more: 68 keys in
// all.
inline page panelPage()
{
    // clang-format off
    std::vector<std::pair<QByteArray, QByteArray>> kv = {
        {"format", "1.0"}, {"d_id", "2"},        {"p_id", "1"},        {"3", ""},          {"4", ""},
        {"5", "1"},        {"E", "Room 12"},     {"8", "3"},           {"L", "Proj-X"},    {"H", "2009/01/02"},
        {"P", "100"},      {"Q", "2000"},        {"f", ""},            {"z", "2009/01/01"}, {"2", "0"},
        {"O", ""},         {"J", ""},            {"6", ""},            {"q1", "1"},        {"y", "%00%00%00%00"},
        {"o", "2.10"},     {"p", "1.05"},        {"g", "12:00:00"},    {"G", "01.03"},     {"9", "0"},
    };
    // clang-format on
    for (int n = 1; n <= 28; ++n) kv.emplace_back(QByteArray("j") + (n < 10 ? "0" : "") + QByteArray::number(n), "");
    // clang-format off
    kv.insert(kv.end(), {{"a", "PC"}, {"b", "VCR|Deck"}, {"c", ""}, {"d", "Doc"}, {"T", "2"}, {"U", "10"},
                         {"Z", "40"}, {"V", "50"}, {"W", "25"}, {"X", "25"}, {"Y", "0"}, {"M1", "0"}, {"M2", "1"},
                         {"M3", "0"}, {"M4", "0"}});
    return page(kv);
}

// 14 fixed keys, L0 to L7 with only L0 filled, 8 more keys, then s0 to s7 with only s0 set to
// "10": 38 keys in all.
inline page tqxPage()
{
    std::vector<std::pair<QByteArray, QByteArray>> kv = {
        {"format", "2.0"}, {"ver", "3.2.1"}, {"abv", "1"}, {"sec", "1"}, {"cbl", "1"}, {"ppl", "1"},
        {"v", "4"},        {"Sd", "7"},      {"Sp", "0"},  {"Ss", "0"},  {"lk", "0"},  {"i", "1"},
        {"D", "Disp-Y"},   {"N", "Lab 3"},
    };
    // clang-format on
    for (int i = 0; i < 8; ++i) kv.emplace_back("L" + QByteArray::number(i), i == 0 ? "Laptop<br/>HDMI" : "");
    kv.insert(kv.end(), {{"tR", "2020-01-01 10:00:00"},
                         {"tC", "12:00:00"},
                         {"tS", "2020-01-01 00:00:00"},
                         {"P", "500"},
                         {"Q", "3000"},
                         {"s8", "20"},
                         {"Al", "0"},
                         {"Hb", "Help"}});
    for (int i = 0; i < 8; ++i) kv.emplace_back("s" + QByteArray::number(i), i == 0 ? "10" : "0");
    return page(kv);
}

// Both headers carry 200 OK and differ only in the Server line.
inline QByteArray tqxHeader() { return "HTTP/1.1 200 OK\r\nServer: TQX/3.2\r\n"; }
inline QByteArray panelHeader() { return "HTTP/1.1 200 OK\r\nServer: OstrikNet\r\n"; }

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace roomtest

// Reaches the room's private members for the tests.
class roomObjTestAccess {
public:
    static bool parse(roomObj& r, const QByteArray& page) { return r.parseRoomData(page); }
    static void log(roomObj& r, const QByteArray& msg, qint32 lvl) { r.writeRoomLog(msg, lvl); }
    // Returned by reference, like state, inFlight and ifaceStopped, so a test can clear or force
    // the value; the other accessors return copies.
    static bool& dataChanged(roomObj& r) { return r.dataChanged; }
    static qint64 changeLinesMade(roomObj& r) { return r.m_changeLinesMade; }
    static qint32& state(roomObj& r) { return r.fsmState; }
    static qint32 pendingEv(roomObj& r) { return r.sPendingEv; }
    static QByteArray pendingArg(roomObj& r) { return r.sPendingArg; }
    static bool& inFlight(roomObj& r) { return r.sReqInFlight; }
    static bool& ifaceStopped(roomObj& r) { return r.sIfaceStopped; }
    static qint32 lastEv(roomObj& r) { return r.lastEv; }
    static QByteArray blank(const QByteArray& key, const QByteArray& text) { return roomObj::blankKeyLine(key, text); }
    static QByteArray dayMask(const QByteArray& t) { return roomObj::humanDayMask(t); }
    static QByteArray deviceEvent(const QByteArray& t) { return roomObj::humanDeviceEvent(t); }
    static QByteArray lampName(qint32 s) { return roomObj::humanLampState(s); }
    // Calls the room's handler for an editor text change directly, as if the user had typed t.
    static void notesChanged(roomObj& r, const QString& t) { r.gNoteEditor_txtChanged(t); }
    // The room keeps ownership of the editor; the pointer is null while no editor is held.
    static iNotesEditor* editor(roomObj& r) { return r.gNoteEditor.get(); }
    static void resetPolling(roomObj& r) { r.resetPolling(); }
    static httpClientCls2* client(roomObj& r) { return r.oHTTPcli.get(); }
};
