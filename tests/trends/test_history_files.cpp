// The trends and the events kept across runs, file by file: what a power cut leaves at the end of
// a file is dropped and the rest kept and appended to; a compaction writes a file that reads back
// as what the store and the log keep; a file larger than what is kept is read from its newest
// lines; and the lines that wait for a compaction under way are kept when the run ends.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

#include "platform/utc_time.h"
#include "platform/whole_file.h"
#include "readings/trend_history.h"
#include "readings/trend_store.h"
#include "records/event_history.h"
#include "records/event_log.h"
#include "support/files.h"

#if defined(Q_OS_LINUX)
#include <QFile>
#endif

using namespace orvanel;
using namespace orvanel::test;

namespace {
constexpr qint64 kStart = 1798761600000;  // 2027-01-01T00:00:00Z
const QByteArray kTrendHeader = "Orvanel Tavelin trends 1\r\n";
const QByteArray kEventHeader = "Orvanel Tavelin events 1\r\n";

TrendFields fields(int n) {
    return {'L', 0x1F00 + n % 200, 0x6800 + n % 5, (n + 1) & 0xFFFF, 0};
}

QByteArray trendLine(qint64 timeMs, int n) {
    TrendSample sample;
    sample.timeMs = timeMs;
    const TrendFields f = fields(n);
    sample.dac = static_cast<std::uint16_t>(f.dac);
    sample.sampledFrequency = static_cast<std::uint16_t>(f.sampledFrequency);
    sample.timestamp = static_cast<std::uint16_t>(f.timestamp);
    sample.band = FllBand::Locked;
    return TrendHistory::lineText(sample) + "\r\n";
}

QByteArray eventLine(qint64 timeMs, int n) {
    return formatUtcMs(timeMs) + " Port COM1 lost (" + QByteArray::number(n) + ")\r\n";
}

// The resident memory's peak so far, in KiB (0 where it cannot be read).
qint64 peakResidentKiB() {
#if defined(Q_OS_LINUX)
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
#endif
    return 0;
}

bool waitForCompaction(const HistoryFile& file) {
    QElapsedTimer waited;
    waited.start();
    while (file.compacting() && waited.elapsed() < 10000) QTest::qWait(5);
    return !file.compacting();
}
}  // namespace

class TestHistoryFiles : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void tornTailDroppedAndTheRestKept_data();
    void tornTailDroppedAndTheRestKept();
    void trendCompactionReadsBackAsTheStore();
    void compactionOnADiskThatFailsItsSync();
    void eventCompactionReadsBackAsTheLog();
    void clockSetBackKeepsTheFileInOrder_data();
    void clockSetBackKeepsTheFileInOrder();
    void millionEventsKeepTheNewest();
    void endDuringACompactionKeepsTheWaitingLines();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHistoryFiles::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestHistoryFiles::cleanup() {
    m_dir.reset();
}

void TestHistoryFiles::tornTailDroppedAndTheRestKept_data() {
    QTest::addColumn<bool>("trends");
    QTest::addColumn<QByteArray>("whole");  // the lines a power cut left whole
    QTest::addColumn<QByteArray>("torn");   // what it left of the line under way
    QByteArray trends = kTrendHeader + TrendHistory::runText(kStart) + "\r\n";
    for (int i = 0; i < 1002; ++i) trends += trendLine(kStart + 16000 * i, i);
    QByteArray events = kEventHeader;
    for (int i = 0; i < 30; ++i) events += eventLine(kStart + 1000 * i, i);
    QTest::newRow("trends, a line cut short")
        << true << trends << trendLine(kStart + 16000 * 1002, 1002).left(20);
    QTest::newRow("trends, a line without its LF")
        << true << trends << trendLine(kStart + 16000 * 1002, 1002).chopped(1);
    QTest::newRow("trends, blocks the disk never wrote") << true << trends << QByteArray(512, '\0');
    QTest::newRow("trends, the header cut short") << true << QByteArray() << kTrendHeader.left(9);
    QTest::newRow("events, a line cut short") << false << events << eventLine(kStart + 40000, 40).left(33);
    QTest::newRow("events, the header cut short") << false << QByteArray() << kEventHeader.left(24);
}

