#pragma once
// One message on the local channel between a program and its netvoy worker. Frames are a
// 32-bit big-endian payload length followed by the payload; every message carries the
// same fields, unused ones empty, which keeps the codec trivial.
#include <QByteArray>
#include <QtGlobal>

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
    quint32 id = 0;   // connection object
    quint32 seq = 0;  // pairs a debugOn with its reply
    qint64 n1 = 0;    // ms / httpResult / pid
    qint64 n2 = 0;    // time-out / tcpResult
    bool f1 = false;  // state / IgnoreResp / connClosed
    bool f2 = false;  // keepalive
    QByteArray s1;    // url / retHdrs / txt
    QByteArray s2;    // credentials / retData
    QByteArray s3;    // fileData
    QByteArray s4;    // modifiedDate

    // Frame bigger than this is refused: a broken peer cannot make us allocate without bound.
    static constexpr quint32 maxFrameBytes = 512u << 20;

    QByteArray frame() const;
    // Takes one complete message off the front of buf. Returns false when more bytes are
    // needed; sets bad when the stream cannot be a valid channel any more.
    static bool take(QByteArray& buf, netvoyMsg& out, bool& bad);
};
