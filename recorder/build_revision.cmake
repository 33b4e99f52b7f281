# Writes OUTPUT, the source of buildRevision(), with the commit of the tree at SOURCE; a file
# whose text is unchanged is left as it was, so that nothing is built again for it.
set(revision unknown)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND head)
    set(revision "${head}")
    execute_process(COMMAND "${GIT}" -C "${SOURCE}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND changes)
      string(APPEND revision "-dirty")
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[// Written by build_revision.cmake.
#include "recorder/build_revision.h"

const char* orvanel::recorder::buildRevision() {
    return "@revision@";
}
]] @ONLY)
