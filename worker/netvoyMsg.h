#pragma once
// One message on the local channel between a program and its netvoy worker. Frames are a
// 32-bit big-endian payload length followed by the payload: a fixed head (type, flags, ids
// and numbers) and the lengths of the four texts, then the texts themselves. Every message
// carries the same fields, unused ones empty, which keeps the codec trivial; both ends are
// built together, so the layout is private to them.
#include <QByteArray>
#include <QtGlobal>

// What a worker process needs of the system besides one socket per object: the program
// sizes its workers by it and the worker notes when it runs short.
namespace netvoyLimits {
// Descriptors the process needs besides one socket per object (channel, standard
// streams, the threads' wake-up handles, name lookups).
constexpr int fixedDescriptors = 64;
} // namespace netvoyLimits

struct netvoyMsg {
    enum kind : quint8 {
        // program -> worker
        mCreate = 1,
        mRelease,
        mDebugOn,
        mStartTimer,
        mStopTimer,
        mUnMonitorRoom,
        mSendImmediateCmd,
        mPutFileCmd,
        mDeleteFileCmd,
        mForceExit,
        // worker -> program
        mHello = 64,
        mHttpReturn,
        mHttpDebug,
        mTimerExpiry,
        mDebugReply,
    };

    quint8 type = 0;
    quint32 id = 0;  // connection object
    quint32 seq = 0; // the request an event or request belongs to
    qint64 n1 = 0;   // ms / httpResult / pid
    qint64 n2 = 0;   // time-out / tcpResult
    bool f1 = false; // state / IgnoreResp / connClosed
    bool f2 = false; // keepalive
    QByteArray s1;   // url / retHdrs / txt
    QByteArray s2;   // credentials / retData
    QByteArray s3;   // fileData
    QByteArray s4;   // modifiedDate
    // Within the worker, never on the channel: s1 is left empty because it is the text
    // the receiving object holds from its last message of this kind.
    bool sameS1 = false;

    // Frame bigger than this is refused: a broken peer cannot make us allocate without bound.
    static constexpr quint32 maxFrameBytes = 512u << 20;
    // Bytes of a frame before its texts.
    static constexpr int headBytes = 4 + 1 + 1 + 4 + 4 + 8 + 8 + 4 * 4;

    QByteArray frame() const;
    // Appends this message's frame to out (no allocation when out has room).
    void appendFrame(QByteArray& out) const;
    // Takes one complete message off the front of buf. Returns false when more bytes are
    // needed; sets bad when the stream cannot be a valid channel any more.
    static bool take(QByteArray& buf, netvoyMsg& out, bool& bad);
    // Reads the complete message that starts at data[*pos] and moves *pos past it; the same
    // answers as take(), without moving the rest of the buffer.
    // likelyS1: a text the first one is likely to equal (a room's URL, the same at every
    // poll), taken as it is, without a copy, when it does.
    static bool takeAt(const QByteArray& buf, qsizetype* pos, netvoyMsg& out, bool& bad,
                       const QByteArray* likelyS1 = nullptr);
    // The type and object of the message that starts at data[pos], before it is read
    // (false while its head has not come).
    static bool peek(const QByteArray& buf, qsizetype pos, quint8& type, quint32& id);
};
