/*
 * Hands out the HXWWAN_VERSION text, fixed when this is compiled.
 */
#include "report/version.h"

namespace hxwwan {
const char *versionString() { return HXWWAN_VERSION; }
}
