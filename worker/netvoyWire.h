#pragma once
// The channel's socket seen as a byte pipe, from any thread. Writers hand over whole
// frames (or many frames at once); whatever has piled up while one writer was in the
// system call goes out with its next one, so a busy channel carries many messages per
// call. The frames of one writer stay in order and never interleave with another's; when
// the other side reads too slowly a writer waits, which is the back-pressure we want. It
// writes through a descriptor of its own, so the reading side may close its socket at any
// time without the number being reused under a writer.
#include <QByteArray>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>

class netvoyWire {
public:
    // Reads are done in blocks of this size: one call takes many messages.
    static constexpr qsizetype readBlockBytes = 256 * 1024;

    netvoyWire() = default;
    ~netvoyWire() { close(); }
    netvoyWire(const netvoyWire&) = delete;
    netvoyWire& operator=(const netvoyWire&) = delete;

    // Writes through a duplicate of fd (close-on-exec).
    void attach(int fd);
    // False once the other side is gone or the wire was closed.
    bool write(const QByteArray& frames);
    bool broken() const { return m_broken.load(); }
    void close();

    // Sends what the non-blocking socket fd takes of len bytes at p, without waiting; the
    // one send loop of the worker and the channel. Returns the bytes sent; err is 0 when all
    // went, EAGAIN when the socket's buffer is full, else the error that stopped it.
    static qsizetype sendWithoutWaiting(int fd, const char* p, qsizetype len, int& err);

    // Appends what the non-blocking descriptor fd has to buf, in large blocks. Returns the
    // number of bytes added (0: nothing waiting), or -1 when the other side has closed.
    static qsizetype readAvailable(int fd, QByteArray& buf);

private:
    bool sendAll(const QByteArray& data);

    QMutex m_lock;
    QWaitCondition m_drained;
    QByteArray m_pending; // frames waiting for the writer now in the system call
    QByteArray m_sending;
    bool m_writing = false;
    int m_fd = -1;
    std::atomic<bool> m_broken{false};
};
