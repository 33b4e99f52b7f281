// The statistics window, created with the other windows as the program creates them, in a
// temporary working folder, and fed through the monitor window's statistics.
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/device_session.h"
#include "app/program.h"
#include "monitor/Stats.h"
#include "monitor/Terminal.h"
#include "platform/colors.h"
#include "support/files.h"
#include "support/pty_device.h"
#include "support/recorders.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {

// Three groups of five: entries 0 to 4 are the current cycle, 5 to 9 the previous one, 10 to 14
// the accumulated values. texts() pairs its values with these names by index and clearButtons()
// picks its groups by index, so a new order must be made in all three places.
const QStringList kValueLabels{"NumCurrSamples", "Curr_Offset",    "Curr_SD",         "Curr_Min",
                               "Curr_Max",       "NumPrevSamples", "Prev_Offset",     "Prev_SD",
                               "Prev_Min",       "Prev_Max",       "NumAccumSamples", "Accumul_Offset",
                               "Accumul_SD",     "Accumul_Min",    "Accumul_Max"};

TLabel* label(const QString& name) {
    return Stats_Form->findChild<TLabel*>(name);
}

// The fifteen labels' captions, "name=caption", in the table's order.
QStringList captions() {
    QStringList shown;
    for (const QString& name : kValueLabels) shown << name + QLatin1Char('=') + label(name)->text();
    return shown;
}

// The expected side of a comparison with captions(): the same "name=caption" form, built from the
// statistics' own texts instead of the window. The name in each entry tells which label differs
// when a comparison fails.
QStringList texts(const StatisticsTexts& t) {
    const QStringList values{t.NumCurrSamples,  t.Curr_Offset,    t.Curr_SD,    t.Curr_Min,    t.Curr_Max,
                             t.NumPrevSamples,  t.Prev_Offset,    t.Prev_SD,    t.Prev_Min,    t.Prev_Max,
                             t.NumAccumSamples, t.Accumul_Offset, t.Accumul_SD, t.Accumul_Min, t.Accumul_Max};
    QStringList shown;
    for (int i = 0; i < kValueLabels.size(); ++i) shown << kValueLabels[i] + QLatin1Char('=') + values[i];
    return shown;
}

QStringList allNone() {
    return texts(StatisticsTexts());
}

}  // namespace

// Each test makes its Program as a local, after init() has set up the folder and the recorders,
// and it is gone again before cleanup() takes them down. Qt Test calls init() and cleanup() around
// every data row too, so no row sees another's windows, statistics or settings file.
class TestStatsWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void window();
    void valueLabels_data();
    void valueLabels();
    void labelsSitInTheirCells();
    void labelsFollowTheTexts();
    void clearButtons();
    void hints_data();
    void hints();
    void positionFromTheSettingsFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PortsFolder> m_ports;
    std::unique_ptr<ErrorRecorder> m_errors;
    std::unique_ptr<DialogScope> m_dialogs;
};

// The folder is entered before the test makes its Program, which looks for Tavelin.cfg in the
// working folder. Being new and empty, it gives the design positions unless the test writes that
// file.
void TestStatsWindow::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(m_dir->path());
    m_ports = std::make_unique<PortsFolder>();
    m_errors = std::make_unique<ErrorRecorder>();
    m_dialogs = std::make_unique<DialogScope>();
}

// Takes down in the reverse order of init(). The Program is already gone, so an error recorded
// while it shut down fails the test as well.
void TestStatsWindow::cleanup() {
    QVERIFY(m_errors->messages.isEmpty());
    m_dialogs.reset();
    m_errors.reset();
    m_ports.reset();
    // Leaves the folder before it is removed; Windows does not delete a process's current folder.
    QDir::setCurrent(QDir::tempPath());
    m_dir.reset();
}

