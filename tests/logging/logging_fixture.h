#pragma once
// The program's windows, created as the program creates them, in a temporary working folder with
// a settings file; the file dialogs are answered by the test and the error box is recorded.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/device_session.h"
#include "app/program.h"
#include "logging/Graph.h"
#include "logging/Overwrite_Confirm.h"
#include "logging/serial_log.h"
#include "platform/text_file.h"
#include "recording_chart.h"
#include "support/files.h"
#include "support/pty_device.h"
#include "support/recorders.h"

namespace orvanel::test {

// A status line as the device sends it: 36 characters, CR, LF.
inline QByteArray statusLine(const char* dac, char change, int timestamp = 2) {
    const QByteArray stamp = QByteArray::number(timestamp, 16).toUpper().rightJustified(4, '0');
    return QByteArray("L .  ") + dac + ' ' + change + " F 6800 0001 0000 " + stamp + " 00\r\n";
}

class LoggingFixture {
public:
    LoggingFixture() : m_previousDir(QDir::currentPath()) {
        writeFile(m_dir.filePath(QStringLiteral("Tavelin.cfg")), designSettings(1));
        QDir::setCurrent(m_dir.path());
        // The plot window with a chart that records the calls on it.
        program = std::make_unique<Program>(testSerialBackend(), chart = new RecordingChart());
        program->showMainWindow();
    }
    ~LoggingFixture() {
        runHandler([this] { log().file().close(); });  // the log file lives as long as the process
        program.reset();
        QDir::setCurrent(m_previousDir);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Start, Plot: the toolbar's button, with the file dialog answered (nothing: cancelled).
    void start(const std::optional<QString>& answer) {
        dialogs.dialogs->fileAnswers.push_back(answer);
        Form1_Toolbar->Button4_Start->click();
    }
    // The plot reads the log on a worker: plot() returns once it is shown (or has failed).
    void plot(const std::optional<QString>& answer) {
        dialogs.dialogs->fileAnswers.push_back(answer);
        Form1_Toolbar->Button6_PlotDac->click();
        QTRY_VERIFY_WITH_TIMEOUT(!program->logging().plotReading(), 30000);
    }

    // A status line reaches the receive cycle, which logs it while logging is on.
    void receive(const QByteArray& line) {
        runHandler([&] {
            if (log().on()) log().append(line.left(36));
        });
    }
    // The device session's log, which Start and Stop work on.
    SessionLog& log() const { return program->session().log(); }

    static bool startEnabled() { return Form1_Toolbar->Button4_Start->isEnabled(); }
    static bool stopEnabled() { return Form1_Toolbar->Button5_Stop->isEnabled(); }
    // Logging on, as the buttons show it, and the log file open exactly then.
    bool loggingShown(bool on) const {
        return log().on() == on && startEnabled() == !on && stopEnabled() == on &&
               log().file().isOpen() == on;
    }

    ErrorRecorder errors;
    DialogScope dialogs;
    RecordingChart* chart = nullptr;  // the plot window's

private:
    QTemporaryDir m_dir;
    QString m_previousDir;

public:
    std::unique_ptr<Program> program;
};

}  // namespace orvanel::test
