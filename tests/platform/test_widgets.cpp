// The behaviour the windows rely on: radio groups with a detachable click handler, edits with a
// key hook, show handlers that run once per showing, default and cancel buttons, the handler wrapper.
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/widgets.h"
#include "support/files.h"
#include "support/recorders.h"

using namespace orvanel;

namespace {
// A form whose handlers count their calls and whose close query can be told to refuse or to throw.
// The tests set the two switches between calls of close() and then read the counters.
class CountingForm : public TForm {
public:
    int shows = 0;
    bool refuseClose = false;
    bool failCloseQuery = false;
    int closes = 0;

protected:
    void FormShow() override { ++shows; }
    void FormCloseQuery(bool& canClose) override {
        // Thrown before canClose is touched, so the form has to treat the exception itself as a
        // refusal.
        if (failCloseQuery) throw Error(QStringLiteral("cannot"));
        canClose = !refuseClose;
    }
    void FormClose() override { ++closes; }
};
}  // namespace

// Each slot builds the widgets it needs on its own stack and shares no members with the others.
// Where a modal dialog is opened, the answer is arranged beforehand, because the call does not
// return until the dialog is closed.
class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void radioGroupCallsHandlerOnEveryChange();
    void keyHookSwallowsAndPasses();
    void showHandlerRunsOncePerShowing();
    void closeQueryDecides();
    void enterPressesFocusedOrDefaultButton();
    void handlerWrapperReportsWithFullStop();
    void memoScrollsLinesThrough();
    void warningBoxRetriesUnlessAbort_data();
    void warningBoxRetriesUnlessAbort();
    void allFilesFilterListsEveryFile();
    void dialogInAFolderNotNamedInUtf8();
    void backgroundHintShowsOnTheBackgroundAlone();
};

namespace {
// Runs answer on the modal dialog that is up next, once it is shown.
template <class Dialog>
void whenShown(std::function<void(Dialog*)> answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        // No dialog yet, one of another type, or one not on screen: the next tick looks again.
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the answer runs, since the answer may process events and a further tick
        // would answer twice. The timer is deleted later because this code runs from its own
        // signal.
        poll->stop();
        poll->deleteLater();
        answer(dialog);
    });
    poll->start(20);
}
}  // namespace

void TestWidgets::radioGroupCallsHandlerOnEveryChange() {
    TRadioGroup group(QStringLiteral("G"), {QStringLiteral("A"), QStringLiteral("B")}, 2, nullptr);
    int calls = 0;
    group.OnClick = [&] { ++calls; };
    // -1 stands for no item selected, the state at the start.
    QCOMPARE(group.ItemIndex(), -1);
    group.setItemIndex(1);  // by the program
    // A change made by the program calls the handler just as a click does. Code that must not
    // trigger it detaches the handler first, as done further down.
    QCOMPARE(calls, 1);
    group.setItemIndex(1);  // no change
    QCOMPARE(calls, 1);
    group.show();
    QTest::mouseClick(group.item(0), Qt::LeftButton);  // by the user
    QCOMPARE(group.ItemIndex(), 0);
    QCOMPARE(calls, 2);
    QTest::mouseClick(group.item(0), Qt::LeftButton);  // the selected item
    QCOMPARE(calls, 2);
    // A copy is kept so that the same handler can be put back after the silent change.
    const auto handler = group.OnClick;
    group.OnClick = nullptr;  // detached
    group.setItemIndex(1);
    QCOMPARE(calls, 2);
    group.OnClick = handler;
    // The change made while detached is not reported afterwards: the count goes from 2 to 3 for
    // this call alone.
    group.setItemIndex(-1);
    QCOMPARE(calls, 3);
    // Exclusive radio buttons do not normally let the checked one be unchecked, so clearing the
    // index is checked on the buttons too.
    QVERIFY(!group.item(0)->isChecked() && !group.item(1)->isChecked());
}

