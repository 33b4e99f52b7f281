// The mapping of a status line's letters to what the monitor shows, without a window.
#include <QtTest>

#include "device/report_lines.h"
#include "readings/status_view.h"

using namespace orvanel;

// Lets the optional serve as a column type in QTest's data table; the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(std::optional<FieldShow>)

namespace {

// A well-formed line with the four letter fields replaced.
QByteArray line(char fll, char alarm, char change, char type) {
    QByteArray text("L . 1F40 + C 6800 0001 0000 0002 00\r\n");
    text[0] = fll;
    text[2] = alarm;
    text[10] = change;
    text[12] = type;
    return text;
}

// Returns the optional and not a bare FieldShow because a table cell must have exactly its
// column's type.
std::optional<FieldShow> show(const char* text, FieldColour colour) {
    return FieldShow{text, colour};
}
const std::optional<FieldShow> kKeep;  // the label stays as it was

}  // namespace

// Each data row makes one line and checks the whole StatusView got from it. No earlier line is
// involved, so a label left alone shows up as an empty optional.
class TestStatusView : public QObject {
    Q_OBJECT
private slots:
    void letters_data();
    void letters();
};

// A selection of 0 or 1 is the control window's item, 1 for the state 'D'; -1 goes with a state
// letter that has no meaning.
void TestStatusView::letters_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<FieldShow>>("fll");
    QTest::addColumn<std::optional<FieldShow>>("alarm");
    QTest::addColumn<std::optional<FieldShow>>("change");
    QTest::addColumn<std::optional<FieldShow>>("type");
    QTest::addColumn<int>("selection");
    QTest::addColumn<bool>("takesSample");
    using C = FieldColour;
    // The '.' of the alarm gives "None" in lime, while in the change and type fields "None" is
    // white.
    QTest::newRow("locked, coarse up")
        << line('L', '.', '+', 'C') << show("Locked", C::Lime) << show("None", C::Lime)
        << show("Incr", C::Aqua) << show("Coarse", C::Aqua) << 0 << true;
    QTest::newRow("unlocked, bottom rail, fine down")
        << line('U', 'B', '-', 'F') << show("Unlocked", C::Red) << show("BotRail", C::Red)
        << show("Decr", C::Aqua) << show("Fine", C::Aqua) << 0 << true;
    QTest::newRow("disabled, top rail, same")
        << line('D', 'T', '=', '.') << show("Disabled", C::Fuchsia) << show("TopRail", C::Red)
        << show("Same", C::Aqua) << show("None", C::White) << 1 << true;
    QTest::newRow("holdover takes no sample")
        << line('H', 'H', '.', '.') << show("Holdover", C::Yellow) << show("Holdover", C::Red)
        << show("None", C::White) << show("None", C::White) << 0 << false;
    // A 'U' in the alarm field leaves the state at "Locked": each field is read by itself.
    QTest::newRow("unlocked latch, no adjustment")
        << line('L', 'U', '.', '.') << show("Locked", C::Lime) << show("Unlocked", C::Red)
        << show("None", C::White) << show("None", C::White) << 0 << true;
    // 'L', 'C' and '+' do have a meaning, but in other fields; a letter counts only in its own
    // place. An unknown state still takes a sample.
    QTest::newRow("letters without meaning change nothing")
        << line('X', 'L', 'C', '+') << kKeep << kKeep << kKeep << kKeep << -1 << true;
    QTest::newRow("lower case is no letter of the device")
        << line('l', 'b', '+', 'c') << kKeep << kKeep << show("Incr", C::Aqua) << kKeep << -1 << true;
    // One byte, given without line(): the letters that are not there act like unknown ones, and
    // the 'L' still sets the selection to 0.
    QTest::newRow("a cut line: missing letters")
        << QByteArray("L") << show("Locked", C::Lime) << kKeep << kKeep << kKeep << 0 << true;
}

void TestStatusView::letters() {
    QFETCH(QByteArray, text);
    QFETCH(std::optional<FieldShow>, fll);
    QFETCH(std::optional<FieldShow>, alarm);
    QFETCH(std::optional<FieldShow>, change);
    QFETCH(std::optional<FieldShow>, type);
    QFETCH(int, selection);
    QFETCH(bool, takesSample);
    const StatusView view = statusView(StatusLine(text));
    // Two empty optionals are equal and an empty one never equals a filled one, so a label set
    // where the row says kKeep fails here.
    QVERIFY(view.fllState == fll);
    QVERIFY(view.alarmLatch == alarm);
    QVERIFY(view.frequencyChange == change);
    QVERIFY(view.changeType == type);
    QCOMPARE(view.fllSelection, selection);
    QCOMPARE(view.takesSample, takesSample);
}

QTEST_GUILESS_MAIN(TestStatusView)
#include "test_status_view.moc"
