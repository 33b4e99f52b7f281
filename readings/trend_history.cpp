#include "readings/trend_history.h"

#include <QDir>
#include <memory>

#include "device/device_format.h"
#include "platform/hex_digits.h"
#include "platform/utc_time.h"

namespace orvanel {

namespace {
constexpr char kRun[] = " run";
constexpr int kRunLength = kUtcTextLength + 4;
// The state of a line whose FLL state letter meant nothing.
constexpr char kUnknownState = '?';

char stateLetter(FllBand band) {
    switch (band) {
        case FllBand::Locked:
            return device_format::kLocked;
        case FllBand::Unlocked:
            return device_format::kUnlocked;
        case FllBand::Disabled:
            return device_format::kDisabled;
        case FllBand::Holdover:
            return device_format::kHoldover;
        case FllBand::Other:
            break;
    }
    return kUnknownState;
}

void putHex(char* at, unsigned value, int digits) {
    hex::write(at, digits, value);
}

// Upper-case hex digits as the device writes them, or -1.
int hexAt(const char* text, int digits) {
    return hex::read<true>(text, digits);
}

HistoryFile::Format trendFormat(int capacity) {
    // Compacted at a quarter over the store's lines: of a larger file, as many of the newest.
    return {QByteArrayLiteral("Orvanel Tavelin trends 1"), QStringLiteral("trend history"),
            QStringLiteral("trend line"), qint64(capacity) + capacity / 4, TrendHistory::kLineLength};
}
}  // namespace

TrendHistory::TrendHistory(const QString& folder, TrendStore& store, QObject* parent)
    : QObject(parent),
      m_store(store),
      m_file(QDir(folder).filePath(kFileName), trendFormat(store.capacity()), this),
      m_setBack(QDir(folder).filePath(kSetBackFileName), trendFormat(store.capacity()), this) {
    m_takenOutSeen = m_store.takenOut();
    // A clock that went back while a compaction ran: the file is made anew once more.
    connect(&m_file, &HistoryFile::compacted, this, &TrendHistory::compactIfDue);
}

void TrendHistory::keepTakenOut(const std::vector<TrendSample>& lines) {
    if (lines.empty()) return;
    // Read once, so that a file that is not one of these is never written to.
    if (!m_setBackRead) {
        m_setBackRead = true;
        TrendStore any(1);
        if (const auto refused =
                m_setBack.read([&any](const char* line, int size) { return take(line, size, any); })) {
            emit m_setBack.failed(*refused);
            return;
        }
    }
    m_setBack.append(runText(lines.front().timeMs));
    for (const TrendSample& sample : lines) m_setBack.append(lineText(sample));
}

QByteArray TrendHistory::lineText(const TrendSample& sample) {
    QByteArray line = formatUtcMs(sample.timeMs);
    line.resize(kLineLength);
    char* at = line.data() + kUtcTextLength;
    at[0] = ' ';
    at[1] = stateLetter(sample.band);
    at[2] = ' ';
    putHex(at + 3, sample.dac, 4);
    at[7] = ' ';
    putHex(at + 8, sample.sampledFrequency, 4);
    at[12] = ' ';
    putHex(at + 13, sample.timestamp, 4);
    at[17] = ' ';
    putHex(at + 18, sample.holdover, 2);
    return line;
}

QByteArray TrendHistory::runText(qint64 timeMs) {
    return formatUtcMs(timeMs) + kRun;
}

bool TrendHistory::take(const char* line, int size, TrendStore& into) {
    if (size != kLineLength && size != kRunLength) return false;
    const std::optional<qint64> time = parseUtcMs(line, kUtcTextLength);
    if (!time) return false;
    const char* at = line + kUtcTextLength;
    if (size == kRunLength) {
        if (QByteArray::fromRawData(at, 4) != kRun) return false;
        into.startRun();
        return true;
    }
    if (at[0] != ' ' || at[2] != ' ' || at[7] != ' ' || at[12] != ' ' || at[17] != ' ') return false;
    const char state = at[1];
    if (!device_format::isFllState(state) && state != kUnknownState) return false;
    const int dac = hexAt(at + 3, 4), frequency = hexAt(at + 8, 4), timestamp = hexAt(at + 13, 4),
              holdover = hexAt(at + 18, 2);
    if (dac < 0 || frequency < 0 || timestamp < 0 || holdover < 0) return false;
    into.append(*time, {state, dac, frequency, timestamp, holdover});
    return true;
}

std::optional<QString> TrendHistory::load(qint64 nowMs) {
    TrendStore earlier(m_store.capacity());
    // Lines out of the order of their times (a clock that went back before the file was compacted)
    // are read as the store takes them: those dated after a later line's time go to the set-back
    // file, and the file is compacted.
    std::vector<TrendSample> takenOut;
    earlier.setTakeOutHandler([&takenOut](const TrendStore& store, int from, qint64) {
        for (int i = from; i < store.size(); ++i) takenOut.push_back(store.at(i));
    });
    const auto refused =
        m_file.read([&earlier](const char* line, int size) { return take(line, size, earlier); });
    if (refused) return refused;
    earlier.setTakeOutHandler({});
    const bool outOfOrder = !takenOut.empty();
    keepTakenOut(takenOut);
    const int thisRun = m_store.size();
    m_store.restoreEarlier(earlier);
    // Lines dated after the clock's time now: the clock that dated them was ahead, or this one is
    // behind; the store keeps to this one.
    m_store.takeOutAfter(nowMs);
    m_store.startRun();
    m_file.append(runText(nowMs));
    // Lines taken before the file was read (none where it is read at start-up).
    for (int i = std::max(m_store.size() - thisRun, 0); i < m_store.size(); ++i)
        m_file.append(lineText(m_store.at(i)));
    if (outOfOrder) m_takenOutSeen = -1;
    compactIfDue();
    return std::nullopt;
}

void TrendHistory::lineAppended() {
    if (m_store.empty()) return;
    m_file.append(lineText(m_store.at(m_store.size() - 1)));
    compactIfDue();
}

void TrendHistory::compactIfDue() {
    if (m_file.compacting()) return;
    // After a clock that went back the file has lines the store took out: it is made anew now, so
    // that it stays in the order of its times.
    const bool takenOut = m_takenOutSeen != m_store.takenOut();
    if (!takenOut && m_file.lines() <= qint64(m_store.capacity()) + m_store.capacity() / 4) return;
    m_takenOutSeen = m_store.takenOut();
    compact();
}

void TrendHistory::compact() {
    auto kept = std::make_shared<const TrendStore>(m_store);
    qint64 lines = kept->size();
    for (int i = 0; i < kept->size(); ++i) lines += kept->startsRun(i);
    // This run, before its first line.
    const bool pending = kept->runStartPending();
    const qint64 startedAt = kept->empty() ? 0 : kept->lastTimeMs();
    lines += pending;
    m_file.compact(
        [kept, pending, startedAt] {
            QByteArray text;
            text.reserve(static_cast<qsizetype>(kept->size()) * (kLineLength + 2));
            for (int i = 0; i < kept->size(); ++i) {
                if (kept->startsRun(i)) text += runText(kept->at(i).timeMs) + "\r\n";
                text += lineText(kept->at(i)) + "\r\n";
            }
            if (pending) text += runText(startedAt) + "\r\n";
            return text;
        },
        lines);
}

}  // namespace orvanel