void TestWidgets::keyHookSwallowsAndPasses() {
    TKeyEdit edit;
    QList<int> seen;
    // The hook gets the character by reference. Setting it to the null character swallows the key;
    // leaving it alone lets the edit handle it. Characters are noted before the filter, so refused
    // ones are in the list too.
    edit.OnKeyPress = [&](QChar& key) {
        seen << key.unicode();
        if (key != QChar(8) && key != QChar(13) && !key.isDigit()) key = QChar();
    };
    edit.show();
    QTest::keyClicks(&edit, QStringLiteral("1a-2 .3"));
    // Of the seven characters typed, the letter, the minus, the blank and the point were
    // swallowed.
    QCOMPARE(edit.text(), QStringLiteral("123"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.text(), QStringLiteral("12"));
    QTest::keyClick(&edit, Qt::Key_Left);    // types no character: not seen
    QTest::keyClick(&edit, Qt::Key_Delete);  // nor this
    // Left puts the cursor between 1 and 2, and Delete removes the 2, so both keys worked without
    // passing through the hook.
    QCOMPARE(edit.text(), QStringLiteral("1"));
    QTest::keyClick(&edit, Qt::Key_Return);
    // Return arrives as 13, Backspace as 8, once. Delete must not turn up as 127, the character
    // its key event may carry.
    QCOMPARE(seen.last(), 13);
    QCOMPARE(seen.count(8), 1);
    QVERIFY(!seen.contains(127));
}

void TestWidgets::showHandlerRunsOncePerShowing() {
    CountingForm form;
    form.show();
    form.show();  // already visible
    QCOMPARE(form.shows, 1);
    form.hide();
    form.show();
    QCOMPARE(form.shows, 2);
    // The window may get further show events here, but it was never hidden, so the handler must
    // not run again.
    form.showMinimized();  // minimised and restored: no new showing
    form.showNormal();
    QCOMPARE(form.shows, 2);
}

void TestWidgets::closeQueryDecides() {
    // Collects the errors reported while it exists, so that they can be compared.
    test::ErrorRecorder errors;
    CountingForm form;
    form.show();
    form.refuseClose = true;
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    form.refuseClose = false;
    form.failCloseQuery = true;  // a failing close query stops the close and is reported
    // The exception must not escape from close(): it turns into a refusal and one recorded
    // message.
    QVERIFY(!form.close());
    QCOMPARE(errors.messages, QStringList{QStringLiteral("cannot")});
    form.failCloseQuery = false;
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    // The two refused attempts never reached the close handler; only the accepted one did.
    QCOMPARE(form.closes, 1);
}

void TestWidgets::enterPressesFocusedOrDefaultButton() {
    TForm form;
    auto* first = new QPushButton(QStringLiteral("first"), &form);
    auto* second = new QPushButton(QStringLiteral("second"), &form);
    auto* cancel = new QPushButton(QStringLiteral("cancel"), &form);
    auto* tool = new QToolButton(&form);
    tool->setText(QStringLiteral("tool"));
    tool->setFocusPolicy(Qt::StrongFocus);
    auto* check = new QWidget(&form);
    // A plain QWidget takes no focus by default. It stands for a control that does nothing with
    // Enter or Escape itself, so that the form has to handle them.
    check->setFocusPolicy(Qt::StrongFocus);
    form.DefaultButton = first;
    form.CancelButton = cancel;
    QStringList clicks;
    // The element type is spelled out because the list mixes push buttons and a tool button, from
    // which no common type can be deduced.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{first, second, cancel, tool})
        QObject::connect(b, &QAbstractButton::clicked, &form, [&clicks, b] { clicks << b->text(); });
    form.show();
    // Focus and key events are dependable only once the window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    check->setFocus();
    QTest::keyClick(check, Qt::Key_Return);
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Return);
    tool->setFocus();  // a focused tool button (the toolbar's About) is pressed as well
    QTest::keyClick(tool, Qt::Key_Return);
    QTest::keyClick(check, Qt::Key_Escape);
    // In order: Enter on the plain widget went to the default button, Enter on a focused button
    // went to that button and not to the default, and Escape went to the cancel button.
    QCOMPARE(clicks, (QStringList{"first", "second", "tool", "cancel"}));
}

