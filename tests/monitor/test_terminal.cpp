// The monitor window and its receive cycle, with the device's bytes arriving on a pseudo-terminal.
#include <QFontDatabase>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QtTest>

#include <csignal>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

#include "app/device_session.h"
#include "logging/serial_log.h"
#include "monitor/program_fixture.h"
#include "platform/colors.h"
#include "platform/system_path.h"
#include "platform/text_file.h"
#include "support/files.h"

using namespace orvanel;
using namespace orvanel::test;
using orvanel::test::readFile;

class TestTerminal : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsWaiting();
    void countdown_data();
    void countdown();
    void countdownEndsInWait();
    void textViewKeepsTheLast100Lines();
    void letterFields_data();
    void letterFields();
    void numberFields_data();
    void numberFields();
    void fllStateDrivesTheControlWindow_data();
    void fllStateDrivesTheControlWindow();
    void unknownFllStateKeepsTheHandler();
    void dacEditKeepsTheUsersText();
    void parameterLineFillsTheControlWindow();
    void framing();
    void linesOfOneRead_data();
    void linesOfOneRead();
    void badHexFieldInStatusLine();
    void badHexFieldInParameterLine();
    void timerKeepsRunningAfterAFailure();
    void errorBoxStopsNoLine();
    void holdoverCountsNoSample();
    void logsEachStatusLine();
    void logResumesWhenThePortIsBack_data();
    void logResumesWhenThePortIsBack();
    void logWriteFailureEndsTheTickAfterTheView();
    void closeAndReopen();
    void leaderLinesMeetTheFieldColumns();
    void viewColumnsAndFieldLabelFont();

private:
    std::unique_ptr<ProgramFixture> f;
};

void TestTerminal::init() {
    f = std::make_unique<ProgramFixture>();
    QVERIFY(f->showMonitor());
}

void TestTerminal::cleanup() {
    if (f->log().on()) runHandler([this] { f->program->logging().Button5_StopClick(); });
    f.reset();
}

void TestTerminal::startsWaiting() {
    auto& m = f->monitor();
    QCOMPARE(m.Gauge1->MaxValue(), 32);
    QCOMPARE(m.Gauge1->Progress(), 32);
    f->tick();
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("Wait"));
    QCOMPARE(m.Gauge1->Progress(), 32);
    for (TLabel* label : {m.Label1, m.Label2, m.Label3, m.Label4, m.Label5, m.Label6, m.Label7, m.Label8,
                          m.Label9, m.Label10}) {
        QCOMPARE(label->text(), QStringLiteral("Wait"));
        QCOMPARE(label->color(), colors::clWhite);
    }
    QCOMPARE(m.Memo1->lines(), QStringList(100, QString()));
    QVERIFY(!f->control().RadioGroup1->isEnabled());
}

void TestTerminal::countdown_data() {
    QTest::addColumn<char>("change");
    QTest::addColumn<int>("cycle");
    QTest::newRow("no adjustment") << '.' << 16;
    QTest::newRow("increased") << '+' << 32;
    QTest::newRow("decreased") << '-' << 32;
    QTest::newRow("same") << '=' << 32;
    QTest::newRow("unknown change") << '?' << 32;
}

void TestTerminal::countdown() {
    QFETCH(char, change);
    QFETCH(int, cycle);
    auto& m = f->monitor();
    Status s;
    s.change = change;
    QVERIFY(f->take(s.bytes()));
    // The tick that takes the line in had nothing to count down.
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("Wait"));
    QCOMPARE(m.Gauge1->MaxValue(), cycle);
    QCOMPARE(f->monitor().updateCountdown(), cycle);
    f->tick();
    QCOMPARE(m.Label11_Timer->text(), QString::number(cycle - 1));
    QCOMPARE(m.Gauge1->Progress(), cycle - 1);
    QCOMPARE(m.Gauge1->MaxValue(), cycle);
}

void TestTerminal::countdownEndsInWait() {
    auto& m = f->monitor();
    QVERIFY(f->take(Status{}.bytes()));
    for (int i = 15; i >= 1; --i) f->tick();
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("1"));
    f->tick();
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("0"));
    QCOMPARE(m.Gauge1->Progress(), 0);
    f->tick();
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("Wait"));
    QCOMPARE(m.Gauge1->Progress(), 0);
    // A line that arrives late starts the countdown afresh.
    Status s;
    s.change = '+';
    QVERIFY(f->take(s.bytes()));
    f->tick();
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("31"));
}

