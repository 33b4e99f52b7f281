// The program's start-up path, Quit and the toolbar's close, and the two port selection windows,
// with the windows created as the program creates them, in a temporary working folder.
#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolTip>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "app/About_Form.h"
#include "app/COM_Port_Select_Init.h"
#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/Unit2.h"
#include "app/device_session.h"
#include "app/program.h"
#include "control/Control.h"
#include "logging/Overwrite_Confirm.h"
#include "logging/serial_log.h"
#include "monitor/Stats.h"
#include "monitor/Terminal.h"
#include "platform/application.h"
#include "support/files.h"
#include "support/pty_device.h"
#include "support/recorders.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {

// Runs action; true when it asked the program to end.
bool endsProgram(const std::function<void()>& action) {
    // The request flag outlives a single call, and several tests call this helper more than once.
    // Clearing it first makes the result speak for this action alone.
    resetTerminationRequest();
    action();
    return terminationRequested();
}

// Keeps just the visible top-level widgets that are a TForm, so a tooltip or a popup menu does not
// count as a window. Qt gives topLevelWidgets() no fixed order, so the callers compare with lists
// of one window.
QList<QWidget*> visibleWindows() {
    QList<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<TForm*>(w)) shown << w;
    return shown;
}

// Polls at most 200 times with 10 ms between, about two seconds in all. QTest::qWait keeps the
// event loop running meanwhile. The count is read once more at the end, so bytes that come during
// the last wait still make it true. Nothing is taken out of the input here.
bool waitForBytes(TQCCom32& com, int n) {
    for (int i = 0; i < 200 && com.InCount() < n; ++i) QTest::qWait(10);
    return com.InCount() >= n;
}
}  // namespace

// Qt Test runs init() before each test slot and cleanup() after it. A test that needs a settings
// file writes it first, then constructs a local Program, and reaches the windows through globals
// such as Form1_Toolbar, which are for use while that Program lives. Being local, the Program is
// gone before cleanup() takes the recorders and the folder away.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstRunShowsOnlyThePortWindow();
    void firstRunSubmitThenQuitWritesTheFile();
    void closingTheFirstRunWindow();
    void startsFromTheSettingsFile();
    void toolbarOnNoScreenComesBackOnOne();
    void badSettingsLineKeepsWhatWasApplied();
    void closingTheToolbarSavesAndEnds();
    void failedSaveAsksAndNeverTraps();
    void settingsFileThatIsAPipe();
    void folderThatCannotBeWritten();
    void sessionEndWaitsOnNoBox();
    void configWindowPresetsAndCloses();
    void submitWithTheSamePortPurges();
    void submitTakesOneForText();
    void hintsAndAbout();
    void toolbarOpensEveryWindow();
    void closeBoxWhileConfigIsUp();
    void enterOnTheFocusedAboutButton();
    void disabledToolbarButtonsLookDisabled();
    void hintsShowOverInactiveWindows();
    void controlsHaveAccessibleNamesAndValues();
    void folderNotNamedInUtf8();

private:
    // The working folder of the running test. Relative names such as "Tavelin.cfg" resolve in it,
    // so one test's settings file is not there for the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Makes COM numbers lead to devices: link(2, path) puts the pseudo-terminal at path behind
    // COM2. A number with no link is a port that cannot be opened.
    std::unique_ptr<PortsFolder> m_ports;
    // Collects the error messages the program reports, so a test can compare their text or require
    // that there were none.
    std::unique_ptr<ErrorRecorder> m_errors;
    // Stands in for the modal boxes: it keeps the texts they would show and answers them from
    // lists the test fills beforehand. With no quit answer queued, a failed save is answered with
    // Cancel.
    std::unique_ptr<DialogScope> m_dialogs;
};

// The current folder is changed before anything else is made, so whatever follows in the test
// already works in the temporary folder.
void TestStartup::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(m_dir->path());
    m_ports = std::make_unique<PortsFolder>();
    m_errors = std::make_unique<ErrorRecorder>();
    m_dialogs = std::make_unique<DialogScope>();
}

