#pragma once
// The sockets of one thread behind one epoll descriptor. Qt's event dispatcher looks at
// every notifier of its thread at every pass of its loop, so a thread with thousands of
// sockets would pay for all of them at each wake-up; here its loop watches one
// descriptor, and a wake-up costs only the sockets that have something to report.
// Timers and queued calls of the thread keep running through its Qt event loop.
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

    // The calling thread's epoll, made at first use; it goes with its thread.
    static laneEpoll& here();

    // Registers fd edge-triggered for reading, writing and the peer's close; returns the
    // registration's token, 0 when the kernel refused it.
    quint64 add(int fd, client* c);
    // Forgets a registration. A descriptor that is closed right after leaves the epoll by
    // itself unless another copy of it stays open: then listed must be set.
    void remove(quint64 token, int fd, bool listed);

    int descriptor() const { return m_epoll; }

private:
    template <typename T, typename Make>
    friend T& threadOwned(Make make);
    laneEpoll();
    ~laneEpoll();
    void dispatch();

    int m_epoll = -1;
    QSocketNotifier* m_notifier = nullptr;
    // A slot per registration; its generation tells an event of a closed socket from one
    // of the socket that took its slot since.
    std::vector<client*> m_slots;
    std::vector<quint32> m_generations;
    std::vector<quint32> m_free;
};
