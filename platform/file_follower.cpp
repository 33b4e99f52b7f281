#include "platform/file_follower.h"

#include <QFile>
#include <QFileInfo>
#include <vector>

#include "platform/background_task.h"
#include "platform/errors.h"
#include "platform/handler.h"
#include "platform/regular_file.h"

namespace orvanel {

// What the worker keeps from one look to the next; only one look runs at a time.
struct FileFollower::Reading {
    QString path;
    Consume consume;
    std::unique_ptr<QFile> file;
    FileIdentity identity;
    qint64 offset = 0;
    bool fromStart = true;
    // The file's first bytes as read, so that a file cut shorter is told from one emptied and
    // written anew.
    static constexpr qsizetype kHeadBytes = 4096;
    QByteArray head;

    struct Result {
        std::vector<Apply> applies;
        bool rotated = false;
        bool more = false;  // the look stopped at its bound
        qint64 offset = 0;
        QString error;
    };

    void open() {
        auto opened = std::make_unique<QFile>();
        identity = openRegularForReading(*opened, path);
        file = std::move(opened);
        offset = 0;
        fromStart = true;
        head.clear();
    }

    // Reads from offset to the end, up to the budget; false when the budget ran out first.
    bool readOn(Result& result, qint64& budget) {
        if (!file->seek(offset)) throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file->errorString()));
        while (budget > 0) {
            const QByteArray bytes = file->read(std::min(kChunkBytes, budget));
            if (bytes.isEmpty()) {
                if (file->error() != QFileDevice::NoError)
                    throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file->errorString()));
                return true;
            }
            if (head.size() < kHeadBytes && offset == head.size())
                head += bytes.left(kHeadBytes - head.size());
            offset += bytes.size();
            budget -= bytes.size();
            result.applies.push_back(consume(bytes, fromStart));
            fromStart = false;
        }
        return false;
    }

    Result look() {
        Result result;
        try {
            const std::optional<FileLook> now = lookAt(path);
            if (!file) open();
            qint64 budget = kMostBytesPerLook;
            // Another file at the path, with its first bytes: the old one's writer has gone over to it.
            const bool replaced = now && now->identity != identity && now->size > 0;
            if (!replaced && file->size() < offset) {
                const qint64 size = file->size();
                if (!file->seek(0))
                    throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file->errorString()));
                const QByteArray now = file->read(std::min<qint64>(size, head.size()));
                if (size > 0 && now == head.left(now.size())) {
                    // Cut shorter in place, its start kept: what is left was read already (what
                    // was cut away stays shown); what is added from now on follows.
                    offset = size;
                    head.truncate(size);
                } else {
                    // Emptied (copied away and truncated, as copytruncate rotates) and written
                    // anew: read from its start, as a file that starts again.
                    offset = 0;
                    fromStart = true;
                    head.clear();
                }
            }
            bool done = readOn(result, budget);
            if (done && replaced && !result.rotated) {
                // The old file is read to its end; its writer writes to the new one by now.
                open();
                result.rotated = true;
                done = readOn(result, budget);
            }
            result.more = !done;
        } catch (const Error& e) {
            result.error = e.message();
        }
        result.offset = offset;
        return result;
    }
};

FileFollower::FileFollower(const QString& path, Consume consume, QObject* parent)
    : QObject(parent), m_path(path), m_reading(std::make_shared<Reading>()), m_task(new BackgroundTask(this)) {
    m_reading->path = path;
    m_reading->consume = std::move(consume);
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &FileFollower::look);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FileFollower::look);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FileFollower::look);
}

FileFollower::~FileFollower() {
    delete m_task;  // waits for a look under way
}

void FileFollower::start() {
    m_poll.start();
    watch();
    look();
}

void FileFollower::watch() {
    // A watch ends with the file it watched (renamed or removed): set again after each look.
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path)) m_watcher.addPath(m_path);
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!m_watcher.directories().contains(folder)) m_watcher.addPath(folder);
}

void FileFollower::look() {
    if (m_busy) {
        m_again = true;
        return;
    }
    runLook();
}

void FileFollower::runLook() {
    m_busy = true;
    m_again = false;
    std::shared_ptr<Reading> reading = m_reading;
    m_task->start([reading](TaskControl&) { return reading->look(); },
                  [this](TaskOutcome<Reading::Result> outcome) {
                      m_busy = false;
                      Reading::Result result = outcome.value ? std::move(*outcome.value) : Reading::Result{};
                      if (!outcome.value) result.error = outcome.errorMessage();
                      for (const Apply& apply : result.applies)
                          if (apply) runHandler(apply);
                      m_offset = result.offset;
                      watch();
                      if (!result.error.isEmpty()) {
                          if (!m_failing) emit failed(result.error);
                          m_failing = true;
                      } else {
                          m_failing = false;
                      }
                      if (result.rotated) {
                          ++m_rotations;
                          emit rotated();
                      }
                      if (!result.applies.empty()) emit advanced();
                      if (result.more || m_again)
                          runLook();
                      else if (result.error.isEmpty())
                          emit caughtUp();
                  });
}

}  // namespace orvanel
