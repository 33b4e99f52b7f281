#include "sim/script.h"

#include <QFile>

#include "platform/hex_digits.h"

namespace orvanel::sim {

namespace {
int hexValue(char c) {
    return hex::digit(c);
}

// Appends the decoded text to bytes. On failure bytes keeps what was decoded so far, which parse()
// drops together with the step.
bool unescape(const QByteArray& text, QByteArray& bytes, QString& error) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.append(text[i]);
            continue;
        }
        if (++i == text.size()) {
            error = QStringLiteral("a lone \\ at the end of the text");
            return false;
        }
        switch (text[i]) {
            case 'r':
                bytes.append('\r');
                break;
            case 'n':
                bytes.append('\n');
                break;
            case 't':
                bytes.append('\t');
                break;
            case '\\':
                bytes.append('\\');
                break;
            case 'x': {
                // A missing digit becomes -1 just like a wrong one, so one test covers both. For
                // \x4F, high is 4 and low is 15, giving 79, the letter O.
                const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    error = QStringLiteral("\\x needs two hex digits");
                    return false;
                }
                bytes.append(static_cast<char>(high * 16 + low));
                // Skips the two digits; the loop's own increment then leaves the last one.
                i += 2;
                break;
            }
            default:
                error = QStringLiteral("unknown escape \\%1").arg(QLatin1Char(text[i]));
                return false;
        }
    }
    return true;
}
}  // namespace

std::optional<Script> Script::parse(const QByteArray& text, QString& error) {
    Script script;
    // Used as a stack: the innermost open repeat is last, and that is the one an end closes.
    std::vector<std::pair<std::size_t, int>> open;  // repeat steps waiting for their end, with their line
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        if (line.endsWith('\r')) line.chop(1);
        qsizetype indent = 0;
        while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
        line = line.mid(indent);
        const auto fail = [&](const QString& message) {
            error = QStringLiteral("line %1: %2").arg(n + 1).arg(message);
            return std::nullopt;
        };
        if (line.isEmpty() || line.startsWith('#')) continue;
        // Only the first space separates, so "send  a" with two spaces sends a space and then the
        // a. A tab after the word does not separate and makes the item unknown.
        const qsizetype blank = line.indexOf(' ');
        const QByteArray word = blank < 0 ? line : line.left(blank);
        const QByteArray argument = blank < 0 ? QByteArray() : line.mid(blank + 1);
        ScriptStep step;
        if (word == "wait") {
            bool ok = false;
            step.ms = argument.trimmed().toDouble(&ok);
            // Written as !(ms >= 0) so that NaN, which fails every comparison, is refused along
            // with negative numbers.
            if (!ok || !(step.ms >= 0) || step.ms > 1e9)
                return fail(QStringLiteral("'wait' needs milliseconds"));
        } else if (word == "send" || word == "line") {
            step.kind = ScriptStep::Send;
            QString why;
            if (!unescape(argument, step.bytes, why)) return fail(why);
            if (word == "line") step.bytes += "\r\n";
        } else if (word == "repeat") {
            bool ok = false;
            step.kind = ScriptStep::Repeat;
            step.count = argument.trimmed().toInt(&ok);
            if (!ok || step.count < 0) return fail(QStringLiteral("'repeat' needs a count"));
            // The size before the push at the bottom of the loop is the index this step will get.
            open.emplace_back(script.steps.size(), static_cast<int>(n + 1));
        } else if (word == "end" && argument.trimmed().isEmpty()) {
            if (open.empty()) return fail(QStringLiteral("'end' without 'repeat'"));
            step.kind = ScriptStep::End;
            step.partner = static_cast<int>(open.back().first);
            // For repeat, send, end at indexes 0, 1 and 2, the end gets partner 0 and the repeat
            // gets partner 2.
            script.steps[open.back().first].partner = static_cast<int>(script.steps.size());
            open.pop_back();
        } else if (word == "hangup" && argument.trimmed().isEmpty()) {
            step.kind = ScriptStep::Hangup;
        } else {
            return fail(QStringLiteral("unknown item '%1'").arg(QString::fromLatin1(line.left(20))));
        }
        script.steps.push_back(step);
    }
    if (!open.empty()) {
        error = QStringLiteral("line %1: 'repeat' without 'end'").arg(open.back().second);
        return std::nullopt;
    }
    return script;
}

std::optional<Script> Script::load(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // The parser's message goes to a separate string so that the path can be put in front of it.
    QString why;
    auto script = parse(file.readAll(), why);
    if (!script) error = QStringLiteral("%1: %2").arg(path, why);
    return script;
}

// For wait 10, send a, wait 10, send b, a call at 5 returns nothing but moves m_due to 10. A call
// at 25 then returns both sends and leaves m_due at 20, not 25, so lateness does not add up.
std::vector<ScriptPlayer::Action> ScriptPlayer::runUntil(double now) {
    std::vector<Action> actions;
    const auto& steps = m_script.steps;
    // Bounded, so that a long loop without waits cannot stall the caller's event loop.
    for (int budget = 100000; budget > 0 && m_pc < steps.size() && m_due <= now; --budget) {
        const ScriptStep& step = steps[m_pc];
        switch (step.kind) {
            case ScriptStep::Wait:
                m_due += step.ms;
                ++m_pc;
                break;
            case ScriptStep::Send:
                actions.push_back({Action::Send, step.bytes});
                ++m_pc;
                break;
            case ScriptStep::Hangup:
                actions.push_back({Action::Hangup, {}});
                ++m_pc;
                break;
            case ScriptStep::Repeat:
                if (step.count == 0) {
                    // A count of zero jumps past the matching end without pushing a loop, so that
                    // end never sees a stack entry that is not its own.
                    m_pc = static_cast<std::size_t>(step.partner) + 1;
                } else {
                    m_loops.push_back({m_pc, step.count});
                    ++m_pc;
                }
                break;
            case ScriptStep::End:
                // left includes the pass now ending. With a count of 3 it drops to 2 and 1,
                // jumping back each time, then to 0, so the body runs three times. parse()
                // guarantees the pairing that keeps the stack from being empty here.
                if (--m_loops.back().left > 0) {
                    m_pc = m_loops.back().repeat + 1;
                } else {
                    m_loops.pop_back();
                    ++m_pc;
                }
                break;
        }
    }
    return actions;
}

// The time may already be past when runUntil() used up its budget; the caller should then call
// again without waiting.
std::optional<double> ScriptPlayer::nextDue() const {
    if (finished()) return std::nullopt;
    return m_due;
}

}  // namespace orvanel::sim
