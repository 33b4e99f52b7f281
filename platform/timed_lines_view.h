#pragma once
// A read-only view of lines that each start with their UTC time ("2026-12-21T02:00:00.123Z ...",
// as the event log writes them): a click on a line (not a drag that selects text, nor the empty
// space below the last line) tells its time, so that another view can go there, and marks the
// line as the one chosen.
#include <QPlainTextEdit>
#include <QPoint>
#include <QTextCursor>
#include <optional>

namespace orvanel {

class TimedLinesView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TimedLinesView(QWidget* parent = nullptr);
    // The time of the line at viewport position `at`, if there is a line there and it starts with
    // one.
    std::optional<qint64> timeAt(QPoint at) const;
    // The line marked as chosen (its first character's position in the text), if any.
    std::optional<int> chosenLine() const;

signals:
    void timeChosen(qint64 timeMs);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    void changeEvent(QEvent* event) override;

private:
    void markChosen(const QTextBlock& block);
    QPoint m_pressedAt;
    QTextCursor m_chosen;  // follows its line as lines come and go
};

}  // namespace orvanel