void TestStartup::cleanup() {
    // The session-ending mark is not tied to a Program object; left set, it would carry over into
    // the next test and change how its Quit behaves.
    resetSessionEnding();
    m_dialogs.reset();
    m_errors.reset();
    m_ports.reset();
    // Steps out of the temporary folder before it is deleted: Windows does not remove a folder
    // that is some process's current one.
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

// The new folder holds no Tavelin.cfg, which is what makes this a first run.
void TestStartup::firstRunShowsOnlyThePortWindow() {
    Program program(testSerialBackend());
    program.showMainWindow();
    QVERIFY(Form1_Toolbar->firstRunPortWindow());
    // Comparing the whole list also proves that the toolbar is still hidden, not merely that the
    // port window is up.
    QCOMPARE(visibleWindows(), QList<QWidget*>{Form1_Toolbar->firstRunPortWindow()});
    QVERIFY(Form1_Toolbar->firstRunPortWindow()->isEnabled());
    QVERIFY(!Form1_Toolbar->isEnabled());
    // With no file to read, the port keeps its defaults: COM1 at 4800 baud.
    QCOMPARE(Form1_Toolbar->QCCom321->Port(), 1);
    QCOMPARE(Form1_Toolbar->QCCom321->Baud(), 4800);
    // Starting must not create the settings file; otherwise the next start would no longer count
    // as a first run.
    QVERIFY(!QFile::exists("Tavelin.cfg"));
    QVERIFY(!hintsEnabled());
    QCOMPARE(hintHideTime(), 12000);
}

void TestStartup::firstRunSubmitThenQuitWritesTheFile() {
    // Declared before the Program and so destroyed after it: the program lets go of the port while
    // the device still exists.
    PtyDevice pty;
    m_ports->link(2, pty.slavePath());
    Program program(testSerialBackend());
    program.showMainWindow();
    Form1_Toolbar->firstRunPortWindow()->SpinEdit2_COMPort->setValue(2);
    QTest::mouseClick(Form1_Toolbar->firstRunPortWindow()->BitBtn1, Qt::LeftButton);
    QVERIFY(!Form1_Toolbar->firstRunPortWindow()->isVisible());
    QVERIFY(Form1_Toolbar->isVisible() && Form1_Toolbar->isEnabled());
    // The toolbar appears at its design place, 2,1, the same two numbers that open the design
    // settings.
    QCOMPARE(Form1_Toolbar->pos(), QPoint(2, 1));
    QVERIFY(Form1_Toolbar->QCCom321->Opened());
    QVERIFY(endsProgram([] { Form1_Toolbar->BitBtn1->click(); }));
    // Only the port differs from the design settings: the 2 chosen in the port window has reached
    // the file through Submit and Quit.
    QCOMPARE(readFile("Tavelin.cfg"), designSettings(2));
    QVERIFY(m_errors->messages.isEmpty());
}

void TestStartup::closingTheFirstRunWindow() {
    Program program(testSerialBackend());
    program.showMainWindow();
    // A QPointer turns null when its window is deleted, so the wait below can watch for that; a
    // plain pointer would be left dangling.
    QPointer<TCOM_Port_Sel_Init> window = Form1_Toolbar->firstRunPortWindow();
    // The port window is the only one visible at this moment, yet closing it must bring up the
    // toolbar and not end the program.
    QVERIFY(!endsProgram([&] { window->close(); }));
    QTRY_VERIFY(!window);  // destroyed
    QVERIFY(!Form1_Toolbar->firstRunPortWindow());
    QVERIFY(Form1_Toolbar->isVisible() && Form1_Toolbar->isEnabled());
    QVERIFY(!Form1_Toolbar->QCCom321->Opened());
    QVERIFY(endsProgram([] { Form1_Toolbar->BitBtn1->click(); }));
    // Closed without Submit, the window leaves the port at its default, so Quit saves 1.
    QCOMPARE(readFile("Tavelin.cfg"), designSettings(1));
}

void TestStartup::startsFromTheSettingsFile() {
    // Nine numbers: the toolbar's x and y, then x and y for three more windows, then the port.
    // Here the toolbar goes to -5,300 and the port is 3. The six between differ from the design
    // values on purpose, so the saved file shows which ones were used.
    writeFile("Tavelin.cfg", settingsText({-5, 300, 10, 20, 30, 40, 50, 60, 3}));
    Program program(testSerialBackend());
    program.showMainWindow();
    QCOMPARE(visibleWindows(), QList<QWidget*>{Form1_Toolbar});
    QVERIFY(Form1_Toolbar->isEnabled());
    // At x = -5 the toolbar is just partly off the left edge, so the saved place is kept as it is;
    // a place on no screen at all is treated in toolbarOnNoScreenComesBackOnOne().
    QCOMPARE(Form1_Toolbar->pos(), QPoint(-5, 300));
    QCOMPARE(Form1_Toolbar->QCCom321->Port(), 3);
    // Reading a port number from the file selects the port but does not open it.
    QVERIFY(!Form1_Toolbar->QCCom321->Opened());
    QVERIFY(!Form1_Toolbar->firstRunPortWindow());
    // Windows not shown keep their design places; the saved file says so.
    QVERIFY(endsProgram([] { Form1_Toolbar->BitBtn1->click(); }));
    QCOMPARE(readFile("Tavelin.cfg"), settingsText({-5, 300, 2, 80, 466, 80, 2, 353, 3}));
}

void TestStartup::toolbarOnNoScreenComesBackOnOne() {
    // A place on a screen that is gone: the toolbar comes back whole on the one there is.
    writeFile("Tavelin.cfg", settingsText({5000, 4000, 10, 20, 30, 40, 50, 60, 3}));
    Program program(testSerialBackend());
    program.showMainWindow();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Uses frameGeometry(), which includes the title bar and borders, so the user can also get
    // hold of the window to move it.
    QVERIFY2(screen.contains(Form1_Toolbar->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                            .arg(Form1_Toolbar->x())
                            .arg(Form1_Toolbar->y())
                            .arg(Form1_Toolbar->frameGeometry().width())
                            .arg(Form1_Toolbar->frameGeometry().height())
                            .arg(screen.width())
                            .arg(screen.height())));
}

// The settings are applied line by line. "40" becomes the toolbar's x; "forty" fails and ends the
// reading, so y stays at its design value 1 and the port at 1. The result is the place 40,1, one
// message, and a toolbar that can still be used.
void TestStartup::badSettingsLineKeepsWhatWasApplied() {
    writeFile("Tavelin.cfg", "40\r\nforty\r\n");
    Program program(testSerialBackend());
    program.showMainWindow();
    QCOMPARE(m_errors->messages, QStringList{QStringLiteral("'forty' is not a valid integer value")});
    QVERIFY(Form1_Toolbar->isVisible() && Form1_Toolbar->isEnabled());
    QCOMPARE(Form1_Toolbar->pos(), QPoint(40, 1));
    QCOMPARE(Form1_Toolbar->QCCom321->Port(), 1);
}

void TestStartup::closingTheToolbarSavesAndEnds() {
    writeFile("Tavelin.cfg", settingsText({7, 8, 10, 20, 30, 40, 50, 60, 4}));
    Program program(testSerialBackend());
    program.showMainWindow();
    // Moved after the file was read, so the save has to take the window's present place: 7,8 was
    // loaded and 11,12 must be written.
    Form1_Toolbar->move(11, 12);
    QVERIFY(endsProgram([] { Form1_Toolbar->close(); }));
    QVERIFY(!Form1_Toolbar->isVisible());
    QCOMPARE(readFile("Tavelin.cfg"), settingsText({11, 12, 2, 80, 466, 80, 2, 353, 4}));
}

// The save cannot create the file: on Linux the bound folder is gone. Windows removes no folder
// while files in it are open, and the program keeps its trends and events open beside the
// settings file: there a folder took the file's name. Quit and the close box say why and ask:
// Cancel (the default) keeps the program running, to try again; Quit Without Saving ends it.
void TestStartup::failedSaveAsksAndNeverTraps() {
    QTemporaryDir startFolder;
    // The Program is constructed while this folder is current, and that binds its settings file to
    // a full path here.
    QDir::setCurrent(startFolder.path());
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    Program program(testSerialBackend());
    program.showMainWindow();
    // Changing the current folder after the start must not move the settings file: the messages
    // below still have to name the start folder. It also leaves the start folder free to be
    // removed.
    QDir::setCurrent(m_dir->path());
#ifdef Q_OS_WIN
    QDir bound(startFolder.path());
    QVERIFY(bound.remove("Tavelin.cfg") && bound.mkdir("Tavelin.cfg"));
#else
    QVERIFY(startFolder.remove());
#endif
    // The text up to the system's own reason. That reason differs between platforms, so the checks
    // compare the beginning and the end and leave the middle open.
    const QString cannot =
        QStringLiteral("Orvanel_Tavelin|Cannot write %1: ")
            .arg(QDir::toNativeSeparators(QDir(startFolder.path()).filePath("Tavelin.cfg")));
    // No answer is queued, so the box gets its default, Cancel, and the program goes on.
    QVERIFY(!endsProgram([] { Form1_Toolbar->BitBtn1->click(); }));
    QCOMPARE(m_dialogs->dialogs->quitTexts.size(), 1);
    QVERIFY2(m_dialogs->dialogs->quitTexts[0].startsWith(cannot),
             qPrintable(m_dialogs->dialogs->quitTexts[0]));
    QVERIFY(m_dialogs->dialogs->quitTexts[0].endsWith(QStringLiteral(".\n\nThe settings are not saved.")));
    QVERIFY(!m_dialogs->dialogs->quitTexts[0].contains(QStringLiteral("I/O error")));
    // The close box takes the same path as Quit and asks anew. A refused close must also leave the
    // toolbar visible, or the user would have no way back to the running program.
    QVERIFY(!endsProgram([] { Form1_Toolbar->close(); }));
    QCOMPARE(m_dialogs->dialogs->quitTexts.size(), 2);
    QVERIFY(Form1_Toolbar->isVisible());
    // True chooses Quit Without Saving, so the very click that was refused above now ends the
    // program. The file still cannot be written.
    m_dialogs->dialogs->quitAnswers = {true};
    QVERIFY(endsProgram([] { Form1_Toolbar->BitBtn1->click(); }));
    m_dialogs->dialogs->quitAnswers = {true};
    QVERIFY(endsProgram([] { Form1_Toolbar->close(); }));
    QVERIFY(!Form1_Toolbar->isVisible());
    // The failure is told through the quit box alone and is not reported a second time as an
    // error.
    QVERIFY(m_errors->messages.isEmpty());
}

// A settings file that became a named pipe: Quit neither waits for a reader nor ends by itself;
// the box names the file, and Quit works again once the file is a file.
void TestStartup::settingsFileThatIsAPipe() {
#ifdef Q_OS_WIN
    QSKIP("Windows has no named pipes in its file system");
#else
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    Program program(testSerialBackend());
    program.showMainWindow();
    // The swap comes after the start, so the program has read an ordinary file and meets the pipe
    // first when it saves.
    QVERIFY(QFile::remove("Tavelin.cfg"));
    // Mode 0600 lets this user open the pipe for writing, so the refusal comes from the kind of
    // file and not from its permissions.
    QCOMPARE(::mkfifo("Tavelin.cfg", 0600), 0);
    // Opening a pipe for writing normally blocks until something reads it. A save that did so
    // would hang the test here instead of coming back with the box.
    QVERIFY(!endsProgram([] { Form1_Toolbar->BitBtn1->click(); }));
    QCOMPARE(m_dialogs->dialogs->quitTexts,
             QStringList{"Orvanel_Tavelin|" + QDir(m_dir->path()).filePath("Tavelin.cfg") +
                         " is not a regular file.\n\nThe settings are not saved."});
    QVERIFY(QFile::remove("Tavelin.cfg"));
    QVERIFY(endsProgram([] { Form1_Toolbar->BitBtn1->click(); }));
    QCOMPARE(readFile("Tavelin.cfg"), designSettings(1));
#endif
}

// A folder this user may not write (a zip unpacked under Program Files): said once at start, with
// the folder and the system's reason and what is not kept; nothing more is said while the program
// runs; Quit says the settings cannot be saved and ends; nothing is made in the folder.
void TestStartup::folderThatCannotBeWritten() {
    // Written while the folder still takes files; from the guard on the next line until the end of
    // the test, it does not.
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    const ReadOnlyWorkingFolder readOnly(m_dir->path());
    // Permissions do not hold back every user, root for one. Without a real refusal the checks
    // below would have nothing to show.
    if (!readOnly.refused()) QSKIP("this file system lets this user write in any folder");
    {
        Program program(testSerialBackend());
        program.showMainWindow();
        // The message may come from the event loop after the window is shown, so the test waits
        // for it instead of looking once.
        QTRY_COMPARE(m_errors->messages.size(), 1);
        const QString said = m_errors->messages[0];
        QVERIFY2(
            said.startsWith(QStringLiteral("Orvanel Tavelin cannot write in the folder it works in, %1: ")
                                .arg(QDir::toNativeSeparators(m_dir->path()))),
            qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral(
                     "Not kept there in this run: the settings (Tavelin.cfg), the trends "
                     "(Tavelin_Trends.txt), the events (Tavelin_Events.txt), the places of "
                     "the windows (Tavelin_Windows.cfg). Quit ends without saving the settings.")),
                 qPrintable(said));
        // Opens and closes another window, then lets the event loop run for 50 ms, so that a
        // second message, even a delayed one, would be counted.
        Form1_Toolbar->Button2_Monitor->click();
        Form_Terminal->close();
        QTest::qWait(50);
        QCOMPARE(m_errors->messages.size(), 1);  // the history files, once, at start
        m_dialogs->dialogs->quitAnswers = {true};
        QVERIFY(endsProgram([] { Form1_Toolbar->BitBtn1->click(); }));
        QCOMPARE(m_dialogs->dialogs->quitTexts.size(), 1);
    }
    // Checked again after the block: the Program's destructor has now run too, and it must neither
    // add a message nor leave a file.
    QCOMPARE(m_errors->messages.size(), 1);
    // Hidden entries are listed as well, so a leftover temporary file with a dotted name would
    // also fail the comparison.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Tavelin.cfg"});
}