void TestTerminal::textViewKeepsTheLast100Lines() {
    auto& m = f->monitor();
    QList<QByteArray> sent;
    for (int i = 1; i <= 101; ++i) {
        Status s;
        s.timestamp = QByteArray::number(i, 16).toUpper().rightJustified(4, '0');
        sent << s.bytes();
        QVERIFY(f->take(sent.last()));
        QCOMPARE(m.Memo1->lines().size(), 100);
    }
    const QStringList lines = m.Memo1->lines();
    QCOMPARE(lines.first(), QString::fromLatin1(sent[1].left(36)));
    QCOMPARE(lines.last(), QString::fromLatin1(sent[100].left(36)));
    QVERIFY(!lines.contains(QString::fromLatin1(sent[0].left(36))));
    QCOMPARE(m.Memo1->document()->blockCount(), 100);

    // Control characters inside the 36 shown characters do not break the view's rows.
    QByteArray garbled = Status{}.bytes();
    garbled[1] = '\r';
    garbled[3] = '\n';
    QVERIFY(f->take(garbled));
    QCOMPARE(m.Memo1->lines().size(), 100);
    QCOMPARE(m.Memo1->document()->blockCount(), 100);
    QVERIFY(m.Memo1->lines().last().startsWith(QStringLiteral("L?.?")));
    QCOMPARE(m.Memo1->document()->lastBlock().text(), m.Memo1->lines().last());
    QVERIFY(f->errors.messages.isEmpty());
}

void TestTerminal::letterFields_data() {
    QTest::addColumn<int>("field");  // 1 FLL state, 2 alarm latch, 4 frequency change, 5 change type
    QTest::addColumn<char>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    using namespace colors;
    QTest::newRow("fll L") << 1 << 'L' << "Locked" << clLime;
    QTest::newRow("fll U") << 1 << 'U' << "Unlocked" << clRed;
    QTest::newRow("fll D") << 1 << 'D' << "Disabled" << clFuchsia;
    QTest::newRow("fll H") << 1 << 'H' << "Holdover" << clYellow;
    QTest::newRow("fll unknown") << 1 << 'x' << "Unlocked" << clRed;
    QTest::newRow("alarm B") << 2 << 'B' << "BotRail" << clRed;
    QTest::newRow("alarm U") << 2 << 'U' << "Unlocked" << clRed;
    QTest::newRow("alarm T") << 2 << 'T' << "TopRail" << clRed;
    QTest::newRow("alarm H") << 2 << 'H' << "Holdover" << clRed;
    QTest::newRow("alarm none") << 2 << '.' << "None" << clLime;
    QTest::newRow("alarm unknown") << 2 << 'L' << "TopRail" << clRed;
    QTest::newRow("change +") << 4 << '+' << "Incr" << clAqua;
    QTest::newRow("change -") << 4 << '-' << "Decr" << clAqua;
    QTest::newRow("change =") << 4 << '=' << "Same" << clAqua;
    QTest::newRow("change none") << 4 << '.' << "None" << clWhite;
    QTest::newRow("change unknown") << 4 << 'C' << "Decr" << clAqua;
    QTest::newRow("type C") << 5 << 'C' << "Coarse" << clAqua;
    QTest::newRow("type F") << 5 << 'F' << "Fine" << clAqua;
    QTest::newRow("type none") << 5 << '.' << "None" << clWhite;
    QTest::newRow("type unknown") << 5 << '+' << "Fine" << clAqua;
}

void TestTerminal::letterFields() {
    QFETCH(int, field);
    QFETCH(char, code);
    QFETCH(QString, text);
    QFETCH(QColor, color);
    auto& m = f->monitor();
    // A first line that sets every letter label to something else than the row expects, so that
    // an unknown code shows that it changed nothing.
    Status before;
    before.fll = 'U';
    before.alarm = 'T';
    before.change = '-';
    before.type = 'F';
    QVERIFY(f->take(before.bytes()));
    Status s = before;
    char* codes[] = {nullptr, &s.fll, &s.alarm, nullptr, &s.change, &s.type};
    *codes[field] = code;
    QVERIFY(f->take(s.bytes()));
    TLabel* labels[] = {nullptr, m.Label1, m.Label2, nullptr, m.Label4, m.Label5};
    QCOMPARE(labels[field]->text(), text);
    QCOMPARE(labels[field]->color(), color);
    QVERIFY(f->errors.messages.isEmpty());
}

void TestTerminal::numberFields_data() {
    QTest::addColumn<QByteArray>("dac");
    QTest::addColumn<QByteArray>("frequency");
    QTest::addColumn<QByteArray>("counter");
    QTest::addColumn<QByteArray>("difference");
    QTest::addColumn<QByteArray>("timestamp");
    QTest::addColumn<QByteArray>("holdover");
    QTest::addColumn<QStringList>("texts");  // Label3, Label6 to Label10, Edit1_DAC
    QTest::newRow("nominal") << QByteArray("1F40") << QByteArray("6800") << QByteArray("0001")
                             << QByteArray("0000") << QByteArray("0002") << QByteArray("00")
                             << QStringList{"8000", "26624", "1", "0", "2", "0", "500"};
    QTest::newRow("top of range") << QByteArray("3FFF") << QByteArray("FFFF") << QByteArray("FFFF")
                                  << QByteArray("7FFF") << QByteArray("FFFF") << QByteArray("FF")
                                  << QStringList{"16383", "65535", "65535", "32767", "65535", "255", "1023"};
    QTest::newRow("negative difference")
        << QByteArray("000F") << QByteArray("0000") << QByteArray("0000") << QByteArray("8000")
        << QByteArray("0000") << QByteArray("01") << QStringList{"15", "0", "0", "-32768", "0", "1", "0"};
    QTest::newRow("minus one, lower case") << QByteArray("00ff") << QByteArray("b400") << QByteArray("000a")
                                           << QByteArray("ffff") << QByteArray("0abc") << QByteArray("1f")
                                           << QStringList{"255", "46080", "10", "-1", "2748", "31", "15"};
}