void TestStatsWindow::window() {
    Program program(testSerialBackend());
    QVERIFY(!Stats_Form->isVisible());
    QCOMPARE(Stats_Form->windowTitle(), QStringLiteral("Statistics"));
    QCOMPARE(Stats_Form->size(), QSize(457, 251));
    QCOMPARE(Stats_Form->minimumSize(), Stats_Form->maximumSize());
    QCOMPARE(Stats_Form->Panel1->geometry(), QRect(13, 11, 432, 226));
    QCOMPARE(Stats_Form->Button1->geometry(), QRect(66, 199, 110, 17));
    QCOMPARE(Stats_Form->Button2->geometry(), QRect(312, 199, 110, 17));
    QCOMPARE(Stats_Form->Button1->text(), QStringLiteral("Clear Current Stats"));
    QCOMPARE(Stats_Form->Button2->text(), QStringLiteral("Clear Accumul. Stats"));

    // Without a settings file it opens at its design place; the picture fills the panel.
    Stats_Form->show();
    // A window's place is settled only once the window system has shown it, so the position is
    // read after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(Stats_Form));
    QCOMPARE(Stats_Form->pos(), QPoint(2, 353));
    QCOMPARE(Stats_Form->Image1->geometry(), QRect(0, 0, 430, 223));
    QCOMPARE(captions(), allNone());
}

// Qt Test runs this before init(), with no window to ask, so the rows carry names and expected
// values and valueLabels() looks the label up in its own Program.
void TestStatsWindow::valueLabels_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("fontColour");
    using namespace colors;
    // The three count labels keep the default text colour, taken from the palette so that the rows
    // do not depend on the desktop's theme.
    const QColor text = QPalette().color(QPalette::WindowText);
    const struct {
        const char* name;
        int left, top;
        QColor background, font;
    } rows[] = {{"NumCurrSamples", 63, 113, clYellow, text}, {"Curr_Offset", 126, 64, clYellow, clBlue},
                {"Curr_SD", 125, 114, clYellow, clFuchsia},  {"Curr_Min", 126, 151, clYellow, clRed},
                {"Curr_Max", 126, 175, clYellow, clMaroon},  {"NumPrevSamples", 186, 114, clLime, text},
                {"Prev_Offset", 247, 64, clLime, clBlue},    {"Prev_SD", 247, 113, clLime, clFuchsia},
                {"Prev_Min", 248, 151, clLime, clRed},       {"Prev_Max", 248, 175, clLime, clMaroon},
                {"NumAccumSamples", 309, 113, clAqua, text}, {"Accumul_Offset", 370, 65, clAqua, clBlue},
                {"Accumul_SD", 370, 113, clAqua, clFuchsia}, {"Accumul_Min", 370, 151, clAqua, clRed},
                {"Accumul_Max", 370, 175, clAqua, clMaroon}};
    for (const auto& r : rows) {
        // NumCurrSamples is two pixels larger each way than the others. Curr_Offset, for example,
        // covers x 126 to 180 and y 64 to 76.
        const QSize size = QByteArray(r.name) == "NumCurrSamples" ? QSize(57, 15) : QSize(55, 13);
        QTest::newRow(r.name) << QString::fromLatin1(r.name) << QRect(QPoint(r.left, r.top), size)
                              << r.background << r.font;
    }
}

void TestStatsWindow::valueLabels() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QColor, background);
    QFETCH(QColor, fontColour);
    Program program(testSerialBackend());
    TLabel* l = label(name);
    QVERIFY(l);
    QCOMPARE(l->parentWidget(), Stats_Form->Panel1);
    QCOMPARE(l->geometry(), geometry);
    QCOMPARE(l->color(), background);
    QCOMPARE(l->palette().color(QPalette::WindowText), fontColour);
    // The background colour is painted only with this set; without it the palette could be right
    // and the picture still show through.
    QVERIFY(l->autoFillBackground());
    QVERIFY(l->font().bold());
    QCOMPARE(l->font().pixelSize(), 11);
    QCOMPARE(l->alignment(), Qt::AlignCenter);
    QCOMPARE(l->text(), QStringLiteral("---"));
    QVERIFY(l->toolTip().isEmpty());
}