// The desktop session ends (a Windows logoff): the settings are saved, and where they cannot be,
// the reason goes to the standard error; the toolbar's close that follows ends without a box.
void TestStartup::sessionEndWaitsOnNoBox() {
    writeFile("Tavelin.cfg", settingsText({7, 8, 2, 80, 466, 80, 2, 353, 1}));
    {
        Program program(testSerialBackend());
        program.showMainWindow();
        Form1_Toolbar->move(11, 12);
        // The save happens within this call; the file is compared before the toolbar is closed,
        // because a session that ends may not wait for that close.
        program.endSession();
        QCOMPARE(readFile("Tavelin.cfg"), settingsText({11, 12, 2, 80, 466, 80, 2, 353, 1}));
        QVERIFY(endsProgram([] { Form1_Toolbar->close(); }));
    }
    // The first Program is gone, but the mark it set is not. Without this, the second one would
    // start as if the session were already ending.
    resetSessionEnding();
    const ReadOnlyWorkingFolder readOnly(m_dir->path());
    if (!readOnly.refused()) QSKIP("this file system lets this user write in any folder");
    {
        Program program(testSerialBackend());
        program.showMainWindow();
        Form1_Toolbar->move(13, 14);
        program.endSession();
        // No answer is queued: had a box been asked, it would have been cancelled and the program
        // would not have ended.
        QVERIFY(endsProgram([] { Form1_Toolbar->close(); }));
        QVERIFY(m_dialogs->dialogs->quitTexts.isEmpty());
    }
    // The file still holds 11,12 from the first run; the move to 13,14 could not be saved and has
    // not damaged what was there.
    QCOMPARE(readFile("Tavelin.cfg"), settingsText({11, 12, 2, 80, 466, 80, 2, 353, 1}));
}