void TestWidgets::handlerWrapperReportsWithFullStop() {
    test::ErrorRecorder errors;
    // An exception makes the wrapper return false and report the message. The code 5 does not
    // appear in it.
    QVERIFY(
        !runHandler([] { throw InOutError(QStringLiteral("Cannot write log.txt: Permission denied"), 5); }));
    QVERIFY(runHandler([] {}));
    // One message only: the handler that succeeded reported nothing. The text is recorded without
    // a full stop, which errorBoxText() adds for display and does not double.
    QCOMPARE(errors.messages, QStringList{QStringLiteral("Cannot write log.txt: Permission denied")});
    QCOMPARE(errorBoxText(errors.messages.first()),
             QStringLiteral("Cannot write log.txt: Permission denied."));
    QCOMPARE(errorBoxText(QStringLiteral("Done.")), QStringLiteral("Done."));
}

void TestWidgets::memoScrollsLinesThrough() {
    TMemo memo;
    // Three empty lines give the memo its fixed height; each pass below removes the top line and
    // adds one at the bottom.
    memo.setLines(QStringList(3, QString()));
    for (const QString& line :
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}) {
        memo.deleteLine(0);
        // After the deletion two lines are left, so index 2 is the position behind the last one.
        // Four passes through three lines push out the blanks and then a.
        memo.insertLine(2, line);
    }
    QCOMPARE(memo.lines(), (QStringList{"b", "c", "d"}));
    // The text is compared as well as the lines, to show that no empty paragraph is left at either
    // end.
    QCOMPARE(memo.toPlainText(), QStringLiteral("b\nc\nd"));
    memo.insertLine(0, QStringLiteral("z"));  // anywhere else the whole text is set again
    QCOMPARE(memo.toPlainText(), QStringLiteral("z\nb\nc\nd"));
}

void TestWidgets::warningBoxRetriesUnlessAbort_data() {
    // The answer is either a button's caption or one of the words Enter, Escape and close, which
    // warningBoxRetriesUnlessAbort() turns into a key press or a closing.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("aborts");
    QTest::newRow("Abort") << "Abort" << true;
    QTest::newRow("Retry") << "Retry" << false;
    QTest::newRow("Enter: the default") << "Enter" << false;
    QTest::newRow("Escape") << "Escape" << false;
    QTest::newRow("the close box") << "close" << false;
}

