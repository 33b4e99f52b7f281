// The monitor and control windows against the device emulator on a pseudo-terminal, at a fast
// time scale: what the emulator plays shows in the windows, and the commands reach it.
#include <QFile>
#include <QtTest>

#include "monitor/program_fixture.h"
#include "platform/colors.h"
#include "support/emulator.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
constexpr int kWindowMs = 100;  // real milliseconds per 16-second window
constexpr int kTickMs = 20;     // the receive cycle keeps pace with the faster lines
constexpr int kLong = 30000;    // upper bound for anything the emulator plays
}  // namespace

class TestMonitorSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsWhatTheDevicePlays();
    void disablingTheFllThenTuningTheDac();
    void parametersAfterAReadBack();

private:
    // Starts the emulator as COM5 and opens the monitor and control windows against it.
    void start(const QStringList& extraArgs);
    QByteArray recorded() const;
    // Asks for the parameters until arrived() holds. At this time scale the answer may share a
    // read with a status line, which drops it, as it would drop any second line in one read.
    bool readBackUntil(const std::function<bool()>& arrived);

    std::unique_ptr<ProgramFixture> f;
    std::unique_ptr<Emulator> m_sim;
    QString m_record;
};

void TestMonitorSim::initTestCase() {
    if (qEnvironmentVariable("ORVANEL_SIM").isEmpty()) QSKIP("the emulator is not built");
}

void TestMonitorSim::init() {
    f = std::make_unique<ProgramFixture>();
}

void TestMonitorSim::cleanup() {
    f.reset();
    m_sim.reset();  // stopped
}

void TestMonitorSim::start(const QStringList& extraArgs) {
    m_record = f->ports.path() + QStringLiteral("/../received.bin");
    m_sim = std::make_unique<Emulator>();
    QVERIFY(m_sim->start(QStringList{QStringLiteral("--link"),
                                     f->ports.path() + QStringLiteral("/COM%1").arg(ProgramFixture::kPort),
                                     QStringLiteral("--window-ms"), QString::number(kWindowMs),
                                     QStringLiteral("--seed"), QStringLiteral("1"),
                                     QStringLiteral("--record"), m_record} +
                         extraArgs));
    // The emulator prints its device once the link is in place.
    QVERIFY2(m_sim->nextLine().startsWith(QStringLiteral("/dev/")), m_sim->err().constData());

    f->monitor().Timer1->setInterval(kTickMs);
    Form1_Toolbar->Button3_Control->click();
    QVERIFY(f->port().Opened());
    QVERIFY(f->monitor().Timer1->isActive());
    QVERIFY(f->control().isVisible());
}