void TestStartup::configWindowPresetsAndCloses() {
    // Port 12 is a number the settings file can hold but the window's spin box, which stops at 8,
    // cannot show.
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 12}));
    Program program(testSerialBackend());
    program.showMainWindow();
    QVERIFY(!COM_Port_Sel->isEnabled());
    Form1_Toolbar->Button1_Config->click();
    QVERIFY(COM_Port_Sel->isVisible() && COM_Port_Sel->isEnabled());
    // While the port window is up the toolbar stays visible but disabled, and closing the port
    // window enables it again.
    QVERIFY(Form1_Toolbar->isVisible() && !Form1_Toolbar->isEnabled());
    QCOMPARE(COM_Port_Sel->SpinEdit1_COMPort->text(), QStringLiteral("8"));  // 12 shows as the nearer bound
    COM_Port_Sel->close();
    QVERIFY(!COM_Port_Sel->isVisible());
    QVERIFY(Form1_Toolbar->isEnabled());
    QCOMPARE(Form1_Toolbar->QCCom321->Port(), 12);  // closing changes nothing

    // Queued before the click, since the box is asked and answered inside click().
    m_dialogs->dialogs->abortAnswers = {true};
    Form1_Toolbar->Button1_Config->click();
    COM_Port_Sel->BitBtn1->click();  // COM8 is not there: the box, then Abort
    QCOMPARE(m_dialogs->dialogs->abortRetryTexts.size(), 1);
    // Submit takes the number shown, 8, and not the 12 that was set. The port keeps 8 although
    // opening it failed and was aborted.
    QCOMPARE(Form1_Toolbar->QCCom321->Port(), 8);
    QVERIFY(!Form1_Toolbar->QCCom321->Opened());
    QVERIFY(!COM_Port_Sel->isVisible());
    QVERIFY(Form1_Toolbar->isVisible() && Form1_Toolbar->isEnabled());
}

