// The program on a port on the network, its windows made as the program makes them: the Config
// window's Network... window sets a COM number's address and token (and refuses what is no
// address), the number then opens through it at Submit, and the receive cycle, the control
// window's commands, the lost and back notes and the quiet reconnect work there as on a serial
// port. Servers inside the test on loopback: the same on Linux and Windows (under Wine too).
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/Unit2.h"
#include "app/desktop_alerts.h"
#include "app/program.h"
#include "device/TQCCom32.h"
#include "device/port_names.h"
#include "monitor/Terminal.h"
#include "support/files.h"
#include "support/net_peers.h"
#include "support/pty_device.h"
#include "support/recorders.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace orvanel;
using namespace orvanel::test;

namespace {
const QByteArray kLine = "L U  1698 . . 6801 0001 0001 0015 00\r\n";
}

class TestNetworkConfig : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void networkWindowSetsTheNumber();
    void receiveCycleOnANetworkPort();
    void firstConnectionRefusedIsALossNamed();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PortsFolder> m_ports;
    std::unique_ptr<Program> m_program;
    std::unique_ptr<ErrorRecorder> m_errors;
    std::unique_ptr<DialogScope> m_dialogs;
    QString m_previousDir;
};

void TestNetworkConfig::init() {
    m_previousDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("Tavelin.cfg")), designSettings(5)));
    QDir::setCurrent(m_dir->path());
    m_ports = std::make_unique<PortsFolder>();
    m_errors = std::make_unique<ErrorRecorder>();
    m_dialogs = std::make_unique<DialogScope>();
    m_program = std::make_unique<Program>(testSerialBackend());
    m_program->showMainWindow();
}

void TestNetworkConfig::cleanup() {
    m_program.reset();
    m_dialogs.reset();
    m_errors.reset();
    m_ports.reset();
    QDir::setCurrent(m_previousDir);
}

void TestNetworkConfig::networkWindowSetsTheNumber() {
    PeerServer server;
    Form1_Toolbar->Button1_Config->click();
    QVERIFY(COM_Port_Sel->isVisible());
    // The seed's controls are where they were; the Network... button stands beside Submit.
    QCOMPARE(COM_Port_Sel->BitBtn1->geometry(), QRect(181, 68, 57, 17));
    QVERIFY(COM_Port_Sel->Button_Network->geometry().left() >= 181 + 57);
    COM_Port_Sel->SpinEdit1_COMPort->setValue(6);
    COM_Port_Sel->Button_Network->click();
    TForm_NetworkPort* window = COM_Port_Sel->NetworkPort;
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("COM6 on the Network"));
    QCOMPARE(window->Edit_Address->text(), QString());

    // What is no address is said in the window, and nothing is kept.
    window->Edit_Address->setText(QStringLiteral("rack-7:4001"));
    window->Button_Save->click();
    QVERIFY(window->isVisible());
    QVERIFY2(window->Label_Error->text().contains(QLatin1String("is not a network address")),
             qPrintable(window->Label_Error->text()));
    QVERIFY(!readNetworkMapping(6));

    window->Edit_Address->setText(server.address());
    window->Edit_Token->setText(QStringLiteral("token-of-the-share-0123"));
    window->Button_Save->click();
    QVERIFY2(!window->isVisible(), qPrintable(m_errors->messages.join(QLatin1Char('\n'))));
    QCOMPARE(readNetworkMapping(6)->address, server.address());
    QVERIFY(hasToken(6));
#ifdef Q_OS_UNIX
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(tokenPath(6)).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
#endif
    QCOMPARE(COM_Port_Sel->controls.DeviceLabel->text(),
             QStringLiteral("COM6 is %1 (network, token kept)").arg(server.address()));
    // Opened again: the token is not shown, only said to be kept.
    COM_Port_Sel->Button_Network->click();
    QCOMPARE(window->Edit_Address->text(), server.address());
    QCOMPARE(window->Edit_Token->text(), QString());
    QCOMPARE(window->Edit_Token->echoMode(), QLineEdit::Password);
    QVERIFY(window->Edit_Token->placeholderText().startsWith(QLatin1String("kept")));
    window->Button_Cancel->click();

    // Submit opens the number through the network; the token goes first.
    COM_Port_Sel->BitBtn1->click();
    QVERIFY(!COM_Port_Sel->isVisible());
    QCOMPARE(Form1_Toolbar->QCCom321->Port(), 6);
    QVERIFY(Form1_Toolbar->QCCom321->Opened());
    QVERIFY(server.waitForReceived(31));
    QCOMPARE(server.received(), QByteArray("*token token-of-the-share-0123\r\n"));
    QVERIFY(m_errors->messages.isEmpty());

    // "Serial Port" makes it a serial port again.
    Form1_Toolbar->QCCom321->Close();
    Form1_Toolbar->Button1_Config->click();
    COM_Port_Sel->Button_Network->click();
    window->Button_Serial->click();
    QVERIFY(!readNetworkMapping(6) && !hasToken(6));
    QVERIFY(!COM_Port_Sel->controls.DeviceLabel->text().contains(QLatin1String("network")));
    COM_Port_Sel->close();
}

