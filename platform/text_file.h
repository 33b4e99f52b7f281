#pragma once
// A text file with the classic line rules: a line ends at CR and one LF right after it is skipped,
// a lone LF belongs to the line, and Ctrl-Z (0x1A) ends the text as the end of the file does.
// Reading at the end gives an empty line. Every failure throws InOutError, which names the file
// and gives the system's reason ("Cannot write /home/lab/log.txt: No space left on device"), and a
// path that is no regular file (a named pipe, a device) is refused when it is opened, so that
// opening it never waits for the far end.
#include <QByteArray>
#include <QString>
#include <cstdio>

namespace orvanel {

class TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    void assign(const QString& path);  // binds the path; the file is not opened
    const QString& path() const { return m_path; }
    bool isOpen() const { return m_file != nullptr; }

    void reset();    // open the bound file for reading, at its start
    void rewrite();  // create the bound file anew (emptied), for writing
    void append();   // open the bound file for writing after its last byte

    QByteArray readLine();
    // The same line, of which at most maxKept bytes are kept; the rest of it is read past.
    QByteArray readLine(qsizetype maxKept);
    bool eof();

    void write(const QByteArray& bytes);
    void writeLine(const QByteArray& bytes);  // bytes, then CR LF
    // bytes and CR LF, flushed. When that fails part-way, the file is cut back to its size before,
    // so that it never ends in a torn line; the failure is thrown all the same.
    void writeLineWhole(const QByteArray& bytes);
    // The same for bytes that carry their own line ends.
    void writeWhole(const QByteArray& bytes);
    qint64 size() const;  // of the open file; -1 when closed or unknown
    void flush();
    void close();  // closes an open file; a closed file is left alone

    // The classic number of a failure for an errno value (5 for a refused access, 112 for a full disk).
    static int ioErrorCode(int errnoValue);

private:
    enum class Step { Read, Write };
    void open(const char* mode, bool reading);
    void cutBackTo(qint64 size);
    bool fill();  // reads the next block; false at the end of the file
    [[noreturn]] void fail(Step step, int errnoValue);
    [[noreturn]] void notOpen(Step step) const;

    QString m_path;
    std::FILE* m_file = nullptr;
    bool m_reading = false;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_atEnd = false;
};

// A write past the file-size limit, or into a pipe that nobody reads any more, raises a signal
// that would end the program at once; ignored, the write fails with its error instead.
void ignoreWriteSignals();

}  // namespace orvanel
