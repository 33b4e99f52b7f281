#pragma once
// The log file of one device's session and whether logging to it runs. The toolbar's Start and
// Stop buttons show the state (Start disabled exactly while logging runs), told through onChanged;
// the state itself is held here, so that a session without windows logs the same way.
#include <QByteArray>
#include <QString>
#include <functional>

#include "platform/text_file.h"

namespace orvanel {

class SessionLog {
public:
    enum class OpenMode { Create, Overwrite, Append };
    // Told each time logging turns on or off, with the log file's path.
    using Observer = std::function<void(bool on, const QString& path)>;

    TextFile& file() { return m_file; }
    bool on() const { return m_on; }

    // Opens the bound file and turns logging on. When it cannot be opened, logging is off and the
    // failure is thrown on.
    void open(OpenMode mode);
    // Stop: the file flushed and closed (a close that failed has released it already), then off.
    void stop();
    // The program ends: logging that runs ends, its close failure returned (empty when none),
    // since nobody may be there to answer a box.
    QString end();
    // The receive cycle's hook: a status line's 36 characters and CR LF, flushed at once, while
    // logging runs. The first line that cannot be written (a full disk) throws, with the file and
    // the system's reason; the lines after it that cannot be written either are counted and not
    // thrown, as that was said, until one is written again.
    void append(const QByteArray& text36);
    // Whether the last line could not be written, and how many in a row could not.
    bool failing() const { return m_failing; }
    qint64 linesNotLogged() const { return m_notLogged; }

    // Told when writing starts to fail (the reason) and when it works again (with the lines lost).
    struct Trouble {
        std::function<void(const QString& reason)> failing;
        std::function<void(const QString& path, qint64 linesNotLogged)> worksAgain;
    };
    void setTrouble(Trouble trouble) { m_trouble = std::move(trouble); }

    // The buttons that show the state.
    void setView(std::function<void(bool on)> view) { m_view = std::move(view); }
    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    void turn(bool on);

    TextFile m_file;
    bool m_on = false;
    bool m_failing = false;
    qint64 m_notLogged = 0;
    Trouble m_trouble;
    std::function<void(bool)> m_view;
    Observer m_observer;
};

}  // namespace orvanel