// After a power cut the last line is cut short: the next start drops that tail (and says so in
// the event log), keeps every whole line before it, and goes on appending after them.
void TestHistoryFiles::tornTailDroppedAndTheRestKept() {
    QFETCH(bool, trends);
    QFETCH(QByteArray, whole);
    QFETCH(QByteArray, torn);
    const QString path = m_dir->filePath(trends ? TrendHistory::kFileName : EventHistory::kFileName);
    QVERIFY(writeFile(path, whole + torn));
    const qsizetype wholeLines = whole.isEmpty() ? 0 : whole.count('\n') - 1;

    TrendStore store;
    EventLog log;
    TrendHistory trendHistory(m_dir->path(), store);
    EventHistory eventHistory(m_dir->path(), log);
    HistoryFile& file = trends ? trendHistory.file() : eventHistory.file();
    const std::optional<QString> refused =
        trends ? trendHistory.load(kStart + 99000000) : eventHistory.load();
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    QVERIFY(file.keeping());
    QCOMPARE(file.tornTail().bytes, qint64(torn.size()));
    if (trends) {
        QCOMPARE(store.size(), int(wholeLines) - (wholeLines > 0 ? 1 : 0));  // less the run line
        store.append(kStart + 99016000, fields(7));
        trendHistory.lineAppended();
        QCOMPARE(readFile(path), (whole.isEmpty() ? kTrendHeader : whole) +
                                     TrendHistory::runText(kStart + 99000000) + "\r\n" +
                                     TrendHistory::lineText(store.at(store.size() - 1)) + "\r\n");
    } else {
        QCOMPARE(qsizetype(log.lines().size()),
                 wholeLines + (wholeLines > 0 ? 1 : 0));  // and the end unrecorded
        log.portOpened(QStringLiteral("COM1"));
        const QByteArray now = readFile(path);
        QVERIFY(now.startsWith(whole.isEmpty() ? kEventHeader : whole));
        QVERIFY2(now.endsWith(" Port COM1 opened\r\n"), now.right(200).constData());
        QCOMPARE(now.count('\n'), (whole.isEmpty() ? 1 : whole.count('\n')) + (wholeLines > 0 ? 2 : 1));
    }
}

// A compaction writes the header, then the lines the store keeps with their runs, so that the next
// start reads back exactly what the store had; appending goes on in the new file.
void TestHistoryFiles::trendCompactionReadsBackAsTheStore() {
    constexpr int kCapacity = 8;
    TrendStore store(kCapacity);
    TrendHistory history(m_dir->path(), store);
    QVERIFY(!history.load(kStart));
    QSignalSpy compacted(&history.file(), &HistoryFile::compacted);
    int n = 0;
    for (; compacted.isEmpty() && n < 40; ++n) {
        if (n == 4) store.startRun();  // a restart among the lines kept
        store.append(kStart + 16000 * (n + 1), fields(n));
        history.lineAppended();
        if (history.file().compacting()) QVERIFY(waitForCompaction(history.file()));
    }
    QCOMPARE(compacted.size(), 1);
    QVERIFY(n > kCapacity);  // the store has dropped its oldest lines
    store.append(kStart + 16000 * (n + 1), fields(n));
    history.lineAppended();

    const QByteArray text = readFile(history.file().path());
    QVERIFY2(text.startsWith(kTrendHeader), text.left(80).constData());
    TrendStore back(kCapacity);
    TrendHistory reader(m_dir->path(), back);
    QVERIFY(!reader.load(kStart + 16000 * (n + 100)));
    QCOMPARE(back.size(), store.size());
    for (int i = 0; i < store.size(); ++i) {
        QCOMPARE(back.at(i).timeMs, store.at(i).timeMs);
        QCOMPARE(back.at(i).dac, store.at(i).dac);
        QCOMPARE(back.at(i).timestamp, store.at(i).timestamp);
        QCOMPARE(back.startsRun(i), i > 0 && store.startsRun(i));
    }
    // The header, the lines kept at the compaction and the one after it (the store has dropped its
    // oldest for it since), and a run line before each line that starts a run: no more.
    int runs = 0;
    for (int i = 1; i < store.size(); ++i) runs += store.startsRun(i);
    QVERIFY2(text.count('\n') == qsizetype(1 + store.size() + 1 + runs), text.constData());
}

