/*
 * Turns a click on a line into the time at its start: the press stores its position, and a
 * left-button release near that position parses the line under it and emits timeChosen.
 */
#include "platform/timed_lines_view.h"

#include <QMouseEvent>
#include <QTextBlock>

#include "platform/utc_time.h"

namespace orvanel {

TimedLinesView::TimedLinesView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    viewport()->setCursor(Qt::PointingHandCursor);
}

std::optional<qint64> TimedLinesView::timeAt(QPoint at) const {
    const QString line = cursorForPosition(at).block().text();
    if (line.size() < kUtcTextLength) return std::nullopt;
    return parseUtcMs(line.left(kUtcTextLength).toLatin1());
}

void TimedLinesView::mousePressEvent(QMouseEvent* event) {
    m_pressedAt = event->position().toPoint();
    QPlainTextEdit::mousePressEvent(event);
}

void TimedLinesView::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    const QPoint at = event->position().toPoint();
    // The distance adds both axes: 3 pixels right and 1 down is still a click, 3 and 2 is a drag.
    if (event->button() != Qt::LeftButton || (at - m_pressedAt).manhattanLength() > 4) return;
    if (const std::optional<qint64> time = timeAt(at)) emit timeChosen(*time);
}

}  // namespace orvanel
