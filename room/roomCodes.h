#pragma once
// The codes a room is spoken to and read by: the state machine's events (which are also
// the action codes), its states, and the kinds of status a room reports. Kept apart from
// the room class so that the window, the room list and the events need no more than these.
#include <QtGlobal>

// Event ids of the state machine; ids 2-5 and 8-34 are also the action codes.
enum eRoomEvent : qint32 {
    evRerunFSM = 0,
    evTimerClick = 1,
    evStartDownloadWebrom = 2,
    evStartDownloadFirmware = 3,
    evStartDownloadPanlFW = 4,
    evStartDownloadTQXpages = 5,
    evHttpResponse = 6,
    evHttpProgress = 7,
    evActionPowerOff = 8,
    evActionPowerOn = 9,
    evActionSelectIn1 = 10,
    evActionSelectIn2 = 11,
    evActionSelectIn3 = 12,
    evActionSelectIn4 = 13,
    evActionSelectIn5 = 14,
    evActionSelectIn6 = 15,
    evActionSelectIn7 = 16,
    evActionSelectIn8 = 17,
    evActionLock = 18,
    evActionUnlock = 19,
    evActionClearFlags = 20,
    evActionResetStats = 21,
    evActionVol0 = 22,
    evActionVol1 = 23,
    evActionVol2 = 24,
    evActionVol3 = 25,
    evActionVol4 = 26,
    evActionVol5 = 27,
    evActionVol6 = 28,
    evActionVol7 = 29,
    evActionReset = 30,
    evActionStartMonitor = 31,
    evActionStopMonitor = 32,
    evActionEditNotes = 33,
    evActionOpenNotes = 34,
    evMfgIpAddrDone = 35,
};

// States of the machine (fsmState).
enum eFsmState : qint32 {
    cStateQuiescent = 0,
    cStateExpectStatus = 1,
    cStateExpectCmdResponse = 2,
    cStateSendingVolRamp = 3,
    cStateExpectRampResponse = 4,
    cStateWriteBlockOstrik = 5,
    cStateWriteBlockOstrikExpResp = 6,
    cStateVerifyBlock = 7,
    cStateVerifyBlockExpResp = 8,
    cStateWriteBlockPanel = 9,
    cStateWriteBlockPanelExpResp = 10,
    cStateResetAndFinish = 11,
    cStateCleanupOnError = 12,
    cStateForceReset = 13,
    cStatePasswordReq = 14,
    cStateRestartPolling = 15,
    cStateTQXVerifyFile = 16,
    cStateTQXVerifyExpResp = 17,
    cStateTQXDownloadFile = 18,
    cStateTQXDownloadFileExpResp = 19,
    cStateTQXDownloadFW = 20,
    cStateGetFilesOnTQX = 21,
    cStateTQXGetFilesResp = 22,
    cStateTQXFinish = 23,
    cStateTQXDeleteFile = 24,
    cStateTQXDeleteFileExpResp = 25,
    cWaitingForMfgIpAddr = 26,
    cStateTQXDownloadIFConfig = 27,
    cStateTQXDownloadIFConfigExpResp = 28,
};

// The room's HTTP status (roomHttpStatus). Scoped in a namespace so that the short
// member names stay out of the global scope while remaining plain numbers.
namespace eRoomHttpStatus {
enum : qint32 {
    Opening = -1,
    OK = 0,
    HTTPCantFindInfoPage = 1,
    HTTPneedsAuthorization = 2,
    HTTPUnknownResponse = 3,
    HTTPinfoPageNotValid = 8,
    UnknownNetworkDeviceID = 9,
    UnknownProductDeviceID = 10,
    HTTPTimeout = 11,
    HTTPNoHeaderLines = 12,
    HTTPIsPutOK = 13,
    HTTPIsNetworkError = 14,
    HTTPHeadersMissing = 15,
    HTTPAsyncProcFailed = 16,
};
}

enum eRoomTcpStatus : qint32 {
    TCPOk = 0,
    TCPErrorHostNotFound = 1,
    TCPErrorConnectionTimeout = 2,
    TCPErrorOther = 3,
};

enum eProductType : qint32 {
    ptUnknown = 0,
    ptOstrikPanel = 1,
    ptTQX = 2,
};

// Projector lamp and power state (projectorPower).
namespace eLampState {
enum : qint32 {
    Off = 0,
    Warm1NoControl = 1,
    Warm2 = 2,
    On = 3,
    LampRestrikeAfterCool = 4,
    PowerAttemptWhileLocked = 5,
    NotConfigured = 6,
    Invalid = 7,
};
}

// Level of one log message; the room's LoggingLvl decides which are written.
enum eLogMsgLevel : qint32 {
    lmError = 0,
    lmChange = 1,
    lmAction = 2,
    lmDebug = 3,
    lmHttp = 4,
};
