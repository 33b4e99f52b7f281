#include "app/settings_file.h"

#include <QDir>

#include "platform/errors.h"
#include "platform/int_conversion.h"
#include "platform/system_path.h"
#include "platform/whole_file.h"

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
    return isRegularFile(kFileName);  // relative: the current folder, whatever its name's bytes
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
    QByteArray text;
    for (int value : values) text += QByteArray::number(value) + "\r\n";
    m_file.close();  // still open after a load that failed half-way
    writeFileWhole(m_file.path(), text);
}

std::optional<int> SettingsFile::slotValue(int n) const {
    return tryStrToInt(slot(n));
}

}  // namespace orvanel
