#include "app/settings_file.h"

#include <QDir>
#include <QFileInfo>

#include "platform/int_conversion.h"

namespace orvanel {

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
        m_slots[static_cast<size_t>(n - 1)] = QString::fromLatin1(m_file.readLine());
        if (n == 1) setLeft(strToInt(slot(1)));
        if (n == 2) setTop(strToInt(slot(2)));
    }
    setPort(strToInt(slot(9)));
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