void TestTerminal::numberFields() {
    QFETCH(QByteArray, dac);
    QFETCH(QByteArray, frequency);
    QFETCH(QByteArray, counter);
    QFETCH(QByteArray, difference);
    QFETCH(QByteArray, timestamp);
    QFETCH(QByteArray, holdover);
    QFETCH(QStringList, texts);
    Status s;
    s.dac = dac;
    s.frequency = frequency;
    s.counter = counter;
    s.difference = difference;
    s.timestamp = timestamp;
    s.holdover = holdover;
    QVERIFY(f->take(s.bytes()));
    auto& m = f->monitor();
    const QStringList shown{m.Label3->text(),
                            m.Label6->text(),
                            m.Label7->text(),
                            m.Label8->text(),
                            m.Label9->text(),
                            m.Label10->text(),
                            f->control().Edit1_DAC->text()};
    QCOMPARE(shown, texts);
    for (TLabel* label : {m.Label3, m.Label6, m.Label7, m.Label8, m.Label9, m.Label10})
        QCOMPARE(label->color(), colors::clWhite);
}

void TestTerminal::fllStateDrivesTheControlWindow_data() {
    QTest::addColumn<char>("state");
    QTest::addColumn<int>("selection");
    QTest::addColumn<bool>("dacEnabled");
    QTest::newRow("locked") << 'L' << 0 << false;
    QTest::newRow("unlocked") << 'U' << 0 << false;
    QTest::newRow("disabled") << 'D' << 1 << true;
    QTest::newRow("holdover") << 'H' << 0 << false;
}

void TestTerminal::fllStateDrivesTheControlWindow() {
    QFETCH(char, state);
    QFETCH(int, selection);
    QFETCH(bool, dacEnabled);
    auto& c = f->control();
    Form1_Toolbar->Button3_Control->click();
    QCOMPARE(f->sent(1000), QByteArray("P\r\n"));
    // Start from the other choice, so that the line changes the selection.
    Status other;
    other.fll = selection == 0 ? 'D' : 'L';
    QVERIFY(f->take(other.bytes()));
    Status s;
    s.fll = state;
    QVERIFY(f->take(s.bytes()));
    QCOMPARE(c.RadioGroup1->ItemIndex(), selection);
    QVERIFY(c.RadioGroup1->isEnabled());
    QCOMPARE(c.Edit1_DAC->isEnabled(), dacEnabled);
    QCOMPARE(f->sent(), QByteArray());  // a selection from a line is not sent back

    // The user's choice of the other item is sent, and greys out the group and the DAC edit.
    c.RadioGroup1->item(1 - selection)->click();
    QCOMPARE(f->sent(), selection == 0 ? QByteArray("D\r\n") : QByteArray("E\r\n"));
    QVERIFY(!c.RadioGroup1->isEnabled());
    QVERIFY(!c.Edit1_DAC->isEnabled());
}

void TestTerminal::unknownFllStateKeepsTheHandler() {
    auto& c = f->control();
    Status s;
    s.fll = 'D';
    QVERIFY(f->take(s.bytes()));
    s.fll = 'Q';
    QVERIFY(f->take(s.bytes()));
    QCOMPARE(f->monitor().Label1->text(), QStringLiteral("Disabled"));
    QCOMPARE(c.RadioGroup1->ItemIndex(), 1);
    QVERIFY(c.Edit1_DAC->isEnabled());
    QVERIFY(c.RadioGroup1->OnClick);
    c.RadioGroup1->item(0)->click();
    QCOMPARE(f->sent(), QByteArray("E\r\n"));
}

void TestTerminal::dacEditKeepsTheUsersText() {
    auto& c = f->control();
    Form1_Toolbar->Button3_Control->click();
    QCOMPARE(f->sent(1000), QByteArray("P\r\n"));
    Status s;
    s.fll = 'D';
    s.dac = "3FFF";
    QVERIFY(f->take(s.bytes()));
    QCOMPARE(c.Edit1_DAC->text(), QStringLiteral("1023"));
    c.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c));
    c.Edit1_DAC->setFocus();
    QTRY_VERIFY(c.Edit1_DAC->hasFocus());
    c.Edit1_DAC->clear();
    QTest::keyClicks(c.Edit1_DAC, "51");
    s.dac = "000F";
    QVERIFY(f->take(s.bytes()));
    QCOMPARE(c.Edit1_DAC->text(), QStringLiteral("51"));
    QCOMPARE(f->monitor().Label3->text(), QStringLiteral("15"));
    // Once the focus has gone the next line writes the device's value again.
    c.Button1->setFocus();
    QTRY_VERIFY(!c.Edit1_DAC->hasFocus());
    QVERIFY(f->take(s.bytes()));
    QCOMPARE(c.Edit1_DAC->text(), QStringLiteral("0"));
    QCOMPARE(f->sent(), QByteArray());
}

