#include "app/kept_history.h"

#include <QDateTime>
#include <QTimer>

#include "app/live_views.h"
#include "platform/handler.h"
#include "platform/history_file.h"
#include "readings/trend_history.h"
#include "records/event_history.h"

namespace orvanel {

KeptHistory::KeptHistory(LiveViews& views, const QString& folder, KeptFilesWritable writable)
    : m_trends(std::make_unique<TrendHistory>(folder, views.trends())),
      m_events(std::make_unique<EventHistory>(folder, views.events())) {
    m_trends->file().setWritable(writable.trends);
    m_trends->setBackFile().setWritable(writable.trends);
    m_events->file().setWritable(writable.events);
    QStringList refused;
    const TrendStore& store = views.trends();
    // Lines a clock that went back took out of the trends, at start (dated after the clock now)
    // and later: kept in a file of their own.
    connect(&views.session(), &DeviceSession::trendLinesTakenOut, m_trends.get(),
            &TrendHistory::keepTakenOut);
    if (const auto reason = m_trends->load(QDateTime::currentMSecsSinceEpoch()))
        refused << QStringLiteral("%1. The file is left as it is, and the trends are not kept in it in this run: "
                                  "move it away to keep them again")
                       .arg(*reason);
    const std::optional<qint64> lastLine = store.empty() ? std::nullopt : std::optional<qint64>(store.lastTimeMs());
    if (const auto reason = m_events->load(lastLine))
        refused << QStringLiteral("%1. The file is left as it is, and the events are not kept in it in this run: "
                                  "move it away to keep them again")
                       .arg(*reason);
    // What a power cut left at the end of a file was dropped: said where the run's events are.
    for (HistoryFile* file : {&m_trends->file(), &m_events->file()}) {
        if (file->tornTail().bytes > 0)
            views.events().historyTailDropped(file->path(), file->tornTail().bytes,
                                              file->tornTail().linesKept);
        if (!file->notKept().isEmpty())
            refused << QStringLiteral("%1. What it holds is shown, but nothing is added to it in this run")
                           .arg(file->notKept());
    }
    m_refusals = refused.join(QStringLiteral(".\n\n"));
    if (!m_refusals.isEmpty()) say(m_refusals);
    connect(&views, &LiveViews::trendLineAppended, m_trends.get(), &TrendHistory::lineAppended);
    connect(&m_trends->file(), &HistoryFile::failed, this, &KeptHistory::say);
    connect(&m_events->file(), &HistoryFile::failed, this, &KeptHistory::say);
    connect(&m_trends->setBackFile(), &HistoryFile::failed, this, &KeptHistory::say);
}

// Defined here, where the two history types are complete, as unique_ptr needs them to be for
// deletion.
KeptHistory::~KeptHistory() = default;

void KeptHistory::say(const QString& message) {
    // From the event loop, once the program's windows are up: never in the middle of a line's way.
    QTimer::singleShot(0, this, [message] { reportError(message); });
}

}  // namespace orvanel
