// The control window: the commands its edits, groups and buttons send, read on the device side
// of a pseudo-terminal, and its show and close handling.
#include <QElapsedTimer>
#include <QtTest>

#include "monitor/program_fixture.h"

using namespace orvanel;
using namespace orvanel::test;

// Runs a whole program per test and compares what it does with the bytes that reach the device
// end. A test opens the windows through the toolbar, takes the opening P request out of the way,
// hands in a status line where the controls depend on one, then works a control and compares the
// bytes sent. Status lines decide what the FLL group and the DAC edit show and whether they can be
// used, so the order of lines, clicks and typing matters. Reading the sent bytes also uses them
// up: each comparison covers only what came since the last one.
class TestControl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void initialState();
    void openingSendsOneReadBack();
    void enterInAnEdit_data();
    void enterInAnEdit();
    void dacEnterMovesTheFocus_data();
    void dacEnterMovesTheFocus();
    void textThatDoesNotConvert_data();
    void textThatDoesNotConvert();
    void keyFilter();
    void groupsAndButtons_data();
    void groupsAndButtons();
    void disablingTheFllThenTuning();
    void configFollowsBothWindows_data();
    void configFollowsBothWindows();

private:
    // Opens both windows as the toolbar's Control button does and takes the read-back request.
    void openControl();
    // Finds the edit by its object name, which lets the data rows name it as text; null if the
    // window has no such child.
    TKeyEdit* editNamed(const QString& name) const { return f->control().findChild<TKeyEdit*>(name); }
    // Types text into an edit that has the focus and presses Enter.
    void typeAndEnter(TKeyEdit* edit, const QString& text);
    // Built in init and destroyed in cleanup, so a pointer to one of its widgets is good for one
    // data row only.
    std::unique_ptr<ProgramFixture> f;
};

// QtTest calls this before each data row as well as before each test without rows, so no row sees
// the windows, text or unread bytes of the one before.
void TestControl::init() {
    f = std::make_unique<ProgramFixture>();
}
// Runs after a failed check too, so the old program is gone before the next one is made.
void TestControl::cleanup() {
    f.reset();
}

// A check that fails in here returns from this helper alone: the test is marked as failed, but its
// caller goes on with the next line.
void TestControl::openControl() {
    Form1_Toolbar->Button3_Control->click();
    // Stopped so that its timeouts cannot fall among the waits that follow; status lines then come
    // at the points where a test calls take.
    Form_Terminal->Timer1->stop();
    // The request goes 500 ms after the showing; the bound is for a loaded machine (under Wine too).
    QCOMPARE(f->sent(10000), QByteArray("P\r\n"));
    // Keyboard focus needs an active window; without this the wait for the focus in typeAndEnter
    // would run out.
    f->control().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f->control()));
}

