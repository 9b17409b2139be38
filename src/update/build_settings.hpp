// Settings fixed when a program is built, beside the package version and the
// pinned key: where updates come from, and whether this is a packaged release.
#pragma once

namespace lumarch::update {

// The update service's host name; it is reached at "https://" + UPDATE_HOST on the default port.
extern const char* const UPDATE_HOST;
// True only in builds made by scripts/package; a development tree never installs updates.
extern const bool PACKAGED;
// Empty: the update service's certificate is checked against the system's trust
// store. Otherwise the one CA file it is checked against (test builds under
// Wine, whose TLS layer checks no certificate by itself).
extern const char* const UPDATE_CA_FILE;

}  // namespace lumarch::update
