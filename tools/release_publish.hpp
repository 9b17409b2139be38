// lumarch-release publish: turns signed releases into a static update site that
// any web server can serve, and writes the nginx configuration that serves it.
//
// The site, in the folder given by --out:
//   responses/EDITION-PLATFORM.json   the update response for one edition and platform:
//                                     {"release": ENVELOPE, "download_url": "https://HOST/files/SHA.zip"}
//   files/SHA256.zip                  the archives, named by their SHA-256
//   nginx/lumarch-updates.conf        the server block (and its whitelist map) for nginx
#pragma once

#include <string>
#include <vector>

namespace lumarch::release_publish {

// `lumarch-release publish ARGS...` (ARGS without the command's name). Checks
// every release before it writes anything; bad input throws std::runtime_error
// with a sentence for the publisher and leaves the site as it was. Prints what
// the site now serves; returns the exit status.
int publish(const std::vector<std::string>& args);

}  // namespace lumarch::release_publish
