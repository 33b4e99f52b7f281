#pragma once
// Scripts of raw bytes with delays, played in place of the modelled device, one item a line:
//   wait MS          pause (milliseconds, may be fractional)
//   send TEXT        the bytes of TEXT; escapes \r \n \t \\ \xHH
//   line TEXT        TEXT, then CR LF
//   repeat N ... end the items between, N times (nests)
//   hangup           unplug the device now (as --hangup-after)
//   # ...            comment; blank lines are ignored
// TEXT starts after the one blank that follows the word and runs to the end of the line.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace orvanel::sim {

struct ScriptStep {
    enum Kind { Wait, Send, Hangup, Repeat, End };
    Kind kind = Wait;
    double ms = 0;     // Wait
    QByteArray bytes;  // Send
    int count = 0;     // Repeat
    int partner = -1;  // Repeat: index of its End; End: index of its Repeat
};

class Script {
public:
    // Fails with "line N: ..." for the first item that is not understood.
    static std::optional<Script> parse(const QByteArray& text, QString& error);
    static std::optional<Script> load(const QString& path, QString& error);
    std::vector<ScriptStep> steps;
};

// Plays a script against a clock in milliseconds: waits add up from the start, so that late
// calls catch up instead of stretching the script.
class ScriptPlayer {
public:
    struct Action {
        enum Kind { Send, Hangup } kind;
        QByteArray bytes;
    };
    explicit ScriptPlayer(Script script) : m_script(std::move(script)) {}

    // Everything due up to now; stops after a bounded number of steps, leaving the rest due.
    std::vector<Action> runUntil(double now);
    // When the next item falls due; nothing once the script has ended.
    std::optional<double> nextDue() const;
    bool finished() const { return m_pc >= m_script.steps.size(); }

private:
    struct Loop {
        std::size_t repeat;
        int left;
    };
    Script m_script;
    std::size_t m_pc = 0;
    double m_due = 0;
    std::vector<Loop> m_loops;
};

}  // namespace orvanel::sim