void TestStartup::submitWithTheSamePortPurges() {
    PtyDevice pty;
    m_ports->link(1, pty.slavePath());
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    Program program(testSerialBackend());
    program.showMainWindow();
    TQCCom32& com = *Form1_Toolbar->QCCom321;
    QVERIFY(com.Open());
    pty.send("waiting bytes");
    // "waiting bytes" is 13 characters. All of them must have arrived before Submit, or late ones
    // could come in after the purge and spoil the count of 0.
    QVERIFY(waitForBytes(com, 13));
    Form1_Toolbar->Button1_Config->click();
    // The window was preset with the current port, 1, so this submits the same port that is
    // already open.
    COM_Port_Sel->BitBtn1->click();
    QVERIFY(com.Opened());
    QCOMPARE(com.InCount(), 0);
    // New bytes show that the port still receives after the purge, and the exact comparison shows
    // that none of the old ones are left in front of them.
    pty.send("fresh");
    QVERIFY(waitForBytes(com, 5));
    QCOMPARE(com.ReadAvailable(), QByteArray("fresh"));
}

void TestStartup::submitTakesOneForText() {
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 5}));
    Program program(testSerialBackend());
    program.showMainWindow();
    Form1_Toolbar->Button1_Config->click();
    TSpinEdit* spin = COM_Port_Sel->SpinEdit1_COMPort;
    spin->setFocus();
    // With everything selected, an accepted character would replace the 5; that the 5 stays shows
    // that "x" was refused.
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("x"));  // refused
    QCOMPARE(spin->text(), QStringLiteral("5"));
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("--"));  // signs pass, but do not make a number
    // The text "--" has no number in it, so the value falls back to 1, and that is what Submit
    // uses: the port goes from 5 to 1.
    QCOMPARE(spin->Value(), 1);
    COM_Port_Sel->BitBtn1->click();
    QCOMPARE(Form1_Toolbar->QCCom321->Port(), 1);
}