void TestTerminal::parameterLineFillsTheControlWindow() {
    auto& c = f->control();
    auto& m = f->monitor();
    const QStringList memoBefore = m.Memo1->lines();
    Parameters p;
    p.S = "FFFF";
    p.F = "0a";
    p.L = "FF";
    p.H = "00";
    p.W = "80";
    p.N = "01";
    p.O = "01";
    p.X = "02";
    p.M = "02";
    // The focused edit is filled too.
    c.show();
    QCOMPARE(f->sent(1000), QByteArray("P\r\n"));
    c.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c));
    c.Edit6_L->setFocus();
    QTRY_VERIFY(c.Edit6_L->hasFocus());
    QVERIFY(f->take(p.bytes()));
    const QStringList texts{c.Edit1_S->text(), c.Edit5_F->text(), c.Edit6_L->text(),
                            c.Edit3_H->text(), c.Edit2_W->text(), c.Edit7_N->text()};
    QCOMPARE(texts, (QStringList{"65535", "10", "255", "0", "128", "1"}));
    QCOMPARE(c.RadioGroup4->ItemIndex(), 0);
    QCOMPARE(c.RadioGroup3->ItemIndex(), 1);
    QCOMPARE(c.RadioGroup2->ItemIndex(), 1);

    // Flags: only "01" gives the first choice.
    p.O = "00";
    p.X = "01";
    p.M = "01";
    QVERIFY(f->take(p.bytes()));
    QCOMPARE(c.RadioGroup4->ItemIndex(), 1);
    QCOMPARE(c.RadioGroup3->ItemIndex(), 0);
    QCOMPARE(c.RadioGroup2->ItemIndex(), 0);
    QCOMPARE(f->sent(), QByteArray());

    // The handlers are back: the user's click sends.
    QVERIFY(c.RadioGroup2->OnClick && c.RadioGroup3->OnClick && c.RadioGroup4->OnClick);
    c.RadioGroup2->item(1)->click();
    QCOMPARE(f->sent(), QByteArray("M02\r\n"));

    // A parameter report line leaves the countdown and the text view alone.
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("Wait"));
    QCOMPARE(m.updateCountdown(), 0);
    QCOMPARE(m.Memo1->lines(), memoBefore);
}

void TestTerminal::framing() {
    auto& m = f->monitor();
    const QByteArray line = Status{}.bytes();
    // 37 bytes wait: nothing is read.
    QVERIFY(f->arrive(line.left(37)));
    f->tick();
    QCOMPARE(f->port().InCount(), 37);
    QCOMPARE(m.Label1->text(), QStringLiteral("Wait"));
    // The 38th arrives: the line is read and used.
    QVERIFY(f->take(line.mid(37)));
    QCOMPARE(m.Label1->text(), QStringLiteral("Locked"));
    QCOMPARE(f->port().InCount(), 0);

    // Garbage is dropped with a purge; the next whole line is taken in.
    QVERIFY(f->take(QByteArray("this is no line at all, from the device\r\n")));
    QCOMPARE(f->port().InCount(), 0);
    QCOMPARE(m.Memo1->lines().last(), QString::fromLatin1(line.left(36)));
    Status s;
    s.fll = 'H';
    QVERIFY(f->take(s.bytes()));
    QCOMPARE(m.Label1->text(), QStringLiteral("Holdover"));

    // A line and the start of the next in one read: the rest is lost without a purge.
    Status next;
    next.fll = 'U';
    QVERIFY(f->take(Status{}.bytes() + next.bytes().left(10)));
    QCOMPARE(m.Label1->text(), QStringLiteral("Locked"));
    QCOMPARE(f->port().InCount(), 0);
    QVERIFY(f->errors.messages.isEmpty());
}

void TestTerminal::linesOfOneRead_data() {
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QString>("fll");       // the state label after the tick
    QTest::addColumn<QStringList>("view");  // the last lines of the text view
    QTest::addColumn<QString>("S");         // the control window's S, "" when untouched
    QTest::addColumn<int>("errors");
    Status locked;
    Status unlocked;
    unlocked.fll = 'U';
    unlocked.timestamp = "0003";
    Status bad;
    bad.frequency = "68G0";
    Parameters report;
    report.S = "0020";
    const auto text = [](const Status& s) { return QString::fromLatin1(s.bytes().left(36)); };
    QTest::newRow("status line, then the parameter report")
        << locked.bytes() + report.bytes() << "Locked" << QStringList{text(locked)} << "32" << 0;
    QTest::newRow("parameter report, then a status line")
        << report.bytes() + unlocked.bytes() << "Unlocked" << QStringList{text(unlocked)} << "32" << 0;
    QTest::newRow("two status lines") << locked.bytes() + unlocked.bytes() << "Unlocked"
                                      << QStringList{text(locked), text(unlocked)} << "" << 0;
    // A line that fails ends only its own handling: the report after it is still taken in.
    QTest::newRow("a bad line, then the parameter report")
        << bad.bytes() + report.bytes() << "Locked" << QStringList{text(bad)} << "32" << 1;
    QTest::newRow("a status line, then garbage")
        << unlocked.bytes() + QByteArray("no line from the device, but long enough\r\n") << "Unlocked"
        << QStringList{text(unlocked)} << "" << 0;
}

