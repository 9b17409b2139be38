#include "shell/edition.hpp"

namespace lumarch {

const bool PLAYABLE = false;
const char* const EDITION_NAME = "Stargaze — preview";
const char* const STORE_URL = "";

}  // namespace lumarch
