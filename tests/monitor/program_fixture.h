#pragma once
// The program's windows, created as the program creates them, in a temporary working folder with
// a settings file that names COM5, and COM5 linked to a pseudo-terminal that plays the device.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <QRadioButton>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/device_session.h"
#include "app/program.h"
#include "control/Control.h"
#include "device/TQCCom32.h"
#include "monitor/Terminal.h"
#include "support/files.h"
#include "support/pty_device.h"
#include "support/recorders.h"

namespace orvanel::test {

// A status line from its fields, 38 characters with CR LF at the end.
struct Status {
    char fll = 'L';
    char alarm = '.';
    QByteArray dac = "1F40";
    char change = '.';
    char type = '.';
    QByteArray frequency = "6800";
    QByteArray counter = "0001";
    QByteArray difference = "0000";
    QByteArray timestamp = "0002";
    QByteArray holdover = "00";

    QByteArray bytes() const {
        QByteArray b;
        b += fll;
        b += ' ';
        b += alarm;
        b += "  " + dac + ' ';
        b += change;
        b += ' ';
        b += type;
        b += ' ' + frequency + ' ' + counter + ' ' + difference + ' ' + timestamp + ' ' + holdover + "\r\n";
        return b;
    }
};

// A parameter report line, 39 characters with CR LF at the end.
struct Parameters {
    QByteArray S = "0010", F = "0A", L = "14", H = "1E", W = "05", N = "03";
    QByteArray O = "01", X = "02", M = "01";

    QByteArray bytes() const {
        return "S" + S + "  " + F + "  " + L + "  " + H + "  " + W + "  " + N + "  " + O + "  " + X + "  " +
               M + "\r\n";
    }
};

class ProgramFixture {
public:
    static constexpr int kPort = 5;

    ProgramFixture() : m_previousDir(QDir::currentPath()) {
        QFile cfg(m_dir.filePath(QStringLiteral("Tavelin.cfg")));
        if (cfg.open(QIODevice::WriteOnly)) cfg.write(designSettings(kPort));
        cfg.close();
        QDir::setCurrent(m_dir.path());
        ports.link(kPort, device.slavePath());
        program = std::make_unique<Program>(testSerialBackend());
        program->showMainWindow();
    }
    ~ProgramFixture() {
        program.reset();
        QDir::setCurrent(m_previousDir);
    }

    TQCCom32& port() const { return *Form1_Toolbar->QCCom321; }
    TForm_Terminal& monitor() const { return *Form_Terminal; }
    TForm4_Control& control() const { return *Form4_Control; }
    // The device session the windows observe: its receive cycle, statistics, trends and events.
    DeviceSession& session() const { return program->session(); }
    SessionLog& log() const { return program->session().log(); }

    // Shows the monitor window as the toolbar's Monitor button does; the test then drives the
    // receive cycle by hand, so the window's own timer is stopped.
    bool showMonitor() const {
        Form1_Toolbar->Button2_Monitor->click();
        Form_Terminal->Timer1->stop();
        return port().Opened();
    }

    // The device sends bytes; returns once the port holds them beside what was waiting before.
    bool arrive(const QByteArray& bytes) {
        const int expected = port().InCount() + static_cast<int>(bytes.size());
        device.send(bytes);
        for (int i = 0; i < 500 && port().InCount() < expected; ++i) QTest::qWait(10);
        return port().InCount() >= expected;
    }

    // One tick of the receive cycle, run as the timer runs it.
    void tick() const {
        runHandler([] { Form_Terminal->Timer1_Process(); });
    }

    // A line arrives and the next tick takes it in.
    bool take(const QByteArray& bytes) {
        if (!arrive(bytes)) return false;
        tick();
        return true;
    }

    // What the program has sent to the device by now (waits briefly for a first byte).
    QByteArray sent(int waitMs = 300) { return device.received(waitMs); }

    ErrorRecorder errors;
    DialogScope dialogs;  // an open failure is answered with Abort

private:
    QTemporaryDir m_dir;
    QString m_previousDir;

public:
    PortsFolder ports;
    PtyDevice device;
    std::unique_ptr<Program> program;
};

}  // namespace orvanel::test