void TestTerminal::linesOfOneRead() {
    QFETCH(QByteArray, read);
    QFETCH(QString, fll);
    QFETCH(QStringList, view);
    QFETCH(QString, S);
    QFETCH(int, errors);
    auto& m = f->monitor();
    auto& c = f->control();
    QSignalSpy statusLines(&f->session(), &DeviceSession::statusLineReceived);
    const QString sBefore = c.Edit1_S->text();
    // Everything arrives before one tick, as a report does in the second after a status line.
    QVERIFY(f->arrive(read));
    f->tick();
    QCOMPARE(m.Label1->text(), fll);
    QCOMPARE(m.Memo1->lines().mid(100 - view.size()), view);
    QCOMPARE(c.Edit1_S->text(), S.isEmpty() ? sBefore : S);
    QCOMPARE(f->errors.messages.size(), errors);
    QCOMPARE(statusLines.size(), view.size() - errors);
    QTRY_COMPARE(f->port().InCount(), 0);
}

void TestTerminal::badHexFieldInStatusLine() {
    auto& m = f->monitor();
    Status good;
    good.dac = "0100";
    good.alarm = 'T';
    QVERIFY(f->take(good.bytes()));
    Status bad;
    bad.fll = 'D';
    bad.alarm = '.';
    bad.dac = "12G4";
    bad.change = '+';
    bad.frequency = "1234";
    QVERIFY(f->take(bad.bytes()));
    QCOMPARE(f->errors.messages, QStringList{QStringLiteral("'$12G4' is not a valid integer value")});
    // What came before the field stays done: countdown, text view and the letter labels.
    QCOMPARE(m.updateCountdown(), 32);
    QCOMPARE(m.Memo1->lines().last(), QString::fromLatin1(bad.bytes().left(36)));
    QCOMPARE(m.Label1->text(), QStringLiteral("Disabled"));
    QCOMPARE(m.Label2->text(), QStringLiteral("None"));
    QCOMPARE(f->control().RadioGroup1->ItemIndex(), 1);
    QVERIFY(f->control().RadioGroup1->OnClick);
    // The rest is skipped.
    QCOMPARE(m.Label3->text(), QStringLiteral("256"));
    QCOMPARE(m.Label4->text(), QStringLiteral("None"));
    QCOMPARE(m.Label6->text(), QStringLiteral("26624"));
    QCOMPARE(f->control().Edit1_DAC->text(), QStringLiteral("16"));

    // A bad field further on: the fields before it are shown.
    Status late = good;
    late.timestamp = "00 1";
    late.counter = "0042";
    QVERIFY(f->take(late.bytes()));
    QCOMPARE(f->errors.messages.size(), 2);
    QCOMPARE(f->errors.messages.last(), QStringLiteral("'$00 1' is not a valid integer value"));
    QCOMPARE(m.Label7->text(), QStringLiteral("66"));
    QCOMPARE(m.Label9->text(), QStringLiteral("2"));

    // The next tick works as usual.
    f->tick();
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("15"));
    QVERIFY(f->take(Status{}.bytes()));
    QCOMPARE(m.Label1->text(), QStringLiteral("Locked"));
    QCOMPARE(m.Label3->text(), QStringLiteral("8000"));
    QCOMPARE(f->errors.messages.size(), 2);
}

void TestTerminal::badHexFieldInParameterLine() {
    auto& c = f->control();
    Parameters p;
    p.L = "1x";
    p.M = "02";
    QVERIFY(f->take(p.bytes()));
    QCOMPARE(f->errors.messages, QStringList{QStringLiteral("'$1x' is not a valid integer value")});
    QCOMPARE(c.Edit1_S->text(), QStringLiteral("16"));
    QCOMPARE(c.Edit5_F->text(), QStringLiteral("10"));
    QCOMPARE(c.Edit6_L->text(), QStringLiteral("000"));
    QCOMPARE(c.RadioGroup2->ItemIndex(), -1);
    QVERIFY(c.RadioGroup2->OnClick && c.RadioGroup3->OnClick && c.RadioGroup4->OnClick);
    p.L = "1F";
    QVERIFY(f->take(p.bytes()));
    QCOMPARE(c.Edit6_L->text(), QStringLiteral("31"));
    QCOMPARE(c.RadioGroup2->ItemIndex(), 1);
}

void TestTerminal::timerKeepsRunningAfterAFailure() {
    auto& m = f->monitor();
    m.Timer1->setInterval(50);  // the window's own timer, faster than once a second
    m.Timer1->start();
    Status bad;
    bad.frequency = "ZZZZ";
    f->device.send(bad.bytes());
    QTRY_COMPARE_WITH_TIMEOUT(f->errors.messages.size(), 1, 5000);
    QVERIFY(m.Timer1->isActive());
    Status good;
    good.fll = 'U';
    f->device.send(good.bytes());
    QTRY_COMPARE_WITH_TIMEOUT(m.Label1->text(), QStringLiteral("Unlocked"), 5000);
    QCOMPARE(m.Label6->text(), QStringLiteral("26624"));
    QCOMPARE(f->errors.messages, QStringList{QStringLiteral("'$ZZZZ' is not a valid integer value")});
}