// Every label covers only its own cell of the drawn table: the picture under it is all of the
// label's background colour, with no grid line or heading hidden beneath.
void TestStatsWindow::labelsSitInTheirCells() {
    Program program(testSerialBackend());
    Stats_Form->show();
    // Grabs the picture alone: the value labels are children of Panel1, not of Image1, so they do
    // not cover what is compared.
    const QImage table = Stats_Form->Image1->grab().toImage();
    // At this size one image pixel is one widget unit and, with the picture at the panel's corner,
    // label positions serve as pixel positions.
    QCOMPARE(table.size(), QSize(430, 223));
    for (const QString& name : kValueLabels) {
        const QRect box = label(name)->geometry();
        // The scan takes in a one-pixel rim around the label. Curr_Min at 126,151 covers x 126 to
        // 180 and y 151 to 163, so x 125 to 181 and y 150 to 164 must be plain yellow.
        for (int y = box.top() - 1; y <= box.bottom() + 1; ++y)
            for (int x = box.left() - 1; x <= box.right() + 1; ++x)
                QVERIFY2(table.pixelColor(x, y) == label(name)->color(),
                         qPrintable(QStringLiteral("%1 at %2,%3").arg(name).arg(x).arg(y)));
    }
    // The buttons sit in the bottom strip, under their groups' colours.
    for (QPushButton* b : {Stats_Form->Button1, Stats_Form->Button2}) {
        // Only the four corners just outside the button are sampled: for Button1, at 66,199 and
        // 110 by 17, they are x 65 and 176, y 198 and 216.
        const QRect box = b->geometry().adjusted(-1, -1, 1, 1);
        for (const QPoint& corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
            QCOMPARE(table.pixelColor(corner), b == Stats_Form->Button1 ? colors::clYellow : colors::clAqua);
    }
}

void TestStatsWindow::labelsFollowTheTexts() {
    Program program(testSerialBackend());
    Stats_Form->show();
    FrequencyStatistics& stats = program.session().statistics();
    // One count above the nominal 26624, which is an offset of 6.25e-09; with a single sample the
    // deviation is zero.
    stats.update(26625, '.');
    // No event loop runs between update() and this comparison, so the labels must have changed
    // within the call.
    QCOMPARE(captions(), texts(stats.texts()));
    QCOMPARE(label("Curr_Offset")->text(), QStringLiteral("6.25e-09"));
    QCOMPARE(label("Curr_SD")->text(), QStringLiteral("0.00"));
    // The '+' ends the cycle with this sample in it: 26625 and 26640 become the previous cycle's
    // two samples, and the current cycle is empty again.
    stats.update(26640, '+');
    QCOMPARE(captions(), texts(stats.texts()));
    QCOMPARE(label("NumPrevSamples")->text(), QStringLiteral("2"));
    QCOMPARE(label("NumCurrSamples")->text(), QStringLiteral("---"));

    // Hidden, it still follows; shown again, it shows the latest texts.
    Stats_Form->hide();
    stats.update(26624, '.');
    Stats_Form->show();
    QCOMPARE(captions(), texts(stats.texts()));
    QCOMPARE(label("NumAccumSamples")->text(), QStringLiteral("3"));
}

void TestStatsWindow::clearButtons() {
    Program program(testSerialBackend());
    Stats_Form->show();
    // Before any sample both buttons leave every value at "---".
    QTest::mouseClick(Stats_Form->Button1, Qt::LeftButton);
    QTest::mouseClick(Stats_Form->Button2, Qt::LeftButton);
    QCOMPARE(captions(), allNone());

    FrequencyStatistics& stats = program.session().statistics();
    // Offsets of 100, 210 and 10 counts. The '+' closes the first two into the previous cycle, so
    // the current cycle holds one sample and the accumulated values three, and each group has
    // something to lose.
    stats.update(26724, '.');
    stats.update(26834, '+');
    stats.update(26634, '.');
    const QStringList before = captions();

    QTest::mouseClick(Stats_Form->Button1, Qt::LeftButton);
    QStringList expected = before;
    for (int i = 0; i < 5; ++i) expected[i] = kValueLabels[i] + QStringLiteral("=---");
    QCOMPARE(captions(), expected);
    // The button empties the statistics themselves; with only the labels cleared, the next sample
    // would bring the old values back.
    QCOMPARE(stats.current().count, 0);
    QCOMPARE(stats.accumulated().count, 3);

    QTest::mouseClick(Stats_Form->Button2, Qt::LeftButton);
    for (int i = 10; i < 15; ++i) expected[i] = kValueLabels[i] + QStringLiteral("=---");
    QCOMPARE(captions(), expected);
    QCOMPARE(label("NumPrevSamples")->text(), QStringLiteral("2"));
    QCOMPARE(stats.accumulated().count, 0);
}

void TestStatsWindow::hints_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    // Adjoining literals are joined without a space, so each piece carries its own; the comparison
    // with the tool tip is exact.
    const QString offset = QStringLiteral(
        "The Averaged Frequency Offset fields (Blue font) display the average difference between the sampled "
        "and "
        "nominal (decimal 26624) frequencies. Available for the current averaging cycle, for the previous "
        "cycle and "
        "as an accumulated value. A unit-less value.");
    const QString deviation = QStringLiteral(
        "The Standard Deviation fields (Pink font) display the standard deviation (dispersion) of the the "
        "frequency "
        "samples. Available for the current averaging cycle, for the previous cycle and as an accumulated "
        "value. A "
        "unit-less value.");
    const QString samples = QStringLiteral(
        "The Number of Samples fields show the sample size for the Averaged Frequency Offset and for the "
        "Standard "
        "Deviation fields. Available for the current averaging cycle, for the previous cycle and as an "
        "accumulated "
        "value.");
    QTest::newRow("Label12")
        << "Label12"
        << "The Current Cycle column (yellow background) shows stats for the current (ongoing) "
           "frequency averaging cycle.";
    QTest::newRow("Label13")
        << "Label13"
        << "The Previous Cycle column (green background) shows stats for the previous frequency "
           "averaging cycle. Once the current cycle ends, the stats are transferred to the "
           "Previous Cycle fields.";
    QTest::newRow("Label14")
        << "Label14"
        << "The Accumulated Totals (blue background) shows stats for a user-defined period. The "
           "period begins when the fields are cleared (\"Clear\" button below). The period will "
           "run until the fields are cleared again.";
    for (const char* name : {"Label1", "Label6", "Label10", "Label11"}) QTest::newRow(name) << name << offset;
    for (const char* name : {"Label2", "Label7", "Label8", "Label9"})
        QTest::newRow(name) << name << deviation;
    for (const char* name : {"Label3", "Label4", "Label5"}) QTest::newRow(name) << name << samples;
    QTest::newRow("Button1") << "Button1"
                             << "This button clears the fields (stats) in the Current Cycle column.";
    QTest::newRow("Button2") << "Button2"
                             << "This button clears the fields (stats) in the Accumulated Totals column.";
    QTest::newRow("Image1") << "Image1" << QString();
}

