// The plug-in's version text.
#pragma once

namespace hxwwan {
const char *versionString();
}