void TestTerminal::errorBoxStopsNoLine() {
    auto& m = f->monitor();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    f->log().file().assign(path);
    f->log().open(LogOpenMode::Create);
    QVERIFY(f->log().on());
    const auto before = f->session().statistics().accumulated().count;

    Status firstBad;
    firstBad.dac = "12G4";
    // What the device sends while the first box is up: good lines, a second bad one among them.
    QList<QByteArray> whileUp;
    for (int i = 0; i < 5; ++i) {
        Status good;
        good.frequency = QByteArray::number(26624 + i, 16).toUpper();
        good.timestamp = QByteArray::number(16 + i, 16).toUpper().rightJustified(4, '0');
        whileUp << good.bytes();
        if (i == 1) {
            Status secondBad;
            secondBad.counter = "00X1";
            whileUp << secondBad.bytes();
        }
    }
    const auto lastInView = [&m] { return m.Memo1->lines().last().toLatin1(); };
    // The box is modal: like QMessageBox::exec it runs an event loop of its own, here until the
    // device has sent every line, one a tick, and the view shows the last (or 20 s have passed).
    f->errors.whileShown = [&] {
        QEventLoop box;
        QElapsedTimer clock;
        clock.start();
        int sent = 0;
        QTimer device;
        connect(&device, &QTimer::timeout, &box, [&] {
            const bool previousShown = sent == 0 || lastInView() == whileUp[sent - 1].left(36);
            if (previousShown && sent < whileUp.size())
                f->device.send(whileUp[sent++]);
            else if ((previousShown && sent == whileUp.size()) || clock.elapsed() > 20000)
                box.quit();
        });
        device.start(20);
        box.exec();
    };
    m.Timer1->setInterval(50);
    m.Timer1->start();
    f->device.send(firstBad.bytes());
    QTRY_COMPARE_WITH_TIMEOUT(f->errors.messages.size(), 1, 5000);
    // The box closed once the last line was in: that one box, with the first failure's text.
    QCOMPARE(f->errors.messages, QStringList{QStringLiteral("'$12G4' is not a valid integer value")});
    f->errors.whileShown = nullptr;
    QCOMPARE(lastInView(), whileUp.last().left(36));

    // Every line is in the view and the log, the bad ones too (both come before the fields).
    QStringList expectedView{QString::fromLatin1(firstBad.bytes().left(36))};
    QByteArray expectedLog = firstBad.bytes().left(36) + "\r\n";
    for (const QByteArray& line : whileUp) {
        expectedView << QString::fromLatin1(line.left(36));
        expectedLog += line.left(36) + "\r\n";
    }
    QCOMPARE(m.Memo1->lines().mid(100 - expectedView.size()), expectedView);
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), expectedLog);
    // The five good lines are counted in the statistics and the last one fills the fields.
    QCOMPARE(f->session().statistics().accumulated().count, before + 5);
    QCOMPARE(m.Label9->text(), QStringLiteral("20"));

    // With the box closed, the next failure shows a box again.
    Status thirdBad;
    thirdBad.holdover = "G0";
    f->device.send(thirdBad.bytes());
    QTRY_COMPARE_WITH_TIMEOUT(f->errors.messages.size(), 2, 5000);
    QCOMPARE(f->errors.messages[1], QStringLiteral("'$G0' is not a valid integer value"));
    QVERIFY(m.Timer1->isActive());
}

void TestTerminal::holdoverCountsNoSample() {
    auto& stats = f->session().statistics();
    const auto before = stats.accumulated().count;
    QVERIFY(f->take(Status{}.bytes()));
    QCOMPARE(stats.accumulated().count, before + 1);
    Status h;
    h.fll = 'H';
    h.change = '+';
    QVERIFY(f->take(h.bytes()));
    QCOMPARE(stats.accumulated().count, before + 1);
    QCOMPARE(f->monitor().Label1->text(), QStringLiteral("Holdover"));
}

void TestTerminal::logsEachStatusLine() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    f->log().file().assign(path);
    f->log().open(LogOpenMode::Create);
    QVERIFY(f->log().on());
    Status a;
    Status b;
    b.fll = 'H';
    b.dac = "0abc";
    QVERIFY(f->take(a.bytes()));
    QVERIFY(f->take(Parameters{}.bytes()));  // not logged
    QVERIFY(f->take(b.bytes()));
    // Each line is in the file as soon as its tick is over.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), a.bytes().left(36) + "\r\n" + b.bytes().left(36) + "\r\n");
    f->program->logging().Button5_StopClick();
    QVERIFY(!f->log().on());
    QVERIFY(f->take(a.bytes()));
    QCOMPARE(QFileInfo(path).size(), 76);
}

void TestTerminal::logResumesWhenThePortIsBack_data() {
    QTest::addColumn<bool>("samePath");
    QTest::newRow("back at the same path") << true;
    QTest::newRow("back at another path") << false;
}

