#pragma once
// What the command-line programs print is the same bytes on every system: Windows' C runtime
// would turn each LF written to standard output into CR LF, so that a CSV printed by
// orvanel-stability would differ from the one the Stability window exports, and from Linux's.

namespace orvanel {

// Call before the first write to standard output.
void printLinesAsTheyAre();

}  // namespace orvanel
