#include "app/settings_file.h"

#include <QDir>
#include <QFileInfo>

#include "platform/errors.h"
#include "platform/int_conversion.h"

namespace orvanel {

namespace {
// No value is longer than 11 characters: more than this of a line is never kept, so that a huge
// file neither fills memory nor the error box.
constexpr qsizetype kLineKept = 1024;
constexpr qsizetype kTextShown = 100;

// A slot's integer value, or the conversion error with at most kTextShown characters of its text.
int slotToInt(const QString& text) {
    if (const auto value = tryStrToInt(text)) return *value;
    const QString shown = text.size() > kTextShown ? text.left(kTextShown) + QChar(0x2026) : text;
    throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(shown));
}
}  // namespace

void SettingsFile::bind(const QString& folder) {
    m_file.assign(QDir(folder).filePath(kFileName));
}

bool SettingsFile::existsInCurrentDir() {
    return QFileInfo(QDir::current().filePath(kFileName)).isFile();
}

void SettingsFile::load(const std::function<void(int)>& setLeft, const std::function<void(int)>& setTop,
                        const std::function<void(int)>& setPort) {
    m_file.reset();
    for (int n = 1; n <= kSlots; ++n) {
        m_slots[static_cast<size_t>(n - 1)] = QString::fromLatin1(m_file.readLine(kLineKept));
        if (n == 1) setLeft(slotToInt(slot(1)));
        if (n == 2) setTop(slotToInt(slot(2)));
    }
    setPort(slotToInt(slot(9)));
    m_file.close();
}

void SettingsFile::save(const std::array<int, kSlots>& values) {
    m_file.rewrite();
    for (int value : values) m_file.writeLine(QByteArray::number(value));
    m_file.close();
}

std::optional<int> SettingsFile::slotValue(int n) const {
    return tryStrToInt(slot(n));
}

SettingsFile& settingsFile() {
    static SettingsFile file;
    return file;
}

}  // namespace orvanel
