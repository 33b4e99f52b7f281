/*
 * Gives the process and its environment a UTF-8 character type on Unix systems other than Apple's;
 * elsewhere it does nothing. The locale is first loaded from the environment and kept if it is
 * UTF-8 already. Otherwise the first candidate that setlocale accepts is exported.
 */
#include "platform/utf8_locale.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#endif

namespace orvanel {

void useUtf8CharacterSet() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0) return;
    // Copied, since later setlocale calls may overwrite the returned string. Codeset and modifier
    // are cut off: de_DE.ISO-8859-1 leads to de_DE.UTF-8.
    std::string base = std::setlocale(LC_CTYPE, nullptr);
    base = base.substr(0, base.find_first_of(".@"));
    const char* chosen = nullptr;
    for (const std::string& name : {base + ".UTF-8", std::string("C.UTF-8"), std::string("C.utf8")}) {
        if (std::setlocale(LC_CTYPE, name.c_str())) {
            chosen = std::setlocale(LC_CTYPE, nullptr);
            break;
        }
    }
    if (!chosen) return;  // no UTF-8 locale at all: Qt says so, rightly
    // LC_ALL would win over LC_CTYPE: its value goes to each of the other categories instead.
    if (const char* all = std::getenv("LC_ALL"); all && *all) {
        // Copied because changing the environment may invalidate the pointer from getenv.
        const std::string value = all;
        for (const char* category : {"LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME",
                                     "LC_ADDRESS", "LC_IDENTIFICATION", "LC_MEASUREMENT", "LC_NAME",
                                     "LC_PAPER", "LC_TELEPHONE"})
            ::setenv(category, value.c_str(), 1);
        ::unsetenv("LC_ALL");
    }
    ::setenv("LC_CTYPE", chosen, 1);
#endif
}

}  // namespace orvanel
