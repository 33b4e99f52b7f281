#pragma once
// A read-only view of lines that each start with their UTC time ("2026-12-21T02:00:00.123Z ...",
// as the event log writes them): a click on a line (not a drag that selects text) tells its time,
// so that another view can go there.
#include <QPlainTextEdit>
#include <QPoint>
#include <optional>

namespace orvanel {

class TimedLinesView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TimedLinesView(QWidget* parent = nullptr);
    // The time of the line at viewport position `at`, if it starts with one.
    std::optional<qint64> timeAt(QPoint at) const;

signals:
    void timeChosen(qint64 timeMs);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint m_pressedAt;
};

}  // namespace orvanel
