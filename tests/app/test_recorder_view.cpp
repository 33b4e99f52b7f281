// A recorder's CSV in the desktop: its rows in a trends window of their own, new rows as the
// recorder appends them, and its rotation followed (the rows the old file got before the new one
// came, then the new file's); the trends window's File menu asks for such a file.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/recorder_views.h"
#include "device/report_lines.h"
#include "monitor/trends_window.h"
#include "platform/file_follower.h"
#include "platform/utc_time.h"
#include "readings/trend_store.h"
#include "recorder/csv_rows.h"
#include "support/recorders.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
constexpr qint64 kT0 = 1'800'000'000'000;

QByteArray rows(int from, int count) {
    QByteArray text;
    for (int i = from; i < from + count; ++i) {
        const QByteArray dac = QByteArray::number(0x1F40 + i, 16).toUpper();
        const QByteArray line = "L .  " + dac + " . . 6800 0001 0000 " +
                                QByteArray::number(0x100 + i, 16).toUpper().rightJustified(4, '0') + " 00\r\n";
        text += recorder::csvStatusRow(utcFromMSecs(kT0 + i * 16000), StatusLine(line));
    }
    return text;
}
bool append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    return file.write(bytes) == bytes.size();
}
}  // namespace

class TestRecorderView : public QObject {
    Q_OBJECT
private slots:
    void rowsFollowedAcrossRotation();
    void fileCutInPlace_data();
    void fileCutInPlace();
    void fileMenuAsksForTheCsv();
};

void TestRecorderView::rowsFollowedAcrossRotation() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.csv"));
    QVERIFY(append(path, recorder::csvHeader() + rows(0, 3)));
    RecorderView view(path);
    QTRY_COMPARE_WITH_TIMEOUT(view.trends().size(), 3, 10000);
    QCOMPARE(view.trends().at(2).dac, 0x1F42);

    QVERIFY(append(path, rows(3, 2)));
    QTRY_COMPARE_WITH_TIMEOUT(view.trends().size(), 5, 10000);

    // The recorder's rotation: the file renamed away, one more row into it before the recorder
    // reopens, then a new file with its header. Windows gives the same eight rows: the file is
    // held open there too (with the sharing that lets it be renamed), so the old file's last row
    // is read, and the new one is told from it by its file index, not by a birth time that
    // changes as the file grows (Wine) or passes to a new file under the old name (NTFS).
    QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
    QVERIFY(append(path + QStringLiteral(".1"), rows(5, 1)));
    QVERIFY(append(path, recorder::csvHeader() + rows(6, 2)));
    QTRY_COMPARE_WITH_TIMEOUT(view.trends().size(), 8, 10000);
    for (int i = 1; i < view.trends().size(); ++i) QVERIFY(view.trends().at(i).timeMs > view.trends().at(i - 1).timeMs);
    QCOMPARE(view.trends().at(view.trends().size() - 1).dac, 0x1F47);
    QCOMPARE(view.badRows(), 0);
    QVERIFY(view.window().windowTitle().endsWith(QLatin1String("device.csv")));
}

void TestRecorderView::fileCutInPlace_data() {
    QTest::addColumn<bool>("keepsItsStart");  // the cut kept the file's start, or emptied it
    QTest::addColumn<bool>("headerAgain");    // the recorder, reopened, wrote its header again
    QTest::newRow("its end cut away") << true << false;
    QTest::newRow("emptied, rows go on (copytruncate)") << false << false;
    QTest::newRow("emptied, header and rows (copytruncate and a reopen)") << false << true;
}

// A file cut shorter in place: no row is read twice, and the rows written after the cut follow.
void TestRecorderView::fileCutInPlace() {
    QFETCH(bool, keepsItsStart);
    QFETCH(bool, headerAgain);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.csv"));
    const QByteArray before = recorder::csvHeader() + rows(0, 6);
    QVERIFY(append(path, before));
    RecorderView view(path);
    QTRY_COMPARE_WITH_TIMEOUT(view.trends().size(), 6, 10000);
    const qint64 cut = keepsItsStart ? before.size() - rows(4, 2).size() : 0;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(cut));
    }
    // The follower has seen the cut (the recorder writes a row every 16 s, long after it).
    QTRY_VERIFY_WITH_TIMEOUT(view.follower().offset() == cut && !view.follower().busy(), 10000);
    QVERIFY(append(path, (headerAgain ? recorder::csvHeader() : QByteArray()) + rows(6, 3)));
    QTRY_COMPARE_WITH_TIMEOUT(view.trends().size(), 9, 10000);
    QTest::qWait(3 * FileFollower::kPollMs / 2);  // and no more rows come of another look
    QCOMPARE(view.trends().size(), 9);
    for (int i = 1; i < view.trends().size(); ++i)
        QVERIFY(view.trends().at(i).timeMs > view.trends().at(i - 1).timeMs);
    QCOMPARE(view.trends().at(8).dac, 0x1F48);
    QCOMPARE(view.badRows(), 0);
}

void TestRecorderView::fileMenuAsksForTheCsv() {
    TrendStore store;
    TrendsWindow window(store);
    DialogScope dialogs;
    QSignalSpy chosen(&window, &TrendsWindow::recorderCsvChosen);
    dialogs.dialogs->fileAnswers = {std::nullopt, QStringLiteral("/data/device.csv")};
    window.OpenRecorderCsvAction->trigger();  // cancelled
    QCOMPARE(chosen.size(), 0);
    window.OpenRecorderCsvAction->trigger();
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().first().toString(), QStringLiteral("/data/device.csv"));
}

QTEST_MAIN(TestRecorderView)
#include "test_recorder_view.moc"
