/*
 * Two request handlers for fakeConnection's device hook, each turning a recorded request into a
 * reply from in-memory state. The panel model dispatches on the command letter after zC=: S
 * starts, X restarts, W writes a block, R reads one back, and P sends panel data, where the data
 * "PL\r" (re)starts the loader. The controller model serves a file store keyed by upper-case name,
 * by method and path. Fault counters set by a test make that many requests fail in a chosen way,
 * each dropping by one per fault.
 */
#pragma once
// Small device models behind fakeConnection: a panel room's network interface (block
// memory and panel loader) and a room controller's file store, with switches for the
// faults the tests need.
#include "fakeConnection.h"

#include "room/VistrelCommon.h"

#include <QMap>

namespace roomxfertest {

inline QByteArray pathOf(const QByteArray& url)
{
    const qsizetype slash = url.indexOf('/', 7); // after "http://"
    return slash < 0 ? QByteArray("/") : url.mid(slash);
}

// Returns the raw value after the first "key=" up to the next '&' or the end, or an empty array
// when absent; for "/a?k=12&m=3" and key "k", at is 3, start 5, end 7, giving "12".
inline QByteArray queryValue(const QByteArray& path, const QByteArray& key)
{
    const qsizetype at = path.indexOf(key + '=');
    if (at < 0) return {};
    const qsizetype start = at + key.size() + 1;
    const qsizetype end = path.indexOf('&', start);
    return path.mid(start, end < 0 ? -1 : end - start);
}

struct panelModel {
    QMap<int, QByteArray> blocks;
    QList<int> writeOrder;
    QList<QByteArray> records; // after the loader command
    int loaderStarts = 0;
    int starts = 0, restarts = 0;
    int corruptReads = 0;  // read-backs answered with a changed byte
    int refuseRecords = 0; // panel records answered "<R>NG"
    int answer401 = 0;     // block writes answered 401
    QByteArray loaderAnswer = "<PL>OK";

    fakeReply operator()(const fakeRequest& r)
    {
        const QByteArray path = pathOf(r.url);
        const QByteArray hdr = "HTTP/1.1 200 OK\r\nServer: Ostrik/1.0\r\n";
        if (path.startsWith("/x.txt?zC=S")) {
            ++starts;
            return {200, "_q6=\r\n", hdr};
        }
        if (path.startsWith("/x.txt?zC=X")) {
            ++restarts;
            return {200, {}, hdr};
        }
        if (path.startsWith("/x.txt?zC=W")) {
            // A refused write stores nothing and is not added to writeOrder.
            if (answer401 > 0) {
                --answer401;
                return {401, "denied", "HTTP/1.1 401 Unauthorized\r\n"};
            }
            const QByteArray addr = unescapeString(queryValue(path, "zB"));
            // The unescaped zB value is a big-endian two-byte block address, so bytes 0x01 0x20
            // give 288; the quint8 casts keep bytes of 0x80 and above from going negative.
            const int a = (quint8(addr[0]) << 8) | quint8(addr[1]);
            blocks[a] = unescapeString(queryValue(path, "zD"));
            writeOrder.append(a);
            return {200, "_q6=\r\n", hdr};
        }
        if (path.startsWith("/x.txt?zC=R")) {
            const QByteArray addr = unescapeString(queryValue(path, "zB"));
            QByteArray block = blocks.value((quint8(addr[0]) << 8) | quint8(addr[1]));
            // Flips the lowest bit of the first byte so the read-back differs from what was
            // written; an empty block is returned unchanged and does not use up the counter.
            if (corruptReads > 0 && !block.isEmpty()) {
                --corruptReads;
                block[0] = char(block[0] ^ 1);
            }
            return {200, "x=1\r\n_q6=" + escapeString(block) + "\r\n", hdr};
        }
        if (path.startsWith("/x.txt?zC=P")) {
            const QByteArray data = unescapeString(queryValue(path, "zD"));
            // Clearing here means records holds only what followed the latest loader start.
            if (data == "PL\r") {
                ++loaderStarts;
                records.clear();
                return {200, "_q6=" + escapeString(loaderAnswer) + "\r\n", hdr};
            }
            if (refuseRecords > 0) {
                --refuseRecords;
                return {200, "_q6=" + escapeString("<R>NG") + "\r\n", hdr};
            }
            records.append(data);
            return {200, "_q6=" + escapeString("<R>OK") + "\r\n", hdr};
        }
        return {200, "not a status page", hdr};
    }
};

struct controllerModel {
    QMap<QByteArray, QByteArray> files;      // upper-case name -> content
    QMap<QByteArray, QByteArray> shownNames; // upper-case name -> name as listed
    QList<QByteArray> extraListing;          // raw listing lines added as they are
    QMap<QByteArray, int> statusFor;         // "METHOD path" -> status answered instead
    int timeoutsLeft = 0;                    // requests answered with the worker's time-out
    QByteArray timeoutOn;                    // "METHOD path" prefix the time-outs apply to
    QList<QByteArray> upgrades;
    QList<QByteArray> written, deleted;

    // Upper-casing the key makes reads and deletes match in any case, while shownNames keeps the
    // spelling given.
    void put(const QByteArray& name, const QByteArray& content)
    {
        files[name.toUpper()] = content;
        shownNames[name.toUpper()] = name;
    }

    fakeReply operator()(const fakeRequest& r)
    {
        const QByteArray path = pathOf(r.url);
        const QByteArray key = r.method + ' ' + path;
        const QByteArray hdr = "HTTP/1.1 200 OK\r\nServer: TQX/2.10\r\n";
        // Time-outs are checked first and match a prefix of "METHOD path", so they take precedence
        // over statusFor and every file operation.
        if (timeoutsLeft > 0 && key.startsWith(timeoutOn)) {
            --timeoutsLeft;
            return {eHttpRetTimeout, {}, {}};
        }
        if (statusFor.contains(key)) return {statusFor[key], "refused", "HTTP/1.1 x\r\nServer: TQX/2.10\r\n"};
        const QByteArray name = QByteArray::fromPercentEncoding(path.mid(1));
        if (r.method == "PUT") {
            files[name.toUpper()] = r.data;
            shownNames[name.toUpper()] = name;
            written.append(name);
            return {204, {}, hdr};
        }
        if (r.method == "DELETE") {
            files.remove(name.toUpper());
            deleted.append(name);
            return {200, {}, hdr};
        }
        if (path == "/listddir") {
            QByteArray listing = "(directory)\r\n";
            for (auto it = files.begin(); it != files.end(); ++it)
                if (!it.key().contains('/'))
                    listing += it.key().leftJustified(12, ' ') + " " + QByteArray::number(it.value().size()) + "\r\n";
            for (const auto& l : extraListing) listing += l + "\r\n";
            return {200, listing, hdr};
        }
        if (path.startsWith("/tqxMain?action=update?file=")) {
            // 28 is the length of the "/tqxMain?action=update?file=" prefix, so only the rest of
            // the path is recorded.
            upgrades.append(path.mid(28));
            return {200, "ok", hdr};
        }
        if (path.startsWith("/var.txt")) return {200, "not a status page", hdr};
        if (files.contains(name.toUpper())) return {200, files[name.toUpper()], hdr};
        return {404, "missing", "HTTP/1.1 404 Not Found\r\nServer: TQX/2.10\r\n"};
    }
};

} // namespace roomxfertest