// The device is unplugged and comes back while the window is shown: the window says so, no box
// asks anything, and the log goes on with the device's next line.
void TestTerminal::logResumesWhenThePortIsBack() {
    QFETCH(bool, samePath);
    auto& m = f->monitor();
    QTemporaryDir dir;
#ifdef Q_OS_WIN
    if (samePath) QSKIP("a device node reached through a link is Linux's; on Windows COM5 is the port itself");
    const QString node = f->device.slavePath();
#else
    const QString node = dir.filePath(QStringLiteral("ttyUSB0"));  // a device node as a link
    QVERIFY(QFile::link(f->device.slavePath(), node));
#endif
    f->port().Close();
    f->ports.link(ProgramFixture::kPort, node);
    QVERIFY(f->port().Open());
    QSignalSpy lost(&f->port(), &TQCCom32::portLost);
    QSignalSpy back(&f->port(), &TQCCom32::portBack);
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    f->log().file().assign(path);
    f->log().open(LogOpenMode::Create);
    Status first;
    first.timestamp = "0001";
    QVERIFY(f->take(first.bytes()));
    QCOMPARE(m.Label12_Port->text(), QString());

    f->port().setReopenInterval(250);  // the quiet reopen comes sooner than the program's
    f->device.hangUp();
    if (samePath) QVERIFY(QFile::remove(node));
    QVERIFY(lost.wait(3000));
    QVERIFY(m.Label12_Port->text().startsWith(QStringLiteral("COM5 lost\nat ")));
    f->tick();  // the cycle goes on, asking nothing of the port
    PtyDevice replugged;
    if (samePath)
        QVERIFY(QFile::link(replugged.slavePath(), node));
    else
        f->ports.link(ProgramFixture::kPort, replugged.slavePath());
    QVERIFY(back.wait(3 * TQCCom32::kReopenIntervalMs));
    QVERIFY(m.Label12_Port->text().startsWith(QStringLiteral("COM5 back\nat ")));
    QCOMPARE(lost.size(), 1);

    Status next;
    next.timestamp = "0005";
    replugged.send(next.bytes());
    QTRY_VERIFY_WITH_TIMEOUT(f->port().InCount() >= 38, 5000);
    f->tick();
    QCOMPARE(readFile(path), first.bytes().left(36) + "\r\n" + next.bytes().left(36) + "\r\n");
    QVERIFY(f->errors.messages.isEmpty());
    QVERIFY(f->dialogs.dialogs->abortRetryTexts.isEmpty());
    QVERIFY(f->log().on());
}

void TestTerminal::logWriteFailureEndsTheTickAfterTheView() {
#ifdef Q_OS_WIN
    QSKIP("needs a file size limit (setrlimit) to make the log write fail; Windows has none");
#else
    auto& m = f->monitor();
    f->log().file().assign(QDir::current().filePath(QStringLiteral("limited.txt")));
    f->log().open(LogOpenMode::Overwrite);
    QVERIFY(f->log().on());
    Status s;
    s.fll = 'U';
    s.change = '+';
    // The log may not grow at all while the line arrives, as on a full disk.
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 0;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool taken = f->take(s.bytes());
    QVERIFY(taken);
    QCOMPARE(f->errors.messages,
             QStringList{QStringLiteral("Cannot write %1: %2")
                             .arg(QDir::toNativeSeparators(f->log().file().path()), systemErrorText(EFBIG))});
    // The countdown and the view came first; the fields were skipped, and logging stays on.
    QCOMPARE(m.updateCountdown(), 32);
    QCOMPARE(m.Memo1->lines().last(), QString::fromLatin1(s.bytes().left(36)));
    QCOMPARE(m.Label1->text(), QStringLiteral("Wait"));
    QCOMPARE(f->control().RadioGroup1->ItemIndex(), -1);
    QVERIFY(f->log().on());
    // That was said: the next lines that cannot be written say nothing more, and their ticks go
    // on to the fields.
    {
        const WarningRecorder warnings;
        s.timestamp = "0003";
        QVERIFY(f->take(s.bytes()));
        QVERIFY2(warnings.messages.isEmpty(), qPrintable(warnings.messages.join(QLatin1Char('\n'))));
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // The log's failure was said once; the kept event history, on the same full disk, says its own.
    const QString logFailure = f->errors.messages.first();
    QCOMPARE(f->errors.messages.count(logFailure), 1);
    QCOMPARE(m.Label1->text(), QStringLiteral("Unlocked"));
    s.timestamp = "0004";
    QVERIFY(f->take(s.bytes()));
    QCOMPARE(readFile(f->log().file().path()), s.bytes().left(36) + "\r\n");
    const auto& events = f->program->session().events().lines();
    const QString again =
        QStringLiteral("Logging works again: %1 (2 status lines not logged)").arg(f->log().file().path());
    QVERIFY(std::any_of(events.begin(), events.end(), [&](const QString& e) { return e.endsWith(again); }));
    runHandler([this] { f->program->logging().Button5_StopClick(); });
    f->errors.messages.clear();
    QVERIFY(f->take(s.bytes()));
    QVERIFY(f->errors.messages.isEmpty());
    QCOMPARE(m.Label1->text(), QStringLiteral("Unlocked"));
#endif
}

void TestTerminal::closeAndReopen() {
    auto& m = f->monitor();
    QVERIFY(!Form1_Toolbar->Button1_Config->isEnabled());
    Status s;
    s.change = '+';
    QVERIFY(f->take(s.bytes()));
    f->tick();
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("31"));
    m.Timer1->start();
    m.close();
    QVERIFY(!m.isVisible());
    QVERIFY(!m.Timer1->isActive());
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("Wait"));
    QVERIFY(Form1_Toolbar->Button1_Config->isEnabled());
    QVERIFY(f->port().Opened());

    // Shown again: the countdown, the text view and the labels are where they were.
    m.move(300, 300);
    QVERIFY(f->showMonitor());
    QCOMPARE(m.pos(), QPoint(2, 80));  // from the settings file's slots
    QVERIFY(!Form1_Toolbar->Button1_Config->isEnabled());
    QCOMPARE(m.updateCountdown(), 31);
    QCOMPARE(m.Memo1->lines().last(), QString::fromLatin1(s.bytes().left(36)));
    QCOMPARE(m.Label4->text(), QStringLiteral("Incr"));
    f->tick();
    QCOMPARE(m.Label11_Timer->text(), QStringLiteral("30"));
}

