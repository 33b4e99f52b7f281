// Whatever the device sends: framing and decoding either give values or a conversion error.
#include <cstddef>
#include <cstdint>

#include "device/report_lines.h"
#include "platform/errors.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    switch (classifyLine(text)) {
        case LineKind::Status: {
            // The calls from here to the text36 check stand outside a try, so an exception from
            // one of them escapes the target and counts as a failure, unlike a ConvertError from
            // the numeric fields below.
            const StatusLine line(text);
            (void)line.fllState();
            (void)line.alarmLatch();
            (void)line.frequencyChange();
            (void)line.changeType();
            if (line.text36().size() != kStatusTextLength) __builtin_trap();
            // Each getter runs in its own try, so a field that fails to convert does not keep the
            // later ones from being tested.
            for (auto field : {&StatusLine::dacValue, &StatusLine::sampledFrequency,
                               &StatusLine::sampleCounter, &StatusLine::accumulatedFrequencyDifference,
                               &StatusLine::timestamp, &StatusLine::holdoverCounter}) {
                try {
                    const int v = (line.*field)();
                    // The bounds cover signed and unsigned 16-bit values alike: -1 and 65535 both
                    // pass, 65536 traps.
                    if (v < -32768 || v > 65535) __builtin_trap();
                } catch (const ConvertError&) {
                }
            }
            break;
        }
        case LineKind::Parameter: {
            const ParameterLine line(text);
            for (auto field : {&ParameterLine::S, &ParameterLine::F, &ParameterLine::L, &ParameterLine::H,
                               &ParameterLine::W, &ParameterLine::N}) {
                try {
                    const int v = (line.*field)();
                    // Parameter fields have no signed range, so -1 traps here although it passes
                    // for a status field.
                    if (v < 0 || v > 65535) __builtin_trap();
                } catch (const ConvertError&) {
                }
            }
            // Only the exact text 01 may map to 0; 02, an empty code or anything else must map to
            // 1.
            for (const QByteArray& code : {line.O(), line.X(), line.M()})
                if (ParameterLine::choice(code) != (code == "01" ? 0 : 1)) __builtin_trap();
            break;
        }
        case LineKind::Garbage:
            break;
    }
    return 0;
}