QByteArray TestMonitorSim::recorded() const {
    QFile file(m_record);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TestMonitorSim::readBackUntil(const std::function<bool()>& arrived) {
    for (int attempt = 0; attempt < 30 && !arrived(); ++attempt) {
        f->control().Button1->click();
        for (int i = 0; i < 50 && !arrived(); ++i) QTest::qWait(10);
    }
    return arrived();
}

void TestMonitorSim::showsWhatTheDevicePlays() {
    // The emulator loses its reference after it has locked and gets it back after the
    // holdover has expired.
    start({QStringLiteral("--lose-reference-at"), QStringLiteral("700"),
           QStringLiteral("--restore-reference-at"), QStringLiteral("1300")});
    auto& m = f->monitor();
    auto& c = f->control();
    QTRY_COMPARE_WITH_TIMEOUT(m.Label1->text(), QStringLiteral("Locked"), kLong);
    QCOMPARE(m.Label1->color(), colors::clLime);
    QCOMPARE(m.Label2->text(), QStringLiteral("Unlocked"));  // latched since power-up
    QCOMPARE(c.RadioGroup1->ItemIndex(), 0);
    QVERIFY(c.RadioGroup1->isEnabled());
    QVERIFY(!c.Edit1_DAC->isEnabled());
    QVERIFY(readBackUntil([&] { return c.RadioGroup2->ItemIndex() >= 0; }));
    QCOMPARE(c.Edit1_S->text(), QStringLiteral("4"));
    QCOMPARE(c.Edit5_F->text(), QStringLiteral("64"));
    QCOMPARE(c.RadioGroup2->ItemIndex(), 1);
    QCOMPARE(c.RadioGroup3->ItemIndex(), 0);
    QCOMPARE(c.RadioGroup4->ItemIndex(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(m.Label1->text(), QStringLiteral("Holdover"), kLong);
    QCOMPARE(m.Label1->color(), colors::clYellow);
    QTRY_COMPARE_WITH_TIMEOUT(m.Label2->text(), QStringLiteral("Holdover"), kLong);
    QCOMPARE(m.Label2->color(), colors::clRed);
    QVERIFY(m.Label10->text().toInt() >= 16);  // the holdover counter reached W

    // Reference back: the loop locks again, and the alarm stays latched until it is cleared.
    QTRY_COMPARE_WITH_TIMEOUT(m.Label1->text(), QStringLiteral("Locked"), kLong);
    QCOMPARE(m.Label2->text(), QStringLiteral("Holdover"));
    c.Button2->click();
    QTRY_COMPARE_WITH_TIMEOUT(m.Label2->text(), QStringLiteral("None"), kLong);
    QCOMPARE(m.Label2->color(), colors::clLime);
    QVERIFY(recorded().contains("A\r\n"));
    QVERIFY(recorded().startsWith("P\r\n"));
    QCOMPARE(m.Memo1->lines().size(), 100);
    QVERIFY(m.Memo1->lines().last().startsWith(QLatin1Char('L')));
    QVERIFY(f->errors.messages.isEmpty());
}

void TestMonitorSim::disablingTheFllThenTuningTheDac() {
    start({});
    auto& m = f->monitor();
    auto& c = f->control();
    QTRY_VERIFY_WITH_TIMEOUT(c.RadioGroup1->isEnabled() && c.RadioGroup1->ItemIndex() == 0, kLong);
    c.RadioGroup1->item(1)->click();
    QVERIFY(!c.RadioGroup1->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m.Label1->text(), QStringLiteral("Disabled"), kLong);
    QVERIFY(c.RadioGroup1->isEnabled());
    QCOMPARE(c.RadioGroup1->ItemIndex(), 1);
    QVERIFY(c.Edit1_DAC->isEnabled());

    c.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c));
    c.Edit1_DAC->setFocus();
    QTRY_VERIFY(c.Edit1_DAC->hasFocus());
    c.Edit1_DAC->clear();
    QTest::keyClicks(c.Edit1_DAC, QStringLiteral("300"));
    QTest::keyClick(c.Edit1_DAC, Qt::Key_Return);
    QVERIFY(c.GroupBox1->hasFocus());
    // The device's DAC moves to 300 on the coarse scale, 4800 in its own steps.
    QTRY_COMPARE_WITH_TIMEOUT(m.Label3->text(), QStringLiteral("4800"), kLong);
    const QByteArray received = recorded();
    QVERIFY(received.contains("D\r\n"));
    QVERIFY(received.contains("T012C\n"));
    QVERIFY(f->errors.messages.isEmpty());
}

void TestMonitorSim::parametersAfterAReadBack() {
    start({});
    auto& c = f->control();
    QVERIFY(readBackUntil([&] { return c.Edit1_S->text() == QStringLiteral("4"); }));
    c.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c));
    c.Edit1_S->setFocus();
    QTRY_VERIFY(c.Edit1_S->hasFocus());
    c.Edit1_S->clear();
    QTest::keyClicks(c.Edit1_S, QStringLiteral("9"));
    QTest::keyClick(c.Edit1_S, Qt::Key_Return);
    c.Edit1_S->clear();
    QVERIFY(readBackUntil([&] { return c.Edit1_S->text() == QStringLiteral("9"); }));

    // A value out of range asks for the parameters, which put the device's value back.
    c.Edit5_F->setFocus();
    QTRY_VERIFY(c.Edit5_F->hasFocus());
    for (int attempt = 0; attempt < 30; ++attempt) {
        c.Edit5_F->setText(QStringLiteral("256"));
        QTest::keyClick(c.Edit5_F, Qt::Key_Return);
        for (int i = 0; i < 50 && c.Edit5_F->text() != QStringLiteral("64"); ++i) QTest::qWait(10);
        if (c.Edit5_F->text() == QStringLiteral("64")) break;
    }
    QCOMPARE(c.Edit5_F->text(), QStringLiteral("64"));
    QVERIFY(recorded().contains("S0009\n"));
    QTRY_VERIFY_WITH_TIMEOUT(recorded().contains("P\n"), kLong);
    QVERIFY(f->errors.messages.isEmpty());
}

QTEST_MAIN(TestMonitorSim)
#include "test_monitor_sim.moc"
