#pragma once
// Frames the bytes the device receives into commands, one byte at a time, so that a command may
// arrive in any number of pieces. A command ends at LF: fixed commands with CR LF before it,
// parameter commands (letter, upper-case hex digits) with a lone LF; "P" takes either. Anything
// else up to the next LF is dropped, as are values outside a parameter's range.
#include <QByteArray>
#include <vector>

namespace orvanel::sim {

struct Command {
    enum Kind {
        Enable,
        Disable,
        Voting,
        Summing,
        SlopePositive,
        SlopeNegative,
        OutputAlways,
        OutputIfLocked,
        ClearAlarms,
        ClearTimestamp,
        ReadBack,
        Parameter,  // letter S F L H W N T, value in range
    };
    Kind kind;
    char letter = 0;
    int value = 0;
    bool operator==(const Command& o) const {
        return kind == o.kind && letter == o.letter && value == o.value;
    }
};

// A parameter command's accepted values and hex digit count; false for other letters.
bool parameterRange(char letter, int& min, int& max, int& digits);

// The command one line (without its LF) stands for, if any.
bool parseCommand(const QByteArray& line, Command& command);

class CommandReader {
public:
    std::vector<Command> feed(const char* data, qsizetype size);
    std::vector<Command> feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }

private:
    static constexpr qsizetype kLongestLine = 16;  // longer lines are garbage; skipped to the LF
    QByteArray m_line;
    bool m_overlong = false;
};

}  // namespace orvanel::sim
