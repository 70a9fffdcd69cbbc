#pragma once
// One simulated device: its configuration, its state and what it answers to a request.
// Network-free: the simulator's loop parses requests and hands them here, under its lock.
//
// The members are defined across two sources:
//   roomDevice.cpp      the device: start state, power and time, the commands it obeys, its
//                       status pages and file listing; the percent codecs
//   roomDeviceHttp.cpp  the request side: routing a request, authentication, faults, the
//                       request log and the framing of every answer
// Both write with the text helpers of roomDeviceText.h.
#include "tools/roomsim/roomSimulator.h"

#include <string>
#include <string_view>

namespace roomsim {

struct simRequest {
    std::string_view method;
    std::string_view target;        // path with query, as received
    std::string_view authorization; // value of the Authorization header
    std::string_view ifModifiedSince;
    std::string_view body;
    long long contentLength = 0;
    bool keepAlive = false;
    bool expectContinue = false;
};

// How the loop must deliver the answer that was written into the output text.
struct replyPlan {
    enum action { send, sendContinue, stall };
    action what = send;
    int delayMs = 0;
    bool closeMidBody = false;
    bool close = false; // close the connection once the answer is out
};

class roomDevice {
public:
    roomDevice(const roomConfig& config, int logLimit);

    const roomConfig& config() const { return m_config; }
    roomState& state() { return m_state; }
    const roomState& state() const { return m_state; }

    // A PUT that announced "Expect: 100-Continue": either "100" goes out (sendContinue) and the
    // body is awaited, or the final answer is written now and no body is read.
    replyPlan preflight(const simRequest& rq, std::string& out, long long nowMs);
    // A complete request. `preflighted`: preflight already said sendContinue.
    replyPlan handle(const simRequest& rq, std::string& out, long long nowMs, bool preflighted = false);

    // The answer to a request that cannot be read (bad request line, header too long).
    void writeProtocolError(std::string& out, int status, const char* reason);
    // Warm-up and cool-down move on with time.
    void advance(long long nowMs);
    void writeStatusPage(std::string& out, long long nowMs);
    void setLogLimit(int limit) { m_logLimit = limit; }
    // The downtime of a restart the last request asked for (0: none), once.
    int takeRestart()
    {
        int ms = m_restartMs;
        m_restartMs = 0;
        return ms;
    }

private:
    // The request side (roomDeviceHttp.cpp).
    bool authorized(const simRequest& rq) const;
    bool digestAuthorized(std::string_view header, std::string_view method, std::string_view target) const;
    bool faultApplies(std::string_view target) const;
    void consumeFault();
    void record(const simRequest& rq, int status, bool authorizedRq);

    void begin(std::string& out, int status, const char* reason, bool keepAlive);
    void finish(std::string& out, std::string_view contentType, std::string_view body, bool keepAlive);
    void writeSimple(std::string& out, int status, const char* reason, bool keepAlive, std::string_view body);
    void writeChallenge(std::string& out, bool keepAlive);

    // The device (roomDevice.cpp).
    void panelCommand(std::string_view key, std::string_view value, long long nowMs);
    void controllerEvent(int ev, int arg1, long long nowMs);
    void interfaceCommand(std::string_view query, std::string& answer, const char*& cmd);
    void powerOn(long long nowMs);
    void powerOff(long long nowMs);
    void resetStatistics();

    void writePanelPage(std::string& out, long long nowMs);
    void writeControllerPage(std::string& out, long long nowMs);
    void writeClock(std::string& out, bool panelStyle) const;
    void writeListing(std::string& out);

    roomConfig m_config;
    roomState m_state;
    std::string m_nonce;
    std::string m_page; // scratch: status pages and answers, reused
    int m_logLimit;
    int m_restartMs = 0;
};

// Percent triplets as the network interface speaks them.
bool decodeTriplets(std::string_view text, std::string& out);
void appendTriplets(std::string& out, std::string_view bytes);
std::string percentDecodePath(std::string_view path);

} // namespace roomsim
