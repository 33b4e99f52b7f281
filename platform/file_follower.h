#pragma once
// Follows a file that another program appends to (a recorder's CSV), as `tail -F` does: what was
// added since the last look is read on a worker thread, never more than kMostBytesPerLook at a
// time, and handed to the owner's consumer there. A look comes when the file system says the file
// or its folder changed (QFileSystemWatcher) and every kPollMs besides, since a shared folder
// tells no changes made on another machine.
//
// Rotation is followed: once another file is at the path (the old one renamed away, a new one
// made) and it holds its first bytes, what the old file got until then is read to its end and the
// new one from its start. A file emptied in place (copied away and truncated, as logrotate's
// copytruncate does) and written anew is read from its start; a file cut shorter that keeps the
// start it had (its end cut away) is read on from its new end, so that no row is read twice. The
// file is held open between looks, on Windows with the sharing that lets its
// writer rename it away all the same (regular_file.h).
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace orvanel {

class BackgroundTask;

class FileFollower : public QObject {
    Q_OBJECT
public:
    // What the owner does on its own thread with what its consumer found.
    using Apply = std::function<void()>;
    // Runs on the worker with the bytes read (up to kChunkBytes at a time, cut anywhere);
    // fromStart: the first bytes of a file, which starts anew. Its result runs on the owner's
    // thread, in order, once the look is done.
    using Consume = std::function<Apply(const QByteArray& bytes, bool fromStart)>;

    static constexpr int kPollMs = 2000;
    static constexpr qint64 kChunkBytes = 1 << 20;
    static constexpr qint64 kMostBytesPerLook = 8 << 20;

    FileFollower(const QString& path, Consume consume, QObject* parent = nullptr);
    ~FileFollower() override;  // waits for a look under way; its results are dropped

    // Looks now, and from then on as the file changes.
    void start();
    // Looks again soon (again once the look under way is done).
    void look();

    const QString& path() const { return m_path; }
    int rotations() const { return m_rotations; }
    // Bytes read of the file at the path now.
    qint64 offset() const { return m_offset; }
    // A look is under way or due.
    bool busy() const { return m_busy || m_again; }

signals:
    // The file cannot be read: said once, until a look reads it again.
    void failed(const QString& message);
    // A look read something (after its results were applied).
    void advanced();
    // Another file took the path, and reading went over to it.
    void rotated();
    // A look read all the file had.
    void caughtUp();

private:
    struct Reading;
    void runLook();
    void watch();

    QString m_path;
    std::shared_ptr<Reading> m_reading;  // the worker's while a look runs
    BackgroundTask* m_task;
    QFileSystemWatcher m_watcher;
    QTimer m_poll;
    bool m_busy = false, m_again = false;
    bool m_failing = false;
    int m_rotations = 0;
    qint64 m_offset = 0;
};

}  // namespace orvanel
