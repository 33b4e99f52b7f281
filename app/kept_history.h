#pragma once
// The trends and the event log of the device kept across runs: read at start, before the first
// line, into the live views, and kept from then on (readings/trend_history.h,
// records/event_history.h), in the folder of the settings file. A file that is refused is left as
// it is and said in a box once the program is up; a file that cannot be written is said once.
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace orvanel {

class LiveViews;
class TrendHistory;
class EventHistory;

// Which of the files this user can write (said at start by the program when not).
struct KeptFilesWritable {
    bool trends = true;
    bool events = true;
};

class KeptHistory : public QObject {
    Q_OBJECT
public:
    // Reads both files in `folder` into the live views, which outlive this object. A file that this
    // user cannot write is read and shown, and nothing more.
    KeptHistory(LiveViews& views, const QString& folder, KeptFilesWritable writable = {});
    ~KeptHistory() override;

    // What was said about the files at start (empty when both were taken).
    const QString& refusals() const { return m_refusals; }
    TrendHistory& trends() { return *m_trends; }
    EventHistory& events() { return *m_events; }

private:
    void say(const QString& message);

    std::unique_ptr<TrendHistory> m_trends;
    std::unique_ptr<EventHistory> m_events;
    QString m_refusals;
};

}  // namespace orvanel
