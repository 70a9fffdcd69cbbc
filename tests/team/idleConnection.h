#pragma once
// A connection object that reaches no worker: a room made on it never polls, as a
// console's copy of a room must not.
#include "worker/httpClientCls2.h"

namespace teamtest {

class idleConnection : public httpClientCls2 {
public:
    idleConnection() : httpClientCls2(noWorker{}) {}
};

} // namespace teamtest
