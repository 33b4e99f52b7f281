/*
 * Cuts the received byte stream into lines at LF and turns each line into at most one command.
 * feed() keeps an unfinished line between calls and passes a complete one to parseCommand(), which
 * looks up fixed commands in kFixed and checks parameter commands against parameterRange(). A line
 * that fits neither is dropped without an error.
 */
#include "sim/command_reader.h"

#include "device/device_format.h"
#include "platform/hex_digits.h"

namespace orvanel::sim {

bool parameterRange(char letter, int& min, int& max, int& digits) {
    switch (letter) {
        case 'S':
            min = 1, max = 65535, digits = 4;
            return true;
        case 'T':
            min = 0, max = device_format::kTuneMax, digits = 4;
            return true;
        case 'F':
        case 'L':
        case 'H':
        case 'W':
        case 'N':
            min = 1, max = 255, digits = 2;
            return true;
        default:
            return false;
    }
}

namespace {
int upperHexDigit(char c) {
    return hex::upperDigit(c);
}

struct Fixed {
    const char* body;  // without CR LF
    Command::Kind kind;
};
const Fixed kFixed[] = {
    {"E", Command::Enable},         {"D", Command::Disable},          {"M01", Command::Voting},
    {"M02", Command::Summing},      {"X01", Command::SlopePositive},  {"X02", Command::SlopeNegative},
    {"O01", Command::OutputAlways}, {"O02", Command::OutputIfLocked}, {"A", Command::ClearAlarms},
    {"C", Command::ClearTimestamp}, {"P", Command::ReadBack},
};
}  // namespace

bool parseCommand(const QByteArray& line, Command& command) {
    // The CR decides the form: with it only kFixed is searched, so "F10" before CR LF is refused,
    // while "F10" before a lone LF is a parameter.
    if (line.endsWith('\r')) {
        const QByteArray body = line.chopped(1);
        for (const Fixed& f : kFixed) {
            if (body == f.body) {
                command = Command{f.kind};
                return true;
            }
        }
        return false;
    }
    if (line == "P") {
        command = Command{Command::ReadBack};
        return true;
    }
    int min = 0, max = 0, digits = 0;
    // The order matters: line[0] needs a non-empty line, and digits is set only once the letter is
    // accepted.
    if (line.isEmpty() || !parameterRange(line[0], min, max, digits) || line.size() != 1 + digits)
        return false;
    int value = 0;
    for (qsizetype i = 1; i < line.size(); ++i) {
        const int d = upperHexDigit(line[i]);
        if (d < 0) return false;
        // At most four digits get here, so value stays within 65535; "F1A" gives 1 * 16 + 10 = 26.
        value = value * 16 + d;
    }
    if (value < min || value > max) return false;
    command = Command{Command::Parameter, line[0], value};
    return true;
}

std::vector<Command> CommandReader::feed(const char* data, qsizetype size) {
    std::vector<Command> commands;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\n') {
            // Bytes past the limit are dropped but remembered in m_overlong, so that the stored
            // start of a long line is not taken for a command.
            if (m_line.size() < kLongestLine)
                m_line.append(c);
            else
                m_overlong = true;
            continue;
        }
        Command command{Command::Enable};
        if (!m_overlong && parseCommand(m_line, command)) commands.push_back(command);
        m_line.clear();
        m_overlong = false;
    }
    return commands;
}

}  // namespace orvanel::sim