void TestTerminal::leaderLinesMeetTheFieldColumns() {
    auto& m = f->monitor();
    QVERIFY(f->take(Status{}.bytes()));
    // Where the characters of the newest line really stand in the view, whatever face the font has.
    const QTextBlock line = m.Memo1->document()->lastBlock();
    const int origin = m.Memo1->viewport()->mapTo(&m, QPoint(0, 0)).x();
    const auto charLeft = [&](int position) {
        QTextCursor cursor(line);
        cursor.setPosition(line.position() + position - 1);
        return origin + m.Memo1->cursorRect(cursor).left();
    };
    const int firsts[10] = {1, 3, 6, 11, 13, 15, 20, 25, 30, 35};
    const int lasts[10] = {1, 3, 9, 11, 13, 18, 23, 28, 33, 36};
    const auto x = m.leaderLineX();
    for (int i = 0; i < 10; ++i) {
        QVERIFY2(x[i] > charLeft(firsts[i]) && x[i] < charLeft(lasts[i] + 1), qPrintable(QString::number(i)));
        // The line reaches the top edge of the picture inside it.
        QVERIFY(x[i] > m.Image1->x() && x[i] < m.Image1->geometry().right());
    }
    QCOMPARE(m.Image1->geometry(), QRect(8, 167, 448, 61));
    QVERIFY(m.Memo1->geometry().bottom() < m.Image1->y());
    QVERIFY(m.Image1->geometry().bottom() < m.Label1->y());
}

void TestTerminal::viewColumnsAndFieldLabelFont() {
    auto& m = f->monitor();
    QVERIFY(f->take(Status{}.bytes()));
    // The 36 columns of a status line span 288 pixels in the view, as the layout has them.
    const QTextBlock line = m.Memo1->document()->lastBlock();
    const auto charLeft = [&](int position) {
        QTextCursor cursor(line);
        cursor.setPosition(line.position() + position - 1);
        return m.Memo1->cursorRect(cursor).left();
    };
    const QFontInfo face(m.Memo1->font());
#ifdef Q_OS_WIN
    // Windows' bitmap face is Fixedsys; the tests' offscreen platform there has Liberation's alone.
    const bool bitmapFace = QFontDatabase::families().contains(QStringLiteral("Fixedsys"));
#else
    const bool bitmapFace = true;
#endif
    if (qFuzzyCompare(qApp->devicePixelRatio(), 1.0) && bitmapFace) {
        // The bitmap face, found on every release: 8-pixel characters.
        QVERIFY2(!QFontDatabase::isScalable(face.family(), face.styleName()), qPrintable(face.family()));
        QCOMPARE(charLeft(37) - charLeft(1), 288);
    } else {
        // On a scaled screen (or without the bitmap face) a scalable face, as large as the columns allow.
        QVERIFY2(QFontDatabase::isScalable(face.family(), face.styleName()), qPrintable(face.family()));
        QVERIFY(charLeft(37) - charLeft(1) <= 288 && face.pixelSize() >= 12);
    }
    // Whole, first character and last, without a scroll bar.
    QVERIFY(charLeft(1) >= 0);
    QVERIFY(m.Memo1->viewport()->mapTo(&m, QPoint(charLeft(37), 0)).x() <= m.Memo1->geometry().right());
    QCOMPARE(m.Memo1->horizontalScrollBar()->maximum(), 0);
    // One size for the ten field labels, each text a label can hold fitting its width.
    const TLabel* labels[10] = {m.Label1, m.Label2, m.Label3, m.Label4, m.Label5,
                                m.Label6, m.Label7, m.Label8, m.Label9, m.Label10};
    for (const TLabel* label : labels) {
        QCOMPARE(QFontInfo(label->font()).pixelSize(), QFontInfo(m.Label1->font()).pixelSize());
        QCOMPARE(label->font(), m.Label1->font());
    }
    QVERIFY(QFontMetrics(m.Label1->font()).horizontalAdvance(QStringLiteral("Unlocked")) <=
            m.Label1->width() - 2);
    QVERIFY(QFontMetrics(m.Label2->font()).horizontalAdvance(QStringLiteral("Holdover")) <=
            m.Label2->width() - 2);
}

QTEST_MAIN(TestTerminal)
#include "test_terminal.moc"
