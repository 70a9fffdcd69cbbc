// Placeholder until the worker process and its local channel are in place.
#include "worker/httpClientCls2.h"

class httpClientCls2::impl {};

httpClientCls2::httpClientCls2(QObject* parent) : QObject(parent) {}
httpClientCls2::httpClientCls2(noWorker, QObject* parent) : QObject(parent) {}
httpClientCls2::~httpClientCls2() = default;
QByteArray httpClientCls2::debugOn(bool) { return {}; }
void httpClientCls2::startTimer(qint32) {}
void httpClientCls2::stopTimer() {}
void httpClientCls2::unMonitorRoom() {}
void httpClientCls2::sendImmediateCmd(const QByteArray&, const QByteArray&, qint32, bool, bool) {}
void httpClientCls2::putFileCmd(const QByteArray&, const QByteArray&, qint32, const QByteArray&, const QByteArray&, bool) {}
void httpClientCls2::deleteFileCmd(const QByteArray&, const QByteArray&, qint32, bool) {}
void httpClientCls2::forceExit() {}