// The focus is taken first because a status line writes the device's value into the DAC edit when
// it is not focused. setText goes round the key filter, so rows can hold pasted text such as "-5"
// or "1a" that the keys would not let in.
void TestControl::typeAndEnter(TKeyEdit* edit, const QString& text) {
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Nothing is opened here and no status line is handed in: this is the window as the fixture makes
// it.
void TestControl::initialState() {
    auto& c = f->control();
    QCOMPARE(c.windowTitle(), QStringLiteral("Orvanel Control"));
    QCOMPARE(c.size(), QSize(203, 471));
    QVERIFY(!c.RadioGroup1->isEnabled());
    QVERIFY(!c.Edit1_DAC->isEnabled());
    // -1 is no item selected: the groups show no choice before the device has told its settings.
    for (TRadioGroup* g : {c.RadioGroup1, c.RadioGroup2, c.RadioGroup3, c.RadioGroup4})
        QCOMPARE(g->ItemIndex(), -1);
    QVERIFY(c.RadioGroup2->isEnabled() && c.RadioGroup3->isEnabled() && c.RadioGroup4->isEnabled());
    QCOMPARE(c.Edit1_S->text(), QStringLiteral("00000"));
    QCOMPARE(c.Edit7_N->text(), QStringLiteral("000"));
    QCOMPARE(c.Edit1_DAC->text(), QStringLiteral("0000"));
    QCOMPARE(c.Edit1_DAC->parentWidget(), c.GroupBox1);
    QCOMPARE(c.Button1->parentWidget(), static_cast<QWidget*>(&c));
    QCOMPARE(c.StaticText10->toolTip(), c.Edit1_DAC->toolTip());
    QVERIFY(
        c.Edit1_DAC->toolTip().contains(QStringLiteral("This \"Tune\" change corresponds to a Coarse DAC "
                                                       "adjustment.  Allowed value range is 0 to 1023.")));
    // Tab order: the groups' items, the edits top to bottom, the two Clear buttons, Read Back.
    QList<QWidget*> order;
    // The focus chain is a ring through the window's widgets, labels and boxes included, so those
    // that Tab does not stop at are skipped. The walk ends back at the first item; the limit of 40
    // kept widgets ends it should the ring never return there.
    QWidget* w = c.RadioGroup1->item(0);
    do {
        if (w->focusPolicy() & Qt::TabFocus) order << w;
        w = w->nextInFocusChain();
    } while (w && w != c.RadioGroup1->item(0) && order.size() < 40);
    const QList<QWidget*> expected{c.RadioGroup1->item(0),
                                   c.RadioGroup1->item(1),
                                   c.RadioGroup2->item(0),
                                   c.RadioGroup2->item(1),
                                   c.RadioGroup3->item(0),
                                   c.RadioGroup3->item(1),
                                   c.RadioGroup4->item(0),
                                   c.RadioGroup4->item(1),
                                   c.Edit1_S,
                                   c.Edit5_F,
                                   c.Edit6_L,
                                   c.Edit3_H,
                                   c.Edit2_W,
                                   c.Edit7_N,
                                   c.Edit1_DAC,
                                   c.Button2,
                                   c.Button3,
                                   c.Button1};
    // Only the first 18 are compared, so further widgets may follow them in the chain.
    QCOMPARE(order.mid(0, expected.size()), expected);
}

// Does without openControl, which would use up the request whose time and order are measured here.
void TestControl::openingSendsOneReadBack() {
    // The request goes out 500 ms after the showing, and the event loop runs meanwhile: a timer
    // due before it fires first, and a command given in those 500 ms follows the request.
    QElapsedTimer timer;
    QStringList order;
    // Commands and the probe go into one list, so their order can be compared directly; trimming
    // takes the line ends off.
    connect(&f->program->session(), &DeviceSession::commandSent, this,
            [&](const QByteArray& command) { order << QString::fromLatin1(command.trimmed()); });
    QTimer probe;
    probe.setSingleShot(true);
    connect(&probe, &QTimer::timeout, this, [&] {
        order << QStringLiteral("probe");
        // Clicked about 400 ms before the request is due, yet its A must come after the P: the
        // command is held back, neither lost nor sent ahead.
        f->control().Button2->click();
    });
    timer.start();
    probe.start(100);
    Form1_Toolbar->Button3_Control->click();
    QVERIFY(f->monitor().isVisible());
    QVERIFY(f->control().isVisible());
    QCOMPARE(f->control().pos(), QPoint(466, 80));
    QByteArray bytes;
    qint64 arrived = -1;
    // Short reads keep the measured time close to the arrival of the first byte. If nothing comes,
    // the time ends near 5000 and passes the check for 500, and the comparison of the bytes fails
    // instead.
    while (bytes.isEmpty() && timer.elapsed() < 5000) {
        bytes = f->device.received(5, 5);
        arrived = timer.elapsed();
    }
    QVERIFY2(arrived >= 500, qPrintable(QString::number(arrived)));
    // The first read may hold only part of the answer; this gathers the rest, the A included.
    bytes += f->sent(300);
    QCOMPARE(bytes, QByteArray("P\r\nA\r\n"));
    QCOMPARE(order, QStringList({"probe", "P", "A"}));
    QVERIFY(!Form1_Toolbar->Button1_Config->isEnabled());
    // Control again while the window is open sends nothing.
    Form1_Toolbar->Button3_Control->click();
    // Showing a window that is already visible is no new showing, so this must not start another
    // request either.
    f->control().show();
    QCOMPARE(f->sent(), QByteArray());
    // Every new showing asks again, and greys out the FLL group until a status line.
    Form_Terminal->Timer1->stop();
    Status s;
    QVERIFY(f->take(s.bytes()));
    QVERIFY(f->control().RadioGroup1->isEnabled());
    f->control().close();
    f->control().show();
    QCOMPARE(f->sent(10000), QByteArray("P\r\n"));
    QVERIFY(!f->control().RadioGroup1->isEnabled());
}

// A value goes out as the edit's letter and upper-case hexadecimal, padded to four digits for S
// and T and two for the others, with LF alone at the end: 171 is NAB, 500 is T01F4. Text is read
// as decimal even with leading zeros, so 0255 is FF. Zero or a value out of range sends P in place
// of the command, except in the DAC edit, where 0 is a valid value and one out of range sends
// nothing.
void TestControl::enterInAnEdit_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("S 1") << "Edit1_S"
                         << "1" << QByteArray("S0001\n");
    QTest::newRow("S 65535") << "Edit1_S"
                             << "65535" << QByteArray("SFFFF\n");
    QTest::newRow("S 65536") << "Edit1_S"
                             << "65536" << QByteArray("P\n");
    QTest::newRow("S 0") << "Edit1_S"
                         << "0" << QByteArray("P\n");
    QTest::newRow("S initial") << "Edit1_S"
                               << "00000" << QByteArray("P\n");
    QTest::newRow("F initial") << "Edit5_F"
                               << "000" << QByteArray("P\n");
    QTest::newRow("F 0255") << "Edit5_F"
                            << "0255" << QByteArray("FFF\n");
    QTest::newRow("F 256") << "Edit5_F"
                           << "256" << QByteArray("P\n");
    QTest::newRow("L 10") << "Edit6_L"
                          << "10" << QByteArray("L0A\n");
    QTest::newRow("H 1") << "Edit3_H"
                         << "1" << QByteArray("H01\n");
    QTest::newRow("W 255") << "Edit2_W"
                           << "255" << QByteArray("WFF\n");
    QTest::newRow("N 171") << "Edit7_N"
                           << "171" << QByteArray("NAB\n");
    QTest::newRow("N negative, pasted") << "Edit7_N"
                                        << "-5" << QByteArray("P\n");
    // The largest value that still converts, so it fails on the range and sends P; one more,
    // 2147483648, is a conversion error in textThatDoesNotConvert.
    QTest::newRow("H largest integer") << "Edit3_H"
                                       << "2147483647" << QByteArray("P\n");
    QTest::newRow("DAC 1023") << "Edit1_DAC"
                              << "1023" << QByteArray("T03FF\n");
    QTest::newRow("DAC 0") << "Edit1_DAC"
                           << "0" << QByteArray("T0000\n");
    QTest::newRow("DAC 500") << "Edit1_DAC"
                             << "500" << QByteArray("T01F4\n");
    QTest::newRow("DAC 1024") << "Edit1_DAC"
                              << "1024" << QByteArray();
    QTest::newRow("DAC negative, pasted") << "Edit1_DAC"
                                          << "-1" << QByteArray();
}