// A compaction whose sync fails is said once, and loses nothing: the old file stays with every
// line appended to it, the lines that waited for the compaction after them; the next compaction,
// on a disk that takes the bytes again, writes the header and the store.
void TestHistoryFiles::compactionOnADiskThatFailsItsSync() {
    constexpr int kCapacity = 8;
    TrendStore store(kCapacity);
    TrendHistory history(m_dir->path(), store);
    QVERIFY(!history.load(kStart));
    QSignalSpy failed(&history.file(), &HistoryFile::failed);
    QSignalSpy compacted(&history.file(), &HistoryFile::compacted);
    QByteArray expected = readFile(history.file().path());  // the header and this run's line
    testing::failSyncs(EIO);
    auto restore = qScopeGuard([] { testing::failSyncs(0); });
    int n = 0;
    for (; failed.isEmpty() && n < 40; ++n) {
        store.append(kStart + 16000 * (n + 1), fields(n));
        history.lineAppended();
        expected += trendLine(kStart + 16000 * (n + 1), n);
        if (history.file().compacting()) QVERIFY(waitForCompaction(history.file()));
    }
    QCOMPARE(failed.size(), 1);
    QCOMPARE(
        failed.first().first().toString(),
        QStringLiteral("Cannot keep the trend history in %1: %2")
            .arg(QDir::toNativeSeparators(history.file().path()), QString::fromLocal8Bit(strerror(EIO))));
    QVERIFY(compacted.isEmpty());
    QCOMPARE(readFile(history.file().path()), expected);

    restore.dismiss();
    testing::failSyncs(0);
    for (; compacted.isEmpty() && n < 80; ++n) {
        store.append(kStart + 16000 * (n + 1), fields(n));
        history.lineAppended();
        if (history.file().compacting()) QVERIFY(waitForCompaction(history.file()));
    }
    QCOMPARE(compacted.size(), 1);
    QCOMPARE(failed.size(), 1);
    const QByteArray text = readFile(history.file().path());
    QVERIFY2(text.startsWith(kTrendHeader), text.left(80).constData());
    QVERIFY(text.endsWith(trendLine(kStart + 16000 * n, n - 1)));
}

void TestHistoryFiles::eventCompactionReadsBackAsTheLog() {
    EventLog log;
    EventHistory history(m_dir->path(), log);
    QVERIFY(!history.load());
    QSignalSpy compacted(&history.file(), &HistoryFile::compacted);
    int n = 0;
    for (; compacted.isEmpty() && n < 3 * EventLog::kKeptLines; ++n) {
        log.portLost(QStringLiteral("COM%1").arg(n));
        if (history.file().compacting()) QVERIFY(waitForCompaction(history.file()));
    }
    QCOMPARE(compacted.size(), 1);
    log.portBack(QStringLiteral("COM1"));
    const QByteArray text = readFile(history.file().path());
    QVERIFY(text.startsWith(kEventHeader));
    // The header, the lines the log kept at the compaction, and the one after it.
    QCOMPARE(text.count('\n'), qsizetype(2 + EventLog::kKeptLines));
    QVERIFY(text.endsWith(log.lines().back().toUtf8() + "\r\n"));

    EventLog back;
    EventHistory reader(m_dir->path(), back);
    QVERIFY(!reader.load());
    // The run ended without its end line here: one more line says so.
    QCOMPARE(back.lines().size(), std::size_t(EventLog::kKeptLines));
    QCOMPARE(back.lines()[back.lines().size() - 2], log.lines().back());
}

// Whether the file's entries are in the order of their times, run lines included.
bool inTimeOrder(const QByteArray& text) {
    qint64 last = std::numeric_limits<qint64>::min();
    for (const QByteArray& line : text.split('\n').mid(1)) {
        if (line.isEmpty()) continue;
        const auto time = parseUtcMs(line.left(kUtcTextLength));
        if (!time || *time < last) return false;
        last = *time;
    }
    return true;
}

void TestHistoryFiles::clockSetBackKeepsTheFileInOrder_data() {
    QTest::addColumn<QByteArray>("before");   // the file at start
    QTest::addColumn<QList<qint64>>("live");  // this run's lines, seconds after kStart
    QTest::addColumn<int>("kept");            // lines in the store at the end
    QTest::addColumn<int>("setBack");         // trend lines in the set-back file
    const qint64 day = 86400;
    QByteArray ahead = kTrendHeader + TrendHistory::runText(kStart + 400 * day * 1000) + "\r\n";
    for (int i = 0; i < 5; ++i) ahead += trendLine(kStart + (400 * day + 16 * i) * 1000, i);
    QTest::newRow("a run 400 days ahead") << ahead << QList<qint64>{0, 16, 32} << 3 << 5;
    QByteArray farAhead = kTrendHeader + TrendHistory::runText(kStart) + "\r\n" + trendLine(kStart, 0) +
                          trendLine(kUtcTextLastMs, 1);
    QTest::newRow("a line dated 9999-12-31") << farAhead << QList<qint64>{16, 32} << 3 << 1;
    // Two programs that wrote into one file: their lines interleaved, an hour apart.
    QByteArray zigzag = kTrendHeader;
    for (int i = 0; i < 10; ++i) zigzag += trendLine(kStart + (i % 2 ? 3600 : 0) * 1000 + 16000 * i, i);
    // Read as the store takes them: each line dated before the one before takes that one out.
    QTest::newRow("two programs' lines interleaved") << zigzag << QList<qint64>{7200} << 7 << 4;
    QByteArray plain = kTrendHeader;
    for (int i = 0; i < 4; ++i) plain += trendLine(kStart + 16000 * i, i);
    QTest::newRow("set back three hours in this run")
        << plain << QList<qint64>{64, 80, 96 - 3 * 3600, 112 - 3 * 3600} << 2 << 6;
}

