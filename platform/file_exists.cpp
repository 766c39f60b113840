// The file-exists test, by stat.
#include "platform/file_exists.h"

#include <sys/stat.h>

namespace hx {

bool fileExists(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace hx
