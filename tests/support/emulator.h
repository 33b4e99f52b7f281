#pragma once
// The device emulator (orvanel-sim of the Linux build, named by ORVANEL_SIM) as a process of the
// test's: on Linux a child of the test; under Wine a process that the line host runs for it on the
// Linux side (line_host.h), where the emulator's pseudo-terminal and links are made.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#ifdef Q_OS_WIN
class QTcpSocket;
#else
#include <QProcess>
#endif

namespace orvanel::test {

class Emulator {
public:
    enum class Signal { Term, Int, Hup, Usr1 };

    Emulator();
    ~Emulator();  // stops it (SIGTERM, then killed)
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Starts it with args; false when it could not be started.
    bool start(const QStringList& args);
    bool running();
    // All it has printed so far.
    QByteArray out();
    QByteArray err();
    // The next line it prints on standard output, without the line feed; empty after timeoutMs.
    QString nextLine(int timeoutMs = 5000);
    void signal(Signal which);
    // The exit code after a normal end, -2 after a crash, -1 when it did not end within timeoutMs.
    int waitExit(int timeoutMs = 10000);
    int stop(Signal which = Signal::Term) {
        signal(which);
        return waitExit();
    }
    // Processor seconds it has used so far; -1 where that is not known (under Wine).
    double cpuSeconds() const;

private:
    // Takes in what has come; waits up to waitMs for more.
    void pump(int waitMs);
    QByteArray m_out, m_err;
    qsizetype m_lineAt = 0;  // where the next line starts in m_out
#ifdef Q_OS_WIN
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_in;
    bool m_started = false, m_ended = false;
    int m_exitCode = -1;
#else
    QProcess m_process;
#endif
};

}  // namespace orvanel::test
