#include "app/window_places.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <cstdlib>
#include <limits>

#include "platform/errors.h"
#include "platform/whole_file.h"
#include "platform/widgets.h"

namespace orvanel {

namespace {
constexpr int kGap = 8;  // between the toolbar and a window moved clear of it
// Places beyond these are no places a screen has.
constexpr int kFarthest = 100000, kLargest = 20000;
}  // namespace

WindowPlaces::WindowPlaces(const QString& folder, const QWidget* toolbar)
    : m_path(QDir(folder).filePath(kFileName)), m_toolbar(toolbar) {
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) m_places = parse(file.read(kMostBytes));
}

std::map<QString, QRect> WindowPlaces::parse(const QByteArray& text) {
    static const QRegularExpression line(
        QStringLiteral(R"(^([A-Za-z_][A-Za-z0-9_]*) (-?\d{1,6}) (-?\d{1,6}) (\d{1,5}) (\d{1,5})$)"));
    std::map<QString, QRect> places;
    for (const QByteArray& raw : text.split('\n')) {
        const auto m = line.match(QString::fromLatin1(raw.trimmed()));
        if (!m.hasMatch()) continue;
        const int left = m.captured(2).toInt(), top = m.captured(3).toInt();
        const int width = m.captured(4).toInt(), height = m.captured(5).toInt();
        if (std::abs(left) > kFarthest || std::abs(top) > kFarthest || width < 1 || height < 1 ||
            width > kLargest || height > kLargest)
            continue;
        places[m.captured(1)] = QRect(left, top, width, height);
    }
    return places;
}

QByteArray WindowPlaces::format(const std::map<QString, QRect>& places) {
    QByteArray text;
    for (const auto& [name, r] : places)
        text += name.toLatin1() + ' ' + QByteArray::number(r.x()) + ' ' + QByteArray::number(r.y()) + ' ' +
                QByteArray::number(r.width()) + ' ' + QByteArray::number(r.height()) + "\r\n";
    return text;
}

std::optional<QRect> WindowPlaces::placeOf(const QString& name) const {
    const auto found = m_places.find(name);
    if (found == m_places.end()) return std::nullopt;
    return found->second;
}

QPoint WindowPlaces::clearOf(QRect outer, const QRect& toolbar, const QRect& screen) {
    QPoint corner = outer.topLeft();
    if (screen.isValid()) {
        if (outer.right() > screen.right()) corner.rx() -= outer.right() - screen.right();
        if (outer.bottom() > screen.bottom()) corner.ry() -= outer.bottom() - screen.bottom();
        corner.setX(std::max(corner.x(), screen.left()));
        corner.setY(std::max(corner.y(), screen.top()));
    }
    outer.moveTopLeft(corner);
    // Below the toolbar, so that its buttons stay in reach; above it where the screen has no room
    // below it and more above (a toolbar at the foot of the screen).
    if (toolbar.isValid() && outer.intersects(toolbar)) {
        const int below = toolbar.bottom() + 1 + kGap, above = toolbar.top() - kGap - outer.height();
        const bool fitsBelow = !screen.isValid() || below + outer.height() - 1 <= screen.bottom();
        const bool roomierAbove =
            screen.isValid() && toolbar.top() - screen.top() > screen.bottom() - toolbar.bottom();
        corner.setY(!fitsBelow && roomierAbove ? std::max(above, screen.top()) : below);
    }
    return corner;
}

QRect WindowPlaces::screenFor(const QRect& outer) {
    const QScreen* best = nullptr;
    qint64 mostArea = 0, nearest = std::numeric_limits<qint64>::max();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const QRect common = area.intersected(outer);
        const qint64 shared = common.isValid() ? qint64(common.width()) * common.height() : 0;
        const QPoint d = area.center() - outer.center();
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (shared > mostArea || (mostArea == 0 && shared == 0 && distance < nearest)) {
            best = screen;
            mostArea = std::max(mostArea, shared);
            nearest = std::min(nearest, distance);
        }
    }
    return best ? best->availableGeometry() : QRect();
}

namespace {
// The frame a window has, or will have once framed: its own, else that of a window framed alike,
// else room for a title bar and borders of the usual size.
QMargins frameOf(const QWidget& window, const QWidget* framed) {
    for (const QWidget* w : {&window, framed}) {
        if (!w || !w->isVisible()) continue;
        const QRect outer = w->frameGeometry(), inner = w->geometry();
        const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                             outer.right() - inner.right(), outer.bottom() - inner.bottom());
        if (!frame.isNull() || w == framed) return frame;
    }
    return QMargins(8, 32, 8, 8);
}
}  // namespace

QPoint WindowPlaces::onScreen(const QWidget& window, QPoint corner, const QWidget* framed) {
    const QRect outer(corner, window.size().grownBy(frameOf(window, framed)));
    const QRect screen = screenFor(outer);
    if (!screen.isValid() || screen.contains(outer)) return corner;
    return clearOf(outer, QRect(), screen);
}

void WindowPlaces::manage(TForm& window, QPoint belowToolbar) {
    if (m_defaults.count(&window)) return;
    m_defaults[&window] = belowToolbar;
    window.installEventFilter(this);
    connect(&window, &QObject::destroyed, this, [this, &window] { m_defaults.erase(&window); });
}

void WindowPlaces::place(TForm& window) {
    // The window's frame is not known before the window manager has framed it: the toolbar's
    // stands in for it.
    QMargins frame;
    QRect toolbar;
    if (m_toolbar && m_toolbar->isVisible()) {
        toolbar = m_toolbar->frameGeometry();
        const QRect inner = m_toolbar->geometry();
        frame = QMargins(inner.left() - toolbar.left(), inner.top() - toolbar.top(),
                         toolbar.right() - inner.right(), toolbar.bottom() - inner.bottom());
    }
    QPoint corner =
        (toolbar.isValid() ? toolbar.bottomLeft() + QPoint(0, 1) : QPoint()) + m_defaults[&window];
    if (const auto remembered = placeOf(window.objectName())) {
        window.resize(remembered->size());
        corner = remembered->topLeft();
    }
    const QRect outer(corner, window.size().grownBy(frame));
    window.moveFrameTo(clearOf(outer, toolbar, screenFor(outer)));
}

void WindowPlaces::remember(const QWidget& window) {
    m_places[window.objectName()] = QRect(window.pos(), window.size());
}

void WindowPlaces::save() {
    m_ended = true;  // the windows' hiding as they go writes nothing more
    for (const auto& [window, offset] : m_defaults)
        if (window->isVisible()) remember(*window);
    writeFileWhole(m_path, format(m_places));
}

bool WindowPlaces::eventFilter(QObject* watched, QEvent* event) {
    if (event->spontaneous() || (event->type() != QEvent::Show && event->type() != QEvent::Hide))
        return false;
    // A window being destroyed is hidden after its own part is gone: only a widget by then.
    auto* widget = static_cast<QWidget*>(watched);
    const bool placed = widget->property("placed").toBool();
    if (event->type() == QEvent::Show && !placed) {
        if (auto* window = qobject_cast<TForm*>(widget)) {
            window->setProperty("placed", true);
            place(*window);
        }
    } else if (event->type() == QEvent::Hide && placed && !m_ended) {
        remember(*widget);
        try {
            writeFileWhole(m_path, format(m_places));
        } catch (const Error&) {
            // Written again when the program ends, where a failure is told.
        }
    }
    return false;
}

}  // namespace orvanel