void TestStartup::hintsAndAbout() {
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    Program program(testSerialBackend());
    program.showMainWindow();
    QVERIFY(!Form1_Toolbar->CheckBox1->isChecked());
    // Clicked twice to check both directions: the box drives the program-wide hint switch on and
    // off again.
    Form1_Toolbar->CheckBox1->click();
    QVERIFY(hintsEnabled());
    Form1_Toolbar->CheckBox1->click();
    QVERIFY(!hintsEnabled());

    Form1_Toolbar->About_Button->click();
    QVERIFY(Form3_About->isVisible());
    // Waits until the window is really on the screen, so that the window system's own placing does
    // not override the move that follows.
    QVERIFY(QTest::qWaitForWindowExposed(Form3_About));
    Form3_About->move(100, 120);
    // The memo is a scrolling text widget, whose mouse events go to its viewport; a click sent to
    // the memo itself would not take the path of a user's click.
    QTest::mouseClick(Form3_About->Memo1->viewport(), Qt::LeftButton);
    QVERIFY(!Form3_About->isVisible());
    Form1_Toolbar->About_Button->click();
    QCOMPARE(Form3_About->pos(), QPoint(100, 120));  // shown again where it was left
    QTest::mouseClick(Form3_About->Image1, Qt::LeftButton);
    QVERIFY(!Form3_About->isVisible());
}

// Every window has a way in from the toolbar that a user sees: the seed's buttons for the seed's
// windows, and the Windows menu (in the room above Quit, over none of the seed's controls, which
// keep their places) for the trends, the event log, the period summary and the stability.
void TestStartup::toolbarOpensEveryWindow() {
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    Program program(testSerialBackend());
    program.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1_Toolbar));
    TForm1_Toolbar& bar = *Form1_Toolbar;
    QCOMPARE(bar.size(), QSize(667, 52));
    // The places are in the toolbar's own coordinates, as x, y, width, height. Quit, for example,
    // covers rows 20 to 36 from x = 499 to 547, which leaves the rows above it free.
    const QList<std::pair<QWidget*, QRect>> seed = {
        {bar.GroupBox4, {10, 3, 65, 43}},    {bar.GroupBox1, {92, 3, 179, 44}},
        {bar.GroupBox2, {290, 3, 178, 44}},  {bar.BitBtn1, {499, 20, 49, 17}},
        {bar.Hints, {568, 5, 28, 17}},       {bar.CheckBox1, {574, 20, 16, 16}},
        {bar.About_Button, {611, 6, 47, 42}}};
    QWidget* windows = bar.Button_Windows;
    QVERIFY(windows->isVisible() && windows->isEnabled());
    QVERIFY(bar.rect().contains(windows->geometry()));
    for (const auto& [control, place] : seed) {
        QCOMPARE(control->geometry(), place);
        QVERIFY2(!control->geometry().intersects(windows->geometry()), qPrintable(control->objectName()));
    }
    // InstantPopup opens the menu at the first press, with no delay and no separate arrow to hit.
    QCOMPARE(bar.Button_Windows->popupMode(), QToolButton::InstantPopup);
    QStringList texts;
    for (QAction* action : bar.WindowsMenu->actions())
        if (!action->isSeparator()) texts << action->text();
    QCOMPARE(texts, (QStringList{"Trends...", "Event Log...", "Summary of the Period...",
                                 "Frequency Stability..."}));
    // trigger() does what choosing the entry does, without opening the menu, whose popup would
    // wait for input.
    for (QAction* action : bar.WindowsMenu->actions())
        if (!action->isSeparator()) action->trigger();
    // The window titles differ from the menu's texts: "Trends..." opens "Orvanel Trends". The
    // search goes by title through all top-level widgets and so does not depend on the windows'
    // types.
    const QStringList titles = {"Orvanel Trends", "Orvanel Events", "Orvanel Trends Summary",
                                "Frequency Stability"};
    for (const QString& title : titles) {
        bool shown = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown = shown || (w->isVisible() && w->windowTitle() == title);
        QVERIFY2(shown, qPrintable(title));
    }
    // The toolbar's hint names them.
    QVERIFY(bar.Button_Windows->toolTip().contains(
        QLatin1String("Trends, Event Log, Summary of the Period and Frequency Stability")));
}

void TestStartup::closeBoxWhileConfigIsUp() {
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    Program program(testSerialBackend());
    program.showMainWindow();
    Form1_Toolbar->Button1_Config->click();
    QVERIFY(Form1_Toolbar->isVisible() && !Form1_Toolbar->isEnabled());
    // While the port window is up, the toolbar's close is refused: it neither ends the program nor
    // hides a window. After the port window is closed, the same close works.
    QVERIFY(!endsProgram([] { Form1_Toolbar->close(); }));
    QVERIFY(Form1_Toolbar->isVisible() && COM_Port_Sel->isVisible());
    COM_Port_Sel->close();
    QVERIFY(endsProgram([] { Form1_Toolbar->close(); }));
}