// The whole receive cycle on a network port: lines into the monitor, the control window's read-
// back request out, a server killed and back told by the port note, with the reason in its hint.
void TestNetworkConfig::receiveCycleOnANetworkPort() {
    PeerServer server;
    writeNetworkMapping(5, {server.address(), {}});
    TQCCom32* com = Form1_Toolbar->QCCom321;
    com->setReopenInterval(100);
    Form1_Toolbar->Button3_Control->click();  // the monitor first, then the control window
    Form_Terminal->Timer1->stop();            // ticked by hand below
    StallWatch watch;  // from here: the control window's own half-second wait as it opens is the seed's
    QVERIFY(com->Opened());
    QVERIFY(server.waitForClient());
    QVERIFY(spinUntil([&] { return !com->backend().connecting() && com->OpenedPort().network; }, 5000));
    QVERIFY(server.waitForReceived(3, 5000));  // the control window asks for the parameters
    QVERIFY(server.received().startsWith("P\r\n"));
    server.send(kLine);
    QVERIFY(spinUntil([&] { return com->InCount() == kLine.size(); }, 5000));
    runHandler([] { Form_Terminal->Timer1_Process(); });
    QCOMPARE(Form_Terminal->Memo1->lines().last(), QString::fromLatin1(kLine.left(36)));
    QCOMPARE(Form_Terminal->Label1->text(), QStringLiteral("Locked"));

    QSignalSpy lost(com, &TQCCom32::portLost);
    QSignalSpy back(com, &TQCCom32::portBack);
    server.send(kLine.left(12));
    server.abortClient();
    QVERIFY(lost.wait(5000));
    QVERIFY(Form_Terminal->Label12_Port->text().startsWith(QLatin1String("COM5 lost")));
    QVERIFY2(
        Form_Terminal->Label12_Port->toolTip().contains(QStringLiteral("127.0.0.1:%1").arg(server.port())),
        qPrintable(Form_Terminal->Label12_Port->toolTip()));
    QVERIFY(back.wait(5000));  // the server still listens: connected again quietly
    QVERIFY(Form_Terminal->Label12_Port->text().startsWith(QLatin1String("COM5 back")));
    QVERIFY(server.waitForClient());
    server.send(kLine);
    QVERIFY(spinUntil([&] { return com->InCount() == kLine.size(); }, 5000));
    runHandler([] { Form_Terminal->Timer1_Process(); });
    QCOMPARE(Form_Terminal->Memo1->lines().last(), QString::fromLatin1(kLine.left(36)));
    QVERIFY(m_errors->messages.isEmpty());
    QVERIFY2(watch.longestMs() < 250, qPrintable(QString::number(watch.longestMs())));
}

// A server that is not there when the monitor opens: the port is lost at once, named with its
// address in the tray and the event log, the reason in the note's hint, and nothing held up.
void TestNetworkConfig::firstConnectionRefusedIsALossNamed() {
    quint16 closed = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closed = probe.serverPort();
    }
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(closed);
    writeNetworkMapping(5, {address, {}});
    TQCCom32* com = Form1_Toolbar->QCCom321;
    QSignalSpy lost(com, &TQCCom32::portLost);
    StallWatch watch;
    Form1_Toolbar->Button2_Monitor->click();
    QVERIFY(lost.wait(5000));
    QVERIFY(m_errors->messages.isEmpty());  // no box: a lost port, tried again quietly
    QVERIFY(Form_Terminal->Label12_Port->text().startsWith(QLatin1String("COM5 lost")));
    QVERIFY2(Form_Terminal->Label12_Port->toolTip().contains(QLatin1String("refused the connection")),
             qPrintable(Form_Terminal->Label12_Port->toolTip()));
    const QString tip = m_program->desktopAlerts().rules().trayLook().toolTip;
    QVERIFY2(tip.contains(QStringLiteral("Port COM5 (%1) lost").arg(address)), qPrintable(tip));
    QVERIFY(watch.longestMs() < 250);
}

QTEST_MAIN(TestNetworkConfig)
#include "test_network_config.moc"
