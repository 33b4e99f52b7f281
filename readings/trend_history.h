#pragma once
// The trend store kept across runs: "Tavelin_Trends.txt" beside the settings file, which keeps its
// nine lines. After its header "Orvanel Tavelin trends 1", one line per status line the store took,
// appended as it comes:
//   2026-12-21T02:00:00.123Z L 2000 6800 0001 00
// its UTC time of arrival, the FLL state ('?' for a letter the device does not document), and the
// DAC value, sampled frequency, timestamp and holdover counter in the device's hex digits; and a
// line where the program started, after which no line joins the one before:
//   2026-12-21T02:00:00.123Z run
// The file is compacted to the lines the store keeps once it has a quarter more, and at once after
// the clock went back, so that it stays in the order of its times: the lines dated after the
// clock's new time are taken out of the store (readings/trend_store.h) and kept in
// "Tavelin_Trends_Set_Back.txt" beside it, in the same format, a run line before each batch, so
// that nothing a clock misdated is lost. A file read with its lines out of that order (written so
// by an older version, or cut off before its compaction) is read the same way.
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

#include "platform/history_file.h"
#include "readings/trend_store.h"

namespace orvanel {

class TrendHistory : public QObject {
    Q_OBJECT
public:
    static inline const QString kFileName = QStringLiteral("Tavelin_Trends.txt");
    static inline const QString kSetBackFileName = QStringLiteral("Tavelin_Trends_Set_Back.txt");
    static constexpr int kLineLength = 44;

    // The file in `folder` for `store`, which outlives this object.
    TrendHistory(const QString& folder, TrendStore& store, QObject* parent = nullptr);

    // Puts the file's lines before the store's and starts this run (at nowMs); from then on every
    // line the store takes is kept (lineAppended). Returns the reason when the file is refused: it
    // is left as it is, and this run's lines are not kept in it.
    std::optional<QString> load(qint64 nowMs);
    // The store's newest line is new: appended to the file.
    void lineAppended();
    // Lines the store took out for a clock that went back: kept in the set-back file.
    void keepTakenOut(const std::vector<TrendSample>& lines);

    HistoryFile& file() { return m_file; }
    HistoryFile& setBackFile() { return m_setBack; }

    // One line of the file (without CR LF), and the run line.
    static QByteArray lineText(const TrendSample& sample);
    static QByteArray runText(qint64 timeMs);
    // Takes one line of the file into `into`; false when it is none.
    static bool take(const char* line, int size, TrendStore& into);

private:
    void compactIfDue();
    void compact();

    TrendStore& m_store;
    HistoryFile m_file;
    HistoryFile m_setBack;
    bool m_setBackRead = false;
    std::int64_t m_takenOutSeen = 0;  // lines the store took out that the file no longer has
};

}  // namespace orvanel
