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
    // The nearest line to a point below the last one is the last: only a point on a line counts.
    const QTextBlock block = cursorForPosition(at).block();
    if (!block.isValid() || !blockBoundingGeometry(block).translated(contentOffset()).contains(QPointF(at)))
        return std::nullopt;
    const QString line = block.text();
    if (line.size() < kUtcTextLength) return std::nullopt;
    return parseUtcMs(line.left(kUtcTextLength).toLatin1());
}

std::optional<int> TimedLinesView::chosenLine() const {
    if (m_chosen.isNull() || !m_chosen.block().isValid()) return std::nullopt;
    return m_chosen.block().position();
}

void TimedLinesView::markChosen(const QTextBlock& block) {
    m_chosen = QTextCursor(block);
    QTextEdit::ExtraSelection mark;
    mark.cursor = m_chosen;
    // The base moved a quarter towards the highlight: the line's text keeps its own colour on it,
    // readable on a light and a dark palette alike.
    const QColor base = palette().color(QPalette::Base), highlight = palette().color(QPalette::Highlight);
    mark.format.setBackground(QColor((3 * base.red() + highlight.red()) / 4,
                                     (3 * base.green() + highlight.green()) / 4,
                                     (3 * base.blue() + highlight.blue()) / 4));
    mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    setExtraSelections({mark});
}

void TimedLinesView::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_chosen.isNull()) markChosen(m_chosen.block());
}

void TimedLinesView::mousePressEvent(QMouseEvent* event) {
    m_pressedAt = event->position().toPoint();
    QPlainTextEdit::mousePressEvent(event);
}

void TimedLinesView::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    const QPoint at = event->position().toPoint();
    if (event->button() != Qt::LeftButton || (at - m_pressedAt).manhattanLength() > 4) return;
    if (const std::optional<qint64> time = timeAt(at)) {
        markChosen(cursorForPosition(at).block());
        emit timeChosen(*time);
    }
}

}  // namespace orvanel
