#pragma once
// Recorders' CSV files in the desktop: each file opened (File, Open Recorder CSV in a trends window,
// or --recorder-csv) gets a trends window of its own, with the same charts, spans, band, marks and
// summary, and an event list made from its rows as the event log makes it from the device's
// lines. The file is followed as the recorder appends to it and across its rotation; reading and
// decoding run on a worker, and the window takes what they found in one go.
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

namespace orvanel {

class LiveViews;
class WindowPlaces;
class TrendStore;
class TrendsWindow;
class FileFollower;

class RecorderView : public QObject {
    Q_OBJECT
public:
    explicit RecorderView(const QString& path);
    ~RecorderView() override;

    const QString& path() const { return m_path; }
    TrendsWindow& window() { return *m_window; }
    const TrendStore& trends() const;
    FileFollower& follower() { return *m_follower; }
    // Rows taken and passed over so far.
    qint64 rows() const { return m_rows; }
    qint64 badRows() const { return m_badRows; }

signals:
    // The window was closed: the file is no longer followed.
    void closed();
    // Rows were taken (after the window had them).
    void advanced();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Decoding;
    struct Batch;
    void take(const Batch& batch);
    void showSource();

    QString m_path;
    struct Document;
    std::unique_ptr<Document> m_document;
    std::shared_ptr<Decoding> m_decoding;  // the worker's
    std::unique_ptr<TrendsWindow> m_window;
    std::unique_ptr<FileFollower> m_follower;
    qint64 m_rows = 0, m_badRows = 0, m_firstBadRow = 0;
    QString m_refusal, m_failure;
    qint64 m_lastRowMs = 0;
};

class RecorderViews : public QObject {
    Q_OBJECT
public:
    // places: where the windows go and are remembered; it outlives this object.
    // live: the device's views, whose places and shortcuts these windows share.
    explicit RecorderViews(LiveViews& live);
    ~RecorderViews() override;

    // Opens the file in a window of its own, or shows the one it has.
    RecorderView& open(const QString& path);
    const std::vector<std::unique_ptr<RecorderView>>& views() const { return m_views; }

private:
    LiveViews& m_live;
    WindowPlaces& m_places;
    std::vector<std::unique_ptr<RecorderView>> m_views;
};

}  // namespace orvanel
