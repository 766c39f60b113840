// Running the Debian command lines against a simulator: the tool's path when it is
// installed, and one run of it with a time bound.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace hxtest {

inline std::string installedTool(const std::string &name) {
    for (const char *dir : {"/usr/bin/", "/usr/libexec/", "/usr/local/bin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// The tool under `timeout`, so that a simulator fault costs seconds, not the suite.
inline Result runTool(const std::string &tool, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"timeout", "30", tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

}  // namespace hxtest
