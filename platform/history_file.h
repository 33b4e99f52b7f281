#pragma once
// A file the program keeps across runs beside its settings file: a header line that names what it
// holds, then one entry a line, each ended by CR LF, appended and flushed as the entries come (a
// line that cannot be written whole is cut back). Now and then the owner compacts it to the
// entries it still keeps: the whole file is made and written on a worker thread, complete and
// synced before it takes the old one's place (writeFileWhole), while the lines that come meanwhile
// wait in memory and follow it.
//
// A power cut leaves the last line cut short: that tail is dropped (the file is cut back to its
// last whole line) and the rest kept, and the owner is told. A file larger than the owner keeps
// is read from its newest lines only, which the next compaction keeps. A file that is not one of
// ours is refused and left as it is, and nothing is written to it in this run: another first
// line, a line the owner does not take, a line that ends in LF alone, a line longer than such a
// file can have, anything but a regular file.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "platform/text_file.h"

namespace orvanel {

class BackgroundTask;

class HistoryFile : public QObject {
    Q_OBJECT
public:
    struct Format {
        QByteArray header;   // the first line, without its CR LF
        QString what;        // what the file holds, for messages: "trend history"
        QString entry;       // what a line is, for messages: "trend line"
        qint64 newestLines;  // of a file with more entry lines, only this many of the newest are read
        int longestLine;     // a file with a longer line is none of ours (CR LF not counted)
    };
    // What a power cut left at the end of the file, dropped when it was read.
    struct TornTail {
        qint64 bytes = 0;      // 0: none
        qint64 linesKept = 0;  // entry lines before it
    };
    // Takes one entry line (without its CR LF); false when it is none.
    using Take = std::function<bool(const char* line, int size)>;

    HistoryFile(const QString& path, Format format, QObject* parent = nullptr);
    // Waits for a compaction under way, then writes the lines that waited for it, so that the
    // last lines of a run (its end) are kept even when the run ends during a compaction.
    ~HistoryFile() override;

    const QString& path() const { return m_path; }
    const Format& format() const { return m_format; }

    // Reads the file, handing each entry line to take. A missing or empty file is an empty
    // history (the file is made at the first append). Returns the reason when the file is
    // refused: "<path>: line 12 is no trend line".
    std::optional<QString> read(const Take& take);
    // Whether entries are written: the file was read and taken (and may be written).
    bool keeping() const { return m_keeping; }
    // Before read(): false for a file that this user cannot write (the program's folder is one it
    // may only read), which is read and shown but neither mended nor written, and nothing said.
    void setWritable(bool writable) { m_writable = writable; }
    // Why a file that was read is not written in this run (its torn tail cannot be cut away), or
    // empty.
    const QString& notKept() const { return m_notKept; }
    // Entry lines the file has, counting those that wait for a compaction under way (of a file
    // read from its newest lines only, an estimate).
    qint64 lines() const { return m_lines; }
    // The torn last line the read dropped, if any.
    const TornTail& tornTail() const { return m_torn; }

    // Appends one entry line (without CR LF). A write that fails is told once (failed) until one
    // works again; the next line is tried afresh.
    void append(const QByteArray& line);
    // Replaces the file with the header and the `lines` entry lines body() makes (each with its
    // CR LF). body runs on a worker thread: it must hold its own copy of what it writes. Nothing
    // while a compaction is under way or the file is not kept.
    void compact(std::function<QByteArray()> body, qint64 lines);
    bool compacting() const { return m_compacting; }

signals:
    // A write or a compaction failed: "Cannot keep the trend history in <path>: <reason>".
    void failed(const QString& message);
    // A compaction took the old file's place (and the lines that waited for it followed).
    void compacted();

private:
    QString refusal(const QString& reason) const;
    std::optional<QString> cutBack(qint64 size);
    void write(const QByteArray& line);
    void tell(const QString& reason);

    QString m_path;
    Format m_format;
    bool m_keeping = false;
    bool m_writable = true;
    bool m_exists = false;  // with its header
    qint64 m_lines = 0;
    TornTail m_torn;
    QString m_notKept;
    TextFile m_file;
    bool m_failing = false;
    bool m_compacting = false;
    std::vector<QByteArray> m_waiting;  // appended while compacting
    BackgroundTask* m_task;
};

}  // namespace orvanel