void TestWidgets::warningBoxRetriesUnlessAbort() {
    QFETCH(QString, answer);
    QFETCH(bool, aborts);
    QStringList captions;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        QList<QAbstractButton*> buttons = box->buttons();
        // QMessageBox does not promise its buttons in screen order, so they are sorted by position
        // before the captions are compared.
        std::sort(buttons.begin(), buttons.end(),
                  [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        // The ampersand that marks a shortcut letter is not part of the caption the user sees.
        for (QAbstractButton* b : buttons) captions << b->text().remove(QLatin1Char('&'));
        if (answer == QLatin1String("Enter"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (answer == QLatin1String("Escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (answer == QLatin1String("close"))
            box->close();
        else
            for (QAbstractButton* b : buttons)
                if (b->text().remove(QLatin1Char('&')) == answer) b->click();
    });
    // This call opens the box and blocks until the answer arranged above has closed it. Only then
    // are the captions filled in.
    QCOMPARE(dialogs().abortRetry(QStringLiteral("Warning"), QStringLiteral("COM1 cannot be opened.")),
             aborts);
    QCOMPARE(captions, (QStringList{"Abort", "Retry"}));
}

namespace {
// The names the shown dialog lists, once it has read its folder (in the background) and found
// `expected` of them.
QStringList listedNames(QFileDialog& dialog, int expected) {
    // The view is found by the object name that Qt's own file dialog gives it. Without it the
    // result is empty, and the caller's comparison fails.
    auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (!view) return {};
    QStringList listed;
    // Starts afresh on each call, because the model fills in while events are processed and rows
    // may have moved.
    const auto list = [&] {
        listed.clear();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            listed << view->model()->index(row, 0, root).data().toString();
        return listed.size();
    };
    // Waits at most 100 times 50 ms, about five seconds, and stops as soon as enough names are
    // there. The waiting also runs the events that bring the names in.
    for (int i = 0; i < 100 && list() < expected; ++i) QTest::qWait(50);
    // Sorted by character code, capitals first, so that the result does not depend on the order in
    // the view.
    listed.sort();
    return listed;
}
}  // namespace

void TestWidgets::allFilesFilterListsEveryFile() {
    QTemporaryDir dir;
    // The first name has no dot. Taken literally, the pattern *.* would leave it out, but it has
    // to mean all files.
    for (const char* name : {"Orvanel_Log_X", "log.txt", "old.log"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const auto dialog = createOpenFileDialog({QStringLiteral("Open Log File"), dir.path(), QString(),
                                              QStringLiteral("txt"), QStringLiteral("*.*")});
    dialog->show();
    const QStringList listed = listedNames(*dialog, 3);
    dialog->reject();
    QCOMPARE(listed, (QStringList{"Orvanel_Log_X", "log.txt", "old.log"}));
}

// The program working in a folder named with bytes that are not UTF-8: the dialog shows that
// folder, not the one above it, and a name chosen there is named as the program names the folder.
// On Windows, whose names are UTF-16, a folder named with letters outside the ANSI code page.
void TestWidgets::dialogInAFolderNotNamedInUtf8() {
    QTemporaryDir dir;
#ifdef Q_OS_WIN
    const QString folderText = test::makeFolderOutsideAnsiCodePage(dir.path());
    QVERIFY(!folderText.isEmpty());
    QVERIFY(QDir::setCurrent(folderText));
    // Declared after dir and so run before its destructor: the folder is no longer the current one
    // when the tree is deleted.
    const auto leave = qScopeGuard([&] { QDir::setCurrent(dir.path()); });
    // A file in the folder above. If the dialog had opened there instead, this name would show up
    // in the listing.
    QVERIFY(test::writeFile(dir.filePath("beside.txt"), "x"));
    // A relative name, so it lands in the folder just made current.
    QVERIFY(test::writeFile(QStringLiteral("log.txt"), ""));
#else
    test::FolderNotNamedInUtf8 folder(dir.path());
    QVERIFY(folder.made());
    // The folder is entered by its raw bytes, with the system call, so that the step does not
    // depend on a conversion from text. The file inside is created in the same way.
    QCOMPARE(::chdir(folder.bytes().constData()), 0);
    const auto leave = qScopeGuard([&] { QDir::setCurrent(dir.path()); });
    QVERIFY(test::writeFile(dir.filePath("beside.txt"), "x"));
    const int inside = ::open(folder.bytes("log.txt").constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(inside >= 0);
    ::close(inside);
    const QString folderText = folder.text();
#endif
    // The suggested name has no extension. The last check expects .txt at its end, taken from the
    // default extension given here.
    const auto dialog = createOpenFileDialog({QStringLiteral("Open Log File"), QDir::currentPath(),
                                              QStringLiteral("Orvanel_Log_X"), QStringLiteral("txt"),
                                              QStringLiteral("*.*")});
    dialog->show();
    const QStringList listed = listedNames(*dialog, 1);
    // Read while the dialog is still open, before it is rejected.
    const QString chosen = chosenPath(*dialog);
    dialog->reject();
    QCOMPARE(listed, QStringList{"log.txt"});
    QCOMPARE(chosen, folderText + "/Orvanel_Log_X.txt");
}

void TestWidgets::backgroundHintShowsOnTheBackgroundAlone() {
    // Over the window's own background its hint shows; over a control without a hint of its own,
    // none does (a tool tip of the window would show there too).
    TForm window;
    window.resize(300, 200);
    auto* button = new QPushButton(QStringLiteral("Statistics"), &window);
    button->setGeometry(10, 10, 100, 30);
    setBackgroundHint(&window, QStringLiteral("Right click for more"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Sends the tool tip event directly, so no mouse has to rest on the widget and no delay has to
    // pass. An earlier tip is hidden first, so that it cannot be taken for the answer to this
    // probe.
    const auto hintAt = [&](QWidget* widget, QPoint at) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(hintAt(button, QPoint(5, 5)), QString());
    // The point is inside the 300 by 200 window and clear of the button, which covers 10 to 110
    // across and 10 to 40 down.
    QCOMPARE(hintAt(&window, QPoint(200, 150)), QStringLiteral("Right click for more"));
}

// Widgets need a full QApplication, which this main function creates.
QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
