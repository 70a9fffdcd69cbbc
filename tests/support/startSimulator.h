#pragma once
// Starts the device simulator for a test. Another checkout's copy of the tests on the same
// machine may hold the addresses for a while: wait for them (up to 45 s) rather than fail.
#include "tools/roomsim/roomSimulator.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace testsupport {

inline bool startSimulator(roomsim::roomSimulator& sim)
{
    QDeadlineTimer dl(45000);
    QString why;
    while (!sim.start(&why)) {
        if (dl.hasExpired()) {
            ADD_FAILURE() << why.toStdString();
            return false;
        }
        QThread::msleep(250);
    }
    return true;
}

} // namespace testsupport
