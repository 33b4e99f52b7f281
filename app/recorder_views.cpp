#include "app/recorder_views.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>

#include "app/event_marks.h"
#include "app/live_views.h"
#include "app/window_places.h"
#include "device/report_lines.h"
#include "monitor/trends_window.h"
#include "platform/file_follower.h"
#include "platform/timed_lines_view.h"
#include "platform/utc_time.h"
#include "readings/recorder_csv.h"
#include "readings/trend_marks.h"
#include "readings/trend_store.h"
#include "records/event_log.h"

namespace orvanel {

// What the window shows: the lines and the marks of the file.
struct RecorderView::Document {
    TrendStore trends;
    TrendMarks marks;
};

// What a batch of rows gave, handed from the worker to the window.
struct RecorderView::Batch {
    std::vector<std::pair<qint64, TrendFields>> lines;
    std::vector<QString> events;
    bool restarted = false;
    qint64 rows = 0, badRows = 0, firstBadRow = 0;
    QString refusal;
};

// The worker's side: the CSV reader and an event log that takes the rows as the device's lines, at
// the rows' times. Only the follower's one look at a time touches it.
struct RecorderView::Decoding {
    RecorderCsvReader reader;
    qint64 rowMs = 0;
    std::vector<QString> added;
    // Both clocks of the log answer with the time of the row in hand, so its events carry the
    // recorded time and not the time of reading. They read rowMs, which is declared before the log
    // and so is there first.
    EventLog events{[this] { return utcFromMSecs(rowMs); }, [this] { return rowMs; }};

    Decoding() {
        // Direct, so that a line is in added before the call that caused it returns; a queued
        // delivery would come after decode had taken the batch's events.
        QObject::connect(&events, &EventLog::added, &events,
                         [this](const QString& line) { added.push_back(line); }, Qt::DirectConnection);
    }

