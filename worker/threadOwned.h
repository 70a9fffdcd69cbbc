#pragma once
// One object per thread and call site: made by make() at its first use on a thread and
// deleted when that thread finishes (the main thread's lives to the end of the program).
// Pool threads use it for what all their objects share (the clock, the epoll).
#include <QObject>
#include <QThread>

template <typename T, typename Make>
T& threadOwned(Make make)
{
    thread_local T* one = nullptr;
    if (!one) {
        one = make();
        T* p = one;
        QObject::connect(
            QThread::currentThread(), &QThread::finished, QThread::currentThread(),
            [p] {
                delete p;
                one = nullptr;
            },
            Qt::DirectConnection);
    }
    return *one;
}
