#pragma once
// The commit the recorder was built from ("unknown" outside a git checkout; "-dirty" after it
// when the tree had changes not committed), written by build_revision.cmake at each build.

namespace orvanel::recorder {

const char* buildRevision();

}  // namespace orvanel::recorder
