#include "platform/text_file.h"

#include <QFile>
#include <cerrno>

#include "platform/errors.h"

namespace orvanel {

namespace {
constexpr char kCtrlZ = 0x1A;
constexpr qsizetype kBlock = 1 << 16;
}  // namespace

TextFile::~TextFile() {
    if (m_file) std::fclose(m_file);
}

void TextFile::assign(const QString& path) {
    m_path = path;
}

int TextFile::ioErrorCode(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return 5;
        case EBUSY:
        case ETXTBSY:
            return 32;
        case ENOSPC:
            return 112;
        default:
            return errnoValue;
    }
}

void TextFile::fail(int errnoValue) {
    throw InOutError(ioErrorCode(errnoValue));
}

void TextFile::open(const char* mode, bool reading) {
    close();
    errno = 0;
    m_file = std::fopen(QFile::encodeName(m_path).constData(), mode);
    if (!m_file) fail(errno ? errno : EIO);
    m_reading = reading;
    m_buffer.clear();
    m_pos = 0;
    m_atEnd = false;
}

void TextFile::reset() {
    open("rb", true);
}
void TextFile::rewrite() {
    open("wb", false);
}
void TextFile::append() {
    open("ab", false);
}

bool TextFile::fill() {
    if (m_atEnd) return false;
    m_buffer.resize(kBlock);
    const size_t got = std::fread(m_buffer.data(), 1, kBlock, m_file);
    if (got < static_cast<size_t>(kBlock) && std::ferror(m_file)) fail(errno ? errno : EIO);
    m_buffer.resize(static_cast<qsizetype>(got));
    m_pos = 0;
    if (got == 0) m_atEnd = true;
    return got > 0;
}

bool TextFile::eof() {
    if (!m_file || !m_reading) throw InOutError(103);
    if (m_pos >= m_buffer.size() && !fill()) return true;
    return m_buffer[m_pos] == kCtrlZ;
}

QByteArray TextFile::readLine() {
    return readLine(-1);
}

QByteArray TextFile::readLine(qsizetype maxKept) {
    if (!m_file || !m_reading) throw InOutError(103);
    QByteArray line;
    for (;;) {
        if (m_pos >= m_buffer.size() && !fill()) return line;
        const char* start = m_buffer.constData() + m_pos;
        const qsizetype left = m_buffer.size() - m_pos;
        qsizetype i = 0;
        while (i < left && start[i] != '\r' && start[i] != kCtrlZ) ++i;
        line.append(start, maxKept < 0 ? i : qMin(i, maxKept - line.size()));
        m_pos += i;
        if (i == left) continue;              // the line goes on in the next block
        if (start[i] == kCtrlZ) return line;  // the text ends here; eof() stays true
        ++m_pos;                              // the CR
        if (m_pos >= m_buffer.size()) fill();
        if (m_pos < m_buffer.size() && m_buffer[m_pos] == '\n') ++m_pos;
        return line;
    }
}

void TextFile::write(const QByteArray& bytes) {
    if (!m_file || m_reading) throw InOutError(105);
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_file) !=
        static_cast<size_t>(bytes.size()))
        fail(errno ? errno : EIO);
}

void TextFile::writeLine(const QByteArray& bytes) {
    write(bytes + "\r\n");
}

void TextFile::flush() {
    if (!m_file) throw InOutError(103);
    errno = 0;
    if (std::fflush(m_file) != 0) fail(errno ? errno : EIO);
}

void TextFile::close() {
    if (!m_file) return;
    std::FILE* file = m_file;
    m_file = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) fail(errno ? errno : EIO);
}

}  // namespace orvanel