void TestStatsWindow::hints() {
    QFETCH(QString, name);
    QFETCH(QString, hint);
    Program program(testSerialBackend());
    auto* w = Stats_Form->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->toolTip(), hint);
    // The buttons are no TLabel, so the cast gives null and these checks pass them by. A label
    // with a hint must draw neither text nor background, or it would cover the table picture under
    // it.
    if (auto* zone = qobject_cast<TLabel*>(w)) {
        QVERIFY(zone->text().isEmpty());
        QVERIFY(!zone->autoFillBackground());
    }
}

void TestStatsWindow::positionFromTheSettingsFile() {
    // Must be written before the Program is made. The seventh and eighth values, 40 and 300, are
    // the window's x and y; the first six are the design's.
    writeFile("Tavelin.cfg", settingsText({2, 1, 2, 80, 466, 80, 40, 300, 1}));
    Program program(testSerialBackend());
    Stats_Form->show();
    QCOMPARE(Stats_Form->pos(), QPoint(40, 300));
    // Moved and shown again, it goes back to the file's place.
    Stats_Form->hide();
    Stats_Form->move(100, 100);
    Stats_Form->show();
    QCOMPARE(Stats_Form->pos(), QPoint(40, 300));
}

QTEST_MAIN(TestStatsWindow)
#include "test_stats_window.moc"
