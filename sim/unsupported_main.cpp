// The emulator plays the device on a pseudo-terminal, which this system does not offer.
#include <cstdio>

int main() {
    std::fputs("orvanel-sim needs a system with pseudo-terminals (Linux, macOS).\n", stderr);
    return 1;
}