// A clock that went back, before this run or in it: the trend file stays in the order of its
// times, every line at the time its clock gave it, and the lines taken out of the trends are in
// the set-back file, not lost.
void TestHistoryFiles::clockSetBackKeepsTheFileInOrder() {
    QFETCH(QByteArray, before);
    QFETCH(QList<qint64>, live);
    QFETCH(int, kept);
    QFETCH(int, setBack);
    const QString path = m_dir->filePath(TrendHistory::kFileName);
    QVERIFY(writeFile(path, before));
    TrendStore store;
    TrendHistory history(m_dir->path(), store);
    store.setTakeOutHandler([&history](const TrendStore& s, int from, qint64) {
        std::vector<TrendSample> lines;
        for (int i = from; i < s.size(); ++i) lines.push_back(s.at(i));
        history.keepTakenOut(lines);
    });
    QVERIFY(!history.load(kStart + live.first() * 1000 - 1000));
    for (int i = 0; i < live.size(); ++i) {
        QVERIFY(store.append(kStart + live[i] * 1000, fields(100 + i)));
        history.lineAppended();
    }
    QVERIFY(waitForCompaction(history.file()));
    QCOMPARE(store.size(), kept);
    const QByteArray text = readFile(path);
    QVERIFY2(inTimeOrder(text), text.constData());
    const QByteArray aside = readFile(m_dir->filePath(TrendHistory::kSetBackFileName));
    QVERIFY(aside.startsWith(kTrendHeader));
    int asideLines = 0;
    for (const QByteArray& line : aside.split('\n'))
        asideLines += line.size() == TrendHistory::kLineLength + 1;
    QCOMPARE(asideLines, setBack);

    TrendStore back;
    TrendHistory reader(m_dir->path(), back);
    QVERIFY(!reader.load(store.lastTimeMs() + 1000));
    QCOMPARE(back.size(), store.size());
    for (int i = 0; i < store.size(); ++i) QCOMPARE(back.at(i).timeMs, store.at(i).timeMs);
}

// A file of a million valid events (years of them, or a copy joined to another): the newest the log
// keeps are read, from the end, in memory in proportion to them, and the next compaction keeps
// those.
void TestHistoryFiles::millionEventsKeepTheNewest() {
    constexpr int kEvents = 1000000;
    const QString path = m_dir->filePath(EventHistory::kFileName);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kEventHeader);
        QByteArray chunk;
        for (int i = 0; i < kEvents; ++i) {
            chunk += eventLine(kStart + 1000LL * i, i);
            if (chunk.size() > (1 << 20)) {
                QCOMPARE(file.write(chunk), chunk.size());
                chunk.clear();
            }
        }
        file.write(chunk);
    }
    const qint64 peakBefore = peakResidentKiB();
    QElapsedTimer took;
    took.start();
    EventLog log;
    EventHistory history(m_dir->path(), log);
    const auto refused = history.load();
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    qInfo("%d events read in %lld ms", kEvents, took.elapsed());
    QCOMPARE(log.lines().size(), std::size_t(EventLog::kKeptLines));
    QVERIFY(log.lines().back().contains(QLatin1String("stopped without ending")));
    QCOMPARE(log.lines()[log.lines().size() - 2],
             QString::fromLatin1(eventLine(kStart + 1000LL * (kEvents - 1), kEvents - 1).chopped(2)));
    if (peakBefore > 0)
        QVERIFY2(peakResidentKiB() - peakBefore < 32 * 1024,
                 qPrintable(QString::number(peakResidentKiB() - peakBefore)));
    // Compacted to what the log keeps.
    QVERIFY(history.file().compacting() || readFile(path).count('\n') <= 2 * EventLog::kKeptLines + 2);
    QVERIFY(waitForCompaction(history.file()));
    QCOMPARE(readFile(path).count('\n'), qsizetype(1 + EventLog::kKeptLines));
}

// The program ends while a compaction runs (its end line waits for it): the line is in the file.
void TestHistoryFiles::endDuringACompactionKeepsTheWaitingLines() {
    const QString path = m_dir->filePath(EventHistory::kFileName);
    {
        EventLog log;
        EventHistory history(m_dir->path(), log);
        QVERIFY(!history.load());
        for (int n = 0; !history.file().compacting(); ++n) {
            QVERIFY(n < 3 * EventLog::kKeptLines);
            log.portLost(QStringLiteral("COM%1").arg(n));
        }
        log.programEnded();  // waits in memory for the compaction
    }
    const QByteArray text = readFile(path);
    QVERIFY(text.startsWith(kEventHeader));
    QVERIFY2(text.endsWith(" Orvanel Tavelin ended\r\n"), text.right(120).constData());
}

QTEST_GUILESS_MAIN(TestHistoryFiles)
#include "test_history_files.moc"