    std::shared_ptr<Batch> decode(const QByteArray& bytes, bool fromStart) {
        auto batch = std::make_shared<Batch>();
        if (fromStart) {
            reader.restart();
            batch->restarted = true;
        }
        reader.feed(bytes, [&](const RecorderRow& row) {
            // Set before the row reaches the event log, whose clocks read it.
            rowMs = row.timeMs;
            if (row.kind == RecorderRow::Kind::Status) {
                // Only status rows become trend lines; parameter rows can add events but no
                // points.
                batch->lines.emplace_back(row.timeMs, row.fields);
                events.statusLine(StatusLine(row.line));
            } else {
                events.parameterLine(ParameterLine(row.line));
            }
        });
        // The swap also leaves added empty for the next batch.
        batch->events.swap(added);
        // The reader's own counts, not those of this batch, which is why take assigns them and
        // does not add.
        batch->rows = reader.rows();
        batch->badRows = reader.badRows();
        batch->firstBadRow = reader.firstBadRow();
        batch->refusal = reader.refusal();
        return batch;
    }
};

RecorderView::RecorderView(const QString& path)
    : m_path(QFileInfo(path).absoluteFilePath()),
      m_document(std::make_unique<Document>()),
      m_decoding(std::make_shared<Decoding>()) {
    // The window refers to the document's store and, below, to its marks, so the document must
    // outlive it.
    m_window = std::make_unique<TrendsWindow>(m_document->trends);
    m_window->setObjectName(QStringLiteral("RecorderTrendsWindow"));
    m_window->setWindowTitle(QStringLiteral("Orvanel Recorder Trends - %1").arg(QFileInfo(m_path).fileName()));
    m_window->setMarks(&m_document->marks);
    m_window->eventList();
    m_window->installEventFilter(this);
    showSource();
    // The worker's function holds its own share of the decoder and does not reach it through the
    // view.
    std::shared_ptr<Decoding> decoding = m_decoding;
    m_follower = std::make_unique<FileFollower>(
        m_path, [this, decoding](const QByteArray& bytes, bool fromStart) -> FileFollower::Apply {
            std::shared_ptr<const Batch> batch = decoding->decode(bytes, fromStart);
            // Runs later, on the window's side; its share of the batch keeps the rows alive until
            // then.
            return [this, batch] { take(*batch); };
        });
    connect(m_follower.get(), &FileFollower::failed, this, [this](const QString& message) {
        m_failure = message;
        showSource();
    });
    connect(m_follower.get(), &FileFollower::rotated, this, &RecorderView::showSource);
    connect(m_follower.get(), &FileFollower::advanced, this, [this] {
        // A failure stays in the source text until the follower next advances; it is cleared first
        // because showSource reads it.
        m_failure.clear();
        showSource();
        m_window->storeChanged();
        m_window->averagingCycleEnded();
        emit advanced();
    });
    // Started last, when every signal has its receiver.
    m_follower->start();
}

// The follower goes first because its functions hold a bare pointer to this view; the window goes
// next, before the document it reads.
RecorderView::~RecorderView() {
    m_follower.reset();  // no look runs on from here
    m_window.reset();
}

const TrendStore& RecorderView::trends() const {
    return m_document->trends;
}

void RecorderView::take(const Batch& batch) {
    for (const auto& [time, fields] : batch.lines) m_document->trends.append(time, fields);
    // A batch without status rows keeps the earlier time, so the source text names the last status
    // row.
    if (!batch.lines.empty()) m_lastRowMs = batch.lines.back().first;
    TimedLinesView& list = m_window->eventList();
    for (const QString& line : batch.events) {
        list.appendPlainText(line);
        if (auto mark = markOf(line)) m_document->marks.add(std::move(*mark));
    }
    m_rows = batch.rows;
    m_badRows = batch.badRows;
    m_firstBadRow = batch.firstBadRow;
    m_refusal = batch.refusal;
}

void RecorderView::showSource() {
    QString text = QStringLiteral("Following %1: %2 rows").arg(QDir::toNativeSeparators(m_path)).arg(m_rows);
    if (m_lastRowMs > 0) text += QStringLiteral(", the last at %1 (UTC)").arg(QString::fromLatin1(formatUtcMs(m_lastRowMs)));
    if (m_badRows > 0)
        text += QStringLiteral("; %1 rows not understood, the first at line %2").arg(m_badRows).arg(m_firstBadRow);
    if (m_follower && m_follower->rotations() > 0)
        text += QStringLiteral("; followed across %1 rotation(s)").arg(m_follower->rotations());
    if (!m_refusal.isEmpty()) text += QStringLiteral(". This file is no recorder's CSV: %1").arg(m_refusal);
    if (!m_failure.isEmpty()) text += QStringLiteral(". %1; tried again every few seconds").arg(m_failure);
    m_window->setSource(text);
}

// The filter sees the close before the window does. It lets the event through and tells closed
// from the event loop, after the window has finished handling it.
bool RecorderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.get() && event->type() == QEvent::Close) QTimer::singleShot(0, this, &RecorderView::closed);
    return false;
}

RecorderViews::RecorderViews(LiveViews& live) : m_live(live), m_places(live.places()) {}

RecorderViews::~RecorderViews() = default;

RecorderView& RecorderViews::open(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (const auto& view : m_views)
        if (view->path() == absolute) {
            view->window().showAndRaise();
            return *view;
        }
    m_views.push_back(std::make_unique<RecorderView>(absolute));
    RecorderView* view = m_views.back().get();
    m_live.offerShortcuts(view->window());
    m_places.manage(view->window(), QPoint(70, 60 + 20 * int(m_views.size() % 8)));
    connect(&view->window(), &TrendsWindow::recorderCsvChosen, this, [this](const QString& other) { open(other); });
    connect(view, &RecorderView::closed, this, [this, view] {
        for (auto it = m_views.begin(); it != m_views.end(); ++it)
            if (it->get() == view) {
                it->release()->deleteLater();  // not while it is still telling it closed
                m_views.erase(it);
                break;
            }
    });
    view->window().showAndRaise();
    return *view;
}

}  // namespace orvanel