void TestControl::enterInAnEdit() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    openControl();
    Status s;
    s.fll = 'D';  // makes the DAC edit usable
    QVERIFY(f->take(s.bytes()));
    TKeyEdit* e = editNamed(edit);
    QVERIFY(e);
    typeAndEnter(e, text);
    QCOMPARE(f->sent(), bytes);
    // The text stays as typed, even when its value was refused.
    QCOMPARE(e->text(), text);
    // A number out of range is no error to the user; only text that does not convert brings a
    // message.
    QVERIFY(f->errors.messages.isEmpty());
    if (e != f->control().Edit1_DAC) QVERIFY(e->hasFocus());
}

void TestControl::dacEnterMovesTheFocus_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("in range") << "7";
    QTest::newRow("out of range") << "1024";
}

// Both rows must lose the focus, so the move does not depend on whether a command was sent.
void TestControl::dacEnterMovesTheFocus() {
    QFETCH(QString, text);
    openControl();
    auto& c = f->control();
    Status s;
    s.fll = 'D';
    QVERIFY(f->take(s.bytes()));
    typeAndEnter(c.Edit1_DAC, text);
    QVERIFY(c.GroupBox1->hasFocus());
    QCOMPARE(c.Edit1_DAC->text(), text);
    // Uses up the bytes without comparing them, as they differ by row: T0007 for 7, nothing for
    // 1024.
    f->sent();
    // With the focus gone the next status line writes the device's value.
    QVERIFY(f->take(s.bytes()));
    // The same status line as before the typing; only the focus has changed since, and now 500
    // replaces the typed text.
    QCOMPARE(c.Edit1_DAC->text(), QStringLiteral("500"));
}

