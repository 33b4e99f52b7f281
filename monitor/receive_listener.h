#pragma once
// Where the receive cycle hands on what it read beyond its own window: the program wires the log
// file and the control window to it. Each call comes at its place in the handling of a line and may
// throw, which ends the tick there as a failure of the monitor's own would.
#include <QByteArray>

namespace orvanel {

class ParameterLine;

class ReceiveListener {
public:
    virtual ~ReceiveListener() = default;
    // A status line's 36 characters, before any of its fields is converted.
    virtual void statusText(const QByteArray& text36) = 0;
    // The FLL operation a status line reports: 0 enabled, 1 disabled, -1 for a state letter
    // without meaning.
    virtual void fllOperation(int selection) = 0;
    // A status line's DAC value, once it converted.
    virtual void dacValue(int dac) = 0;
    virtual void parameterLine(const ParameterLine& line) = 0;
};

}  // namespace orvanel
