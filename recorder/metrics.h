#pragma once
// The metrics endpoint: GET /metrics in the Prometheus text format, every series labelled with
// device="NAME". It serves from a thread of its own; the setters are called from the recorder's
// thread and only store into atomic values. A value the device reports is absent until the first
// line that says it.
#include <QString>
#include <QtGlobal>
#include <memory>

#include "device/device_format.h"

namespace orvanel {
class StatusLine;
class ParameterLine;
}  // namespace orvanel

namespace orvanel::recorder {

// How long after a status line the device still counts as talking: its next line is due a window
// later (two after an adjustment, whose settling window has none); one more window without it,
// and a little for the reading, and the lines have stopped.
constexpr qint64 kTalkingLateMs = 2000;
constexpr qint64 talkingForMs(char frequencyChange) {
    return (device_format::secondsToNextLine(frequencyChange) + device_format::kWindowSeconds) * 1000 +
           kTalkingLateMs;
}

class Metrics {
public:
    // Whether this build has the endpoint (prometheus-cpp was found): without it start() says so.
    static bool available();
    // Listens on address ("127.0.0.1:9876", "[::1]:0"); nothing, with error set, when it cannot.
    static std::unique_ptr<Metrics> start(const QString& address, const QString& device,
                                          const QString& version, QString& error);
    virtual ~Metrics() = default;

    virtual int port() const = 0;  // the port listened on (useful with port 0)
    virtual void setUp(bool open) = 0;
    // A status line that arrived at unixSeconds; fields whose digits do not decode keep their value.
    virtual void statusLine(const StatusLine& line, double unixSeconds) = 0;
    virtual void parameterLine(const ParameterLine& line) = 0;
    virtual void garbage() = 0;
    virtual void reopened() = 0;
    virtual void writeFailed(const QString& file) = 0;  // "log" or "csv"
    virtual void alarmCleared() = 0;                    // the clear-alarm command was sent

    // The share (recorder/share.h): clients connected now, bytes handed to them, commands from
    // them written to the device or refused (with the reason's short name), clients dropped.
    virtual void shareClients(int connected) = 0;
    virtual void shareSent(qint64 bytes) = 0;
    virtual void shareCommandTaken() = 0;
    virtual void shareCommandRefused(const char* reason) = 0;
    virtual void shareClientDropped(const char* reason) = 0;
};

}  // namespace orvanel::recorder
