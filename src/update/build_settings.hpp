// Settings fixed when a program is built, beside the package version and the
// pinned key: where updates come from, and whether this is a packaged release.
#pragma once

namespace lumarch::update {

// The update service's host name; it is reached at "https://" + UPDATE_HOST on the default port.
extern const char* const UPDATE_HOST;
// True only in builds made by scripts/package; a development tree never installs updates.
extern const bool PACKAGED;

}  // namespace lumarch::update
