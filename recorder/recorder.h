#pragma once
// The recorder: one serial port, read as lines arrive; each status line goes to the classic log,
// the CSV log and the metrics, each parameter report line to the CSV log and the metrics. A lost
// port is closed and opened again every few seconds, COM<n> resolved anew each time.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <memory>

#include "device/serial_link.h"
#include "platform/text_file.h"
#include "recorder/line_framer.h"
#include "recorder/options.h"

namespace orvanel::recorder {

class Metrics;
class Share;

class Recorder : public QObject {
    Q_OBJECT
public:
    Recorder(Options options, Metrics* metrics, QObject* parent = nullptr);
    ~Recorder() override;

    // Opens the log files; false with error set when one cannot be opened.
    bool openFiles(QString& error);
    // Opens the port, or keeps trying until it opens.
    void start();
    // Takes what the port still holds, then closes port and files.
    void stop();
    // Closes and opens both files again, after log rotation moved them away.
    void reopenFiles();
    // Sends the clear-alarm command once, when the port is open; said and counted.
    void clearAlarmLatch();
    // What the recorder is doing, in one line for the service manager.
    const QString& status() const { return m_status; }
    // Hands every byte read to the share, and takes the commands it passes on.
    void setShare(Share* share);
    // Commands that wait for the end of the device's line, at most.
    static constexpr int kWaitingCommands = 16;

private:
    void tryOpen();
    void portOpened();
    void cannotOpen(const SerialLink::OpenFailure& failure);
    void portLost(const QString& reason);
    void readPort();
    void take(const QByteArray& bytes);
    void writeLog(const QByteArray& statusText);
    void writeCsv(const QByteArray& row);
    void wrote(const char* file, bool& failing, const QString& error);  // error empty: written
    bool openLog(QString& error);
    bool openCsv(QString& error);
    void setStatus(const QString& status);
    QString described(const QString& path) const;
    void clientCommand(const QByteArray& command, const QString& client);
    void writeWaitingCommands();
    void refuseWaitingCommands();

    Options m_options;
    Metrics* m_metrics;
    SerialLink m_link;
    QTimer m_retry;  // until the port opens the first time; a lost one the link reopens
    LineFramer m_framer;
    TextFile m_log;
    TextFile m_csv;
    bool m_everOpened = false;
    bool m_reportedOpenFailure = false;
    bool m_logFailing = false;
    bool m_csvFailing = false;
    QElapsedTimer m_down;  // since the port was lost
    QString m_status;
    Share* m_share = nullptr;
    struct WaitingCommand {
        QByteArray bytes;
        QString client;
    };
    std::deque<WaitingCommand> m_waiting;
};

}  // namespace orvanel::recorder