// Text that fails in the conversion, before any range is looked at: empty, with a character that
// is no digit, or above 2147483647. "$10" is 16 in Pascal's notation, but is refused here.
void TestControl::textThatDoesNotConvert_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::newRow("S empty") << "Edit1_S"
                             << "";
    QTest::newRow("W empty") << "Edit2_W"
                             << "";
    QTest::newRow("F above the integer range") << "Edit5_F"
                                               << "2147483648";
    QTest::newRow("L pasted text") << "Edit6_L"
                                   << "1a";
    QTest::newRow("N pasted hexadecimal") << "Edit7_N"
                                          << "$10";
    QTest::newRow("DAC empty") << "Edit1_DAC"
                               << "";
    QTest::newRow("DAC above the integer range") << "Edit1_DAC"
                                                 << "99999999999";
}

// Unlike a number out of range, such text sends nothing at all, not even P, and leaves the focus
// in the edit so the user can correct it.
void TestControl::textThatDoesNotConvert() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    openControl();
    Status s;
    s.fll = 'D';
    QVERIFY(f->take(s.bytes()));
    TKeyEdit* e = editNamed(edit);
    typeAndEnter(e, text);
    // Comparing the whole list also proves that the message came only once.
    QCOMPARE(f->errors.messages, QStringList{QStringLiteral("'%1' is not a valid integer value").arg(text)});
    QCOMPARE(f->sent(), QByteArray());
    QCOMPARE(e->text(), text);
    QVERIFY(e->hasFocus());  // the DAC edit keeps it too
}

void TestControl::keyFilter() {
    openControl();
    auto& c = f->control();
    Status s;
    s.fll = 'D';
    QVERIFY(f->take(s.bytes()));
    for (TKeyEdit* e : {c.Edit1_S, c.Edit5_F, c.Edit6_L, c.Edit3_H, c.Edit2_W, c.Edit7_N, c.Edit1_DAC}) {
        e->setFocus();
        QTRY_VERIFY(e->hasFocus());
        e->setText(QStringLiteral("12"));
        // None of these may change the text, the minus sign and the escape character included.
        QTest::keyClicks(e, QStringLiteral("a-. xZ+$\x1b"));
        QCOMPARE(e->text(), QStringLiteral("12"));
        // From 12 the digits make 1234, Backspace leaves 123, Left puts the cursor before the 3
        // and Delete removes it: 12 again, with the cursor at 2.
        QTest::keyClicks(e, QStringLiteral("34"));
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClick(e, Qt::Key_Left);  // keys that type nothing still work
        QTest::keyClick(e, Qt::Key_Delete);
        QCOMPARE(e->text(), QStringLiteral("12"));
        QCOMPARE(e->cursorPosition(), 2);
    }
    // Neither typing nor moving from edit to edit sends anything; that takes Enter.
    QCOMPARE(f->sent(), QByteArray());
}

// A group sends its letter and the item's index plus one in two digits, so item 0 is 01 and item 1
// is 02. These commands end in CR LF, where those of the edits end in LF alone. RadioGroup1 is
// left to disablingTheFllThenTuning, since it needs a status line first.
void TestControl::groupsAndButtons_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("item");  // -1 for a button
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("voting") << "RadioGroup2" << 0 << QByteArray("M01\r\n");
    QTest::newRow("summing") << "RadioGroup2" << 1 << QByteArray("M02\r\n");
    QTest::newRow("slope positive") << "RadioGroup3" << 0 << QByteArray("X01\r\n");
    QTest::newRow("slope negative") << "RadioGroup3" << 1 << QByteArray("X02\r\n");
    QTest::newRow("output always") << "RadioGroup4" << 0 << QByteArray("O01\r\n");
    QTest::newRow("output if locked") << "RadioGroup4" << 1 << QByteArray("O02\r\n");
    QTest::newRow("read back") << "Button1" << -1 << QByteArray("P\r\n");
    QTest::newRow("clear alarms") << "Button2" << -1 << QByteArray("A\r\n");
    QTest::newRow("clear timestamp") << "Button3" << -1 << QByteArray("C\r\n");
}

