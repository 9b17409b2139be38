#include "shell/edition.hpp"

#ifndef LUMARCH_PLAYABLE_EDITION_NAME
#define LUMARCH_PLAYABLE_EDITION_NAME "Skyreach — preview"
#endif
#ifndef LUMARCH_STORE_URL
#define LUMARCH_STORE_URL ""
#endif

namespace lumarch {

const bool PLAYABLE = true;
const char* const EDITION_NAME = LUMARCH_PLAYABLE_EDITION_NAME;
const char* const STORE_URL = LUMARCH_STORE_URL;

}  // namespace lumarch