void TestStartup::enterOnTheFocusedAboutButton() {
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    Program program(testSerialBackend());
    program.showMainWindow();
    // A widget gets the keyboard focus only in an active window, so the toolbar has to be active
    // before setFocus() can count.
    Form1_Toolbar->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1_Toolbar));
    Form1_Toolbar->About_Button->setFocus();
    QTest::keyClick(Form1_Toolbar->About_Button, Qt::Key_Return);
    QVERIFY(Form3_About->isVisible());
    // Return must press the button that has the focus and not open the monitor window in its
    // place.
    QVERIFY(!Form_Terminal->isVisible());
}

namespace {
// Pixels in the teal of the toolbar's captions (anti-aliased edges included).
int tealPixels(QWidget* widget) {
    // grab() renders the widget itself, so other windows lying over it do not change the count.
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Green and blue must both exceed red by more than 50 and lie close together. Teal
            // 0,128,128 passes; grey 128,128,128 does not, as its channels are equal. An edge
            // pixel halfway between teal and grey 192 is 96,160,160 and still passes, since 160 is
            // above 146.
            if (c.green() > c.red() + 50 && c.blue() > c.red() + 50 && qAbs(c.green() - c.blue()) < 30)
                ++count;
        }
    return count;
}
}  // namespace

void TestStartup::disabledToolbarButtonsLookDisabled() {
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    Program program(testSerialBackend());
    program.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1_Toolbar));
    // Logging is off: Start is enabled, Stop disabled; with the monitor up, Config is disabled.
    QVERIFY(tealPixels(Form1_Toolbar->Button4_Start) > 0);
    // Counted while Config is enabled, so that the zero found after it is disabled means a change
    // of colour and not a caption that was not teal to begin with.
    QVERIFY(tealPixels(Form1_Toolbar->Button1_Config) > 0);
    QVERIFY(!Form1_Toolbar->Button5_Stop->isEnabled());
    QCOMPARE(tealPixels(Form1_Toolbar->Button5_Stop), 0);
    Form1_Toolbar->Button2_Monitor->click();
    QVERIFY(!Form1_Toolbar->Button1_Config->isEnabled());
    QCOMPARE(tealPixels(Form1_Toolbar->Button1_Config), 0);
    // Disabled, the caption still shows, in the disabled text colour of the toolbar's palette.
    const QColor disabled =
        Form1_Toolbar->Button1_Config->palette().color(QPalette::Disabled, QPalette::ButtonText);
    // The palette has to give disabled text a colour of its own, or the two states would look the
    // same.
    QVERIFY(disabled !=
            Form1_Toolbar->Button1_Config->palette().color(QPalette::Active, QPalette::ButtonText));
    // The corner pixel lies on the button's ground, away from the caption. If it had the disabled
    // text colour, the caption would vanish into it.
    QVERIFY(Form1_Toolbar->Button1_Config->grab().toImage().pixelColor(0, 0) != disabled);
}

void TestStartup::hintsShowOverInactiveWindows() {
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 1}));
    Program program(testSerialBackend());
    program.showMainWindow();
    // Hints are off at the start, and with them off no tooltip would appear.
    setHintsEnabled(true);
    Stats_Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Stats_Form));
    Form1_Toolbar->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1_Toolbar));
    QVERIFY(!Stats_Form->isActiveWindow());
    // The pointer rests on a button of the statistics window, which is not the active one.
    QAbstractButton* target = nullptr;
    // Any visible button with a hint will do; the loop keeps the last one it finds.
    for (QAbstractButton* b : Stats_Form->findChildren<QAbstractButton*>())
        if (!b->toolTip().isEmpty() && b->isVisible()) target = b;
    QVERIFY(target);
    QTest::mouseMove(target, target->rect().center());
    // A tooltip appears after a delay of Qt's own, so up to five seconds are allowed.
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    QCOMPARE(QToolTip::text(), target->toolTip());
    // Switched off by hand because cleanup() does not touch the hint switch.
    setHintsEnabled(false);
}

