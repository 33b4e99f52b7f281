#pragma once
// The settings file "Tavelin.cfg": nine lines of signed decimal text, each ended by CR LF, with
// the positions of the toolbar, monitor, control and statistics windows and the COM port number.
// Read once at start-up into nine slots that nothing changes afterwards; written whole at Quit.
#include <QString>
#include <array>
#include <functional>
#include <optional>

#include "platform/text_file.h"

namespace orvanel {

class SettingsFile {
public:
    static inline const QString kFileName = QStringLiteral("Tavelin.cfg");
    static constexpr int kSlots = 9;

    // Fixes the path once: the folder given (the current directory at start-up) and the name.
    void bind(const QString& folder);
    QString path() const { return m_file.path(); }

    // Whether "Tavelin.cfg" exists in the current directory now.
    static bool existsInCurrentDir();

    // Reads the nine lines into the slots. Line 1 and 2 are converted and handed to setLeft and
    // setTop as soon as they are read, line 9 to setPort at the end. A failure throws and ends the
    // load there; what was applied stays, and the file stays open until the next save.
    void load(const std::function<void(int)>& setLeft, const std::function<void(int)>& setTop,
              const std::function<void(int)>& setPort);

    // Writes the nine values, each as signed decimal text and CR LF, in place of the file: whole
    // or not at all. A failure throws (FileWriteError: the path and the system's reason) and
    // leaves the file as it was.
    void save(const std::array<int, kSlots>& values);

    // Slot n (1 to 9): the text of line n as read, or empty.
    const QString& slot(int n) const { return m_slots.at(static_cast<size_t>(n - 1)); }
    // Slot n converted, or nothing when it does not convert.
    std::optional<int> slotValue(int n) const;

private:
    TextFile m_file;
    std::array<QString, kSlots> m_slots;
};

}  // namespace orvanel
