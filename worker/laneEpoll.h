#pragma once
// The sockets of one thread behind one epoll descriptor. Qt's event dispatcher looks at
// every notifier of its thread at every pass of its loop, so a thread with thousands of
// sockets would pay for all of them at each wake-up; here its loop watches one
// descriptor, and a wake-up costs only the sockets that have something to report.
// On a pool thread the thread's own loop (laneLoop) waits on the epoll itself; elsewhere a
// Qt event loop watches it as one notifier.
#include <QtGlobal>

#include <vector>

class QSocketNotifier;

class laneEpoll {
public:
    // Whatever owns a registered socket; called on the thread with the epoll event bits.
    class client {
    public:
        virtual void socketEvent(quint32 events) = 0;

    protected:
        ~client() = default;
    };

    // The calling thread's epoll: its laneLoop's, or one made at first use that goes with
    // its thread.
    static laneEpoll& here();

    // Registers fd edge-triggered for reading, writing and the peer's close; returns the
    // registration's token, 0 when the kernel refused it.
    quint64 add(int fd, client* c);
    // Forgets a registration. A descriptor that is closed right after leaves the epoll by
    // itself unless another copy of it stays open: then listed must be set.
    void remove(quint64 token, int fd, bool listed);

    int descriptor() const { return m_epoll; }
    // The system's error number when the epoll could not be made, else 0.
    int failure() const { return m_failure; }

private:
    template <typename T, typename Make>
    friend T& threadOwned(Make make);
    friend class laneLoop;
    // watched: a Qt notifier on the thread's event loop hands out the events.
    explicit laneEpoll(bool watched);
    ~laneEpoll();
    void dispatch();
    // Hands one event to its socket's owner. Tokens whose generation is 0 are never
    // given to a socket: the loop uses them for its own descriptors.
    void deliver(quint64 token, quint32 events);

    int m_epoll = -1;
    int m_failure = 0;
    QSocketNotifier* m_notifier = nullptr;
    // A slot per registration; its generation tells an event of a closed socket from one
    // of the socket that took its slot since. Side by side, an event costs one look.
    struct slot {
        client* owner = nullptr;
        quint32 generation = 1;
    };
    std::vector<slot> m_slots;
    std::vector<quint32> m_free;
};
