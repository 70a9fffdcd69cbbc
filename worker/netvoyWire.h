#pragma once
// Writes whole frames to the channel's socket from any thread. The frames of one writer
// stay in order and never interleave with another's; a full socket buffer makes the
// writer wait, which is the back-pressure we want when the other side is slow. It writes
// through a descriptor of its own, so the reading side may close its socket at any time
// without the number being reused under a writer.
#include <QByteArray>
#include <QMutex>

#include <atomic>

class netvoyWire {
public:
    netvoyWire() = default;
    ~netvoyWire() { close(); }
    netvoyWire(const netvoyWire&) = delete;
    netvoyWire& operator=(const netvoyWire&) = delete;

    // Writes through a duplicate of fd (close-on-exec).
    void attach(int fd);
    // False once the other side is gone or the wire was closed.
    bool write(const QByteArray& frame);
    void close();

private:
    QMutex m_lock;
    int m_fd = -1;
    std::atomic<bool> m_broken{false};
};
