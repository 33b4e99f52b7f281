#pragma once
// The places of the windows that the settings file does not keep (the trends, the event log, the
// Stability window): "Tavelin_Windows.cfg" beside "Tavelin.cfg", one line a window,
// "<name> <left> <top> <width> <height>" and CR LF, the outer top-left corner (frame included)
// and the client size. A window is put at its remembered place the first time it is shown, or at
// its default place, always on a screen and never over the toolbar; the file is written whole (or
// not at all) when one of them is closed and when the program ends.
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <map>
#include <optional>

class QWidget;

namespace orvanel {

class TForm;

class WindowPlaces : public QObject {
    Q_OBJECT
public:
    static inline const QString kFileName = QStringLiteral("Tavelin_Windows.cfg");
    // More than this of a file is no file of ours: the rest is not read.
    static constexpr qint64 kMostBytes = 64 * 1024;

    // Reads the file in `folder` (a missing or unreadable file, or a line that does not parse,
    // leaves those windows at their defaults). toolbar: the window no other opens over.
    WindowPlaces(const QString& folder, const QWidget* toolbar);

    // Places `window` when it is first shown and remembers its place whenever it is hidden, then
    // writes the file. Where nothing is remembered, its outer corner goes `belowToolbar` from the
    // toolbar's outer bottom-left corner.
    void manage(TForm& window, QPoint belowToolbar);
    // Remembers where the managed windows are now and writes the file, for the last time: the
    // program ends. Throws Error when it cannot be written.
    void save();

    QString path() const { return m_path; }
    // The remembered place of a window by its object name: outer corner and client size.
    std::optional<QRect> placeOf(const QString& name) const;

    // Where a window whose outer rectangle is `outer` goes so that it lies within `screen` as far
    // as it fits and clear of the toolbar's outer rectangle: its new outer top-left corner.
    static QPoint clearOf(QRect outer, const QRect& toolbar, const QRect& screen);
    // The available area of the screen a window whose outer rectangle is `outer` is most on, or
    // the nearest one where it is on none (invalid without a screen).
    static QRect screenFor(const QRect& outer);
    // The outer corner for `window` put at outer corner `corner`: as it is where the window is
    // whole on a screen, else moved just far enough to be (where it fits). The frame is the
    // window's own once it has been framed, else `framed`'s (a window framed alike), else room
    // for a title bar and borders of the usual size.
    static QPoint onScreen(const QWidget& window, QPoint corner, const QWidget* framed);

    // The file's text for these places, and the places a file's text gives.
    static QByteArray format(const std::map<QString, QRect>& places);
    static std::map<QString, QRect> parse(const QByteArray& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(TForm& window);
    void remember(const QWidget& window);

    QString m_path;
    const QWidget* m_toolbar;
    std::map<QString, QRect> m_places;
    std::map<TForm*, QPoint> m_defaults;  // the managed windows and their default offsets
    bool m_ended = false;
};

}  // namespace orvanel