void TestStartup::controlsHaveAccessibleNamesAndValues() {
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 2, 353, 3}));
    Program program(testSerialBackend());
    program.showMainWindow();
    QStringList unnamed;
    // Goes through all widgets, hidden ones too, so windows that have not been opened are checked
    // as well.
    for (QWidget* w : QApplication::allWidgets()) {
        // The line edit inside a spin box is left out: it is a part of that control, and the spin
        // box carries the name.
        const bool control =
            qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
            (qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w->parentWidget()));
        // Widgets outside the program's own forms, such as those Qt makes for itself, are passed
        // over.
        if (!control || !qobject_cast<TForm*>(w->window())) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << w->window()->objectName() + QLatin1Char('.') + w->objectName();
    }
    // allWidgets() has no fixed order; sorting keeps the failure text the same from run to run.
    unnamed.sort();
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char(' '))));

    Form1_Toolbar->Button1_Config->click();
    QAccessibleInterface* spin = QAccessible::queryAccessibleInterface(COM_Port_Sel->SpinEdit1_COMPort);
    QVERIFY(spin && spin->valueInterface());
    QCOMPARE(spin->valueInterface()->currentValue().toInt(), 3);
    // Two steps take the value from 3 to 5. The same interface is read again, so it has to follow
    // the control and not keep the value it first gave.
    COM_Port_Sel->SpinEdit1_COMPort->stepBy(2);
    QCOMPARE(spin->valueInterface()->currentValue().toInt(), 5);
    QCOMPARE(spin->valueInterface()->maximumValue().toInt(), 8);
}

// A working folder named with bytes that are not UTF-8, with the ports folder in it: the settings
// file is found, COM3 leads through its link, a log file chosen there is not replaced unasked and
// takes the lines, and Quit saves. On Windows, a folder named outside the ANSI code page.
void TestStartup::folderNotNamedInUtf8() {
    PtyDevice pty;
#ifdef Q_OS_WIN
    const QString folder = makeFolderOutsideAnsiCodePage(m_dir->path());
    QVERIFY(!folder.isEmpty());
    QVERIFY(QDir::setCurrent(folder));
    m_ports->link(3, pty.slavePath());
#else
    FolderNotNamedInUtf8 folder(m_dir->path());
    QVERIFY(folder.made());
    // Uses the system call with the raw bytes, because a QString cannot be relied on to carry a
    // name that is not UTF-8 through unchanged.
    QCOMPARE(::chdir(folder.bytes().constData()), 0);
    const QByteArray config = folder.bytes("config");
    // mkdir makes one level at a time, so the parents come before the folders in them.
    for (const QByteArray& f : {config, config + "/Orvanel_Tavelin", config + "/Orvanel_Tavelin/ports"})
        QCOMPARE(::mkdir(f.constData(), 0700), 0);
    // The link is made by hand because m_ports->link() would put it in the ports folder from
    // init(), which is not the one under the odd name.
    QCOMPARE(::symlink(QFile::encodeName(pty.slavePath()).constData(),
                       (config + "/Orvanel_Tavelin/ports/COM3").constData()),
             0);
    // Set before the Program is constructed, so that the program looks for its ports under the new
    // folder.
    qputenv("XDG_CONFIG_HOME", config);  // put back by the ports folder of init()
#endif
    QVERIFY(writeFile("Tavelin.cfg", settingsText({-5, 300, 10, 20, 30, 40, 50, 60, 3})));
    QVERIFY(writeFile("log.txt", "kept\r\n"));

    Program program(testSerialBackend());
    program.showMainWindow();
    QVERIFY(!Form1_Toolbar->firstRunPortWindow());
    QCOMPARE(Form1_Toolbar->pos(), QPoint(-5, 300));
    QCOMPARE(Form1_Toolbar->QCCom321->Port(), 3);
    Form1_Toolbar->Button2_Monitor->click();
    QVERIFY(Form1_Toolbar->QCCom321->Opened());

    // The dialog names the folder as Qt does.
    m_dialogs->dialogs->fileAnswers.push_back(QDir::currentPath() + "/log.txt");
    // The file dialog is answered inside this click. The chosen file already exists, so the
    // confirmation window comes up before any logging begins.
    Form1_Toolbar->Button4_Start->click();
    QVERIFY(Form_Confirm_Ovrwr->isVisible());
    // While the question is open, the file must still hold just what it held before.
    QCOMPARE(readFile("log.txt"), QByteArray("kept\r\n"));
    Form_Confirm_Ovrwr->Button2_Append->click();
    QVERIFY(program.session().log().on());
    // Given without a line ending; the log adds the "\\r\\n" that the comparison below expects
    // after it.
    const QByteArray line = "L .  2000 . . 6800 0001 0000 0001 00";
    program.session().log().append(line);
    Form1_Toolbar->Button5_Stop->click();
    QCOMPARE(readFile("log.txt"), "kept\r\n" + line + "\r\n");

    QVERIFY(endsProgram([] { Form1_Toolbar->BitBtn1->click(); }));
    QCOMPARE(m_errors->messages, QStringList());
    // The monitor was opened in this run, so its actual place is saved as the third and fourth
    // numbers. The other two windows were not, and keep their design places: 466,80 and 2,353.
    const QPoint monitor = Form_Terminal->pos();
    QCOMPARE(readFile("Tavelin.cfg"), settingsText({-5, 300, monitor.x(), monitor.y(), 466, 80, 2, 353, 3}));
}

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
