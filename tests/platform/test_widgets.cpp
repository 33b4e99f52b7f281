// The behaviour the windows rely on: radio groups with a detachable click handler, edits with a
// key hook, show handlers that run once per showing, default and cancel buttons, the handler wrapper.
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "platform/application.h"
#include "platform/errors.h"
#include "platform/widgets.h"
#include "support/recorders.h"

using namespace orvanel;

namespace {
class CountingForm : public TForm {
public:
    int shows = 0;
    bool refuseClose = false;
    bool failCloseQuery = false;
    int closes = 0;

protected:
    void FormShow() override { ++shows; }
    void FormCloseQuery(bool& canClose) override {
        if (failCloseQuery) throw Error(QStringLiteral("cannot"));
        canClose = !refuseClose;
    }
    void FormClose() override { ++closes; }
};
}  // namespace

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
};

void TestWidgets::radioGroupCallsHandlerOnEveryChange() {
    TRadioGroup group(QStringLiteral("G"), {QStringLiteral("A"), QStringLiteral("B")}, 2, nullptr);
    int calls = 0;
    group.OnClick = [&] { ++calls; };
    QCOMPARE(group.ItemIndex(), -1);
    group.setItemIndex(1);  // by the program
    QCOMPARE(calls, 1);
    group.setItemIndex(1);  // no change
    QCOMPARE(calls, 1);
    group.show();
    QTest::mouseClick(group.item(0), Qt::LeftButton);  // by the user
    QCOMPARE(group.ItemIndex(), 0);
    QCOMPARE(calls, 2);
    QTest::mouseClick(group.item(0), Qt::LeftButton);  // the selected item
    QCOMPARE(calls, 2);
    const auto handler = group.OnClick;
    group.OnClick = nullptr;  // detached
    group.setItemIndex(1);
    QCOMPARE(calls, 2);
    group.OnClick = handler;
    group.setItemIndex(-1);
    QCOMPARE(calls, 3);
    QVERIFY(!group.item(0)->isChecked() && !group.item(1)->isChecked());
}

void TestWidgets::keyHookSwallowsAndPasses() {
    TKeyEdit edit;
    QList<int> seen;
    edit.OnKeyPress = [&](QChar& key) {
        seen << key.unicode();
        if (key != QChar(8) && key != QChar(13) && !key.isDigit()) key = QChar();
    };
    edit.show();
    QTest::keyClicks(&edit, QStringLiteral("1a-2 .3"));
    QCOMPARE(edit.text(), QStringLiteral("123"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.text(), QStringLiteral("12"));
    QTest::keyClick(&edit, Qt::Key_Left);    // types no character: not seen
    QTest::keyClick(&edit, Qt::Key_Delete);  // nor this
    QCOMPARE(edit.text(), QStringLiteral("1"));
    QTest::keyClick(&edit, Qt::Key_Return);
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
    form.showMinimized();  // minimised and restored: no new showing
    form.showNormal();
    QCOMPARE(form.shows, 2);
}

void TestWidgets::closeQueryDecides() {
    test::ErrorRecorder errors;
    CountingForm form;
    form.show();
    form.refuseClose = true;
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    form.refuseClose = false;
    form.failCloseQuery = true;  // a failing close query stops the close and is reported
    QVERIFY(!form.close());
    QCOMPARE(errors.messages, QStringList{QStringLiteral("cannot")});
    form.failCloseQuery = false;
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    QCOMPARE(form.closes, 1);
}

void TestWidgets::enterPressesFocusedOrDefaultButton() {
    TForm form;
    auto* first = new QPushButton(QStringLiteral("first"), &form);
    auto* second = new QPushButton(QStringLiteral("second"), &form);
    auto* cancel = new QPushButton(QStringLiteral("cancel"), &form);
    auto* check = new QWidget(&form);
    check->setFocusPolicy(Qt::StrongFocus);
    form.DefaultButton = first;
    form.CancelButton = cancel;
    QStringList clicks;
    for (auto* b : {first, second, cancel})
        QObject::connect(b, &QPushButton::clicked, &form, [&clicks, b] { clicks << b->text(); });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    check->setFocus();
    QTest::keyClick(check, Qt::Key_Return);
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Return);
    QTest::keyClick(check, Qt::Key_Escape);
    QCOMPARE(clicks, (QStringList{"first", "second", "cancel"}));
}

void TestWidgets::handlerWrapperReportsWithFullStop() {
    test::ErrorRecorder errors;
    QVERIFY(!runHandler([] { throw InOutError(5); }));
    QVERIFY(runHandler([] {}));
    QCOMPARE(errors.messages, QStringList{QStringLiteral("I/O error 5")});
    QCOMPARE(errorBoxText(QStringLiteral("I/O error 5")), QStringLiteral("I/O error 5."));
    QCOMPARE(errorBoxText(QStringLiteral("Done.")), QStringLiteral("Done."));
}

void TestWidgets::memoScrollsLinesThrough() {
    TMemo memo;
    memo.setLines(QStringList(3, QString()));
    for (const QString& line :
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}) {
        memo.deleteLine(0);
        memo.insertLine(2, line);
    }
    QCOMPARE(memo.lines(), (QStringList{"b", "c", "d"}));
    QCOMPARE(memo.toPlainText(), QStringLiteral("b\nc\nd"));
    memo.insertLine(0, QStringLiteral("z"));  // anywhere else the whole text is set again
    QCOMPARE(memo.toPlainText(), QStringLiteral("z\nb\nc\nd"));
}

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
