#pragma once
// The trend store kept across runs: "Tavelin_Trends.txt" beside the settings file, which keeps its
// nine lines. After its header "Orvanel Tavelin trends 1", one line per status line the store took,
// appended as it comes:
//   2026-12-21T02:00:00.123Z L 2000 6800 0001 00
// its UTC time of arrival, the FLL state ('?' for a letter the device does not document), and the
// DAC value, sampled frequency, timestamp and holdover counter in the device's hex digits; and a
// line where the program started, after which no line joins the one before:
//   2026-12-21T02:00:00.123Z run
// The file is compacted to the lines the store keeps once it has a quarter more.
#include <QObject>
#include <QString>
#include <optional>

#include "monitor/trend_store.h"
#include "platform/history_file.h"

namespace orvanel {

class TrendHistory : public QObject {
    Q_OBJECT
public:
    static inline const QString kFileName = QStringLiteral("Tavelin_Trends.txt");
    static constexpr int kLineLength = 44;

    // The file in `folder` for `store`, which outlives this object.
    TrendHistory(const QString& folder, TrendStore& store, QObject* parent = nullptr);

    // Puts the file's lines before the store's and starts this run (at nowMs); from then on every
    // line the store takes is kept (lineAppended). Returns the reason when the file is refused: it
    // is left as it is, and this run's lines are not kept in it.
    std::optional<QString> load(qint64 nowMs);
    // The store's newest line is new: appended to the file.
    void lineAppended();

    HistoryFile& file() { return m_file; }

    // One line of the file (without CR LF), and the run line.
    static QByteArray lineText(const TrendSample& sample);
    static QByteArray runText(qint64 timeMs);
    // Takes one line of the file into `into`; false when it is none.
    static bool take(const char* line, int size, TrendStore& into);

private:
    void compactIfDue();

    TrendStore& m_store;
    HistoryFile m_file;
};

}  // namespace orvanel