void TestControl::groupsAndButtons() {
    QFETCH(QString, control);
    QFETCH(int, item);
    QFETCH(QByteArray, bytes);
    openControl();
    auto& c = f->control();
    if (item < 0) {
        QTest::mouseClick(c.findChild<QPushButton*>(control), Qt::LeftButton);
        QCOMPARE(f->sent(), bytes);
        return;
    }
    auto* group = c.findChild<TRadioGroup*>(control);
    group->item(item)->click();
    QCOMPARE(f->sent(), bytes);
    // These groups stay usable after a click, where RadioGroup1 is disabled until the next status
    // line.
    QVERIFY(group->isEnabled());
    // The selected item again sends nothing.
    group->item(item)->click();
    QCOMPARE(f->sent(), QByteArray());
}

// The FLL group follows the device, not the click: 'L' in a status line selects item 0 and 'D'
// item 1. A click sends D and locks the group until a line answers, and the DAC edit opens only
// once the device reports 'D'.
void TestControl::disablingTheFllThenTuning() {
    openControl();
    auto& c = f->control();
    Status s;
    s.fll = 'L';
    QVERIFY(f->take(s.bytes()));
    QVERIFY(c.RadioGroup1->isEnabled());
    QCOMPARE(c.RadioGroup1->ItemIndex(), 0);
    c.RadioGroup1->item(1)->click();
    QCOMPARE(f->sent(), QByteArray("D\r\n"));
    QVERIFY(!c.RadioGroup1->isEnabled());
    QVERIFY(!c.Edit1_DAC->isEnabled());
    // A line still reporting the FLL locked puts the group back as the device has it.
    QVERIFY(f->take(s.bytes()));
    QCOMPARE(c.RadioGroup1->ItemIndex(), 0);
    QVERIFY(!c.Edit1_DAC->isEnabled());
    // The line put the group back on item 0, so this click is a change again and sends a second D.
    c.RadioGroup1->item(1)->click();
    QCOMPARE(f->sent(), QByteArray("D\r\n"));
    s.fll = 'D';
    QVERIFY(f->take(s.bytes()));
    QVERIFY(c.RadioGroup1->isEnabled());
    QCOMPARE(c.RadioGroup1->ItemIndex(), 1);
    QVERIFY(c.Edit1_DAC->isEnabled());
    // Selecting an item because of a status line must not send its command, or the device's own
    // report would come back to it as an order.
    QCOMPARE(f->sent(), QByteArray());
    typeAndEnter(c.Edit1_DAC, QStringLiteral("400"));
    // 400 is 190 in hexadecimal, padded to four digits.
    QCOMPARE(f->sent(), QByteArray("T0190\n"));
}

void TestControl::configFollowsBothWindows_data() {
    QTest::addColumn<bool>("monitorFirst");
    QTest::newRow("monitor closed first") << true;
    QTest::newRow("control closed first") << false;
}

// The Config button is disabled while either window is open, so closing the first must not enable
// it, whichever of the two that is.
void TestControl::configFollowsBothWindows() {
    QFETCH(bool, monitorFirst);
    QAbstractButton* config = Form1_Toolbar->Button1_Config;
    QVERIFY(config->isEnabled());
    openControl();
    QVERIFY(!config->isEnabled());
    // One side is cast because the two windows are of different classes; the other then converts
    // to TForm* by itself.
    TForm* first = monitorFirst ? static_cast<TForm*>(&f->monitor()) : &f->control();
    TForm* second = monitorFirst ? static_cast<TForm*>(&f->control()) : &f->monitor();
    first->close();
    QVERIFY(!first->isVisible());
    QVERIFY(!config->isEnabled());
    second->close();
    QVERIFY(config->isEnabled());
}

// Makes the QApplication that widgets need. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(TestControl)
#include "test_control.moc"
