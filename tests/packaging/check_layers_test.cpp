// .ci/check-layers on small trees of its own: an upward include and a system
// header outside its folders fail the check and are named; allowed ones pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace fs = std::filesystem;

namespace {

// A tree with the script and `files` (path -> text); the check's result.
hxtest::Result checkTree(const std::vector<std::pair<std::string, std::string>> &files) {
    hxtest::ScriptDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / ".ci");
    fs::copy_file(HXTEST_CHECK_LAYERS, root / ".ci/check-layers");
    for (const auto &[path, text] : files) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    }
    return hxtest::runProgram({(root / ".ci/check-layers").string()});
}

}  // namespace

TEST(CheckLayers, NamesUpwardIncludesAndSystemHeadersOutsideTheirFolders) {
    const auto bad = checkTree({
        {"platform/udev.cpp", "#include <libudev.h>\n#include <systemd/sd-bus.h>\n"},
        {"modems/a.cpp", "#include <libudev.h>\n  #  include <systemd/sd-bus.h>\n#include \"report/x.h\"\n"
                         "#include <libudev.hpp>\n#include \"platform/udev_devices.h\"\n"},
        {"cli/b.cpp", "#include \"modems/a.h\"\n#include <string>\n#include <termios.h>\n"},
        // The user's terminal piece alone of support/ may drive a terminal.
        {"support/tty.cpp", "#include <poll.h>\n"},
        {"support/user_terminal.cpp", "#include <termios.h>\n#include <poll.h>\n"},
    });
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.errLines(), (std::vector<std::string>{
                                  "check-layers: modems/a.cpp:1: system header <libudev.h> outside its folders (platform)",
                                  "check-layers: modems/a.cpp:2: system header <systemd/sd-bus.h> outside its folders (platform)",
                                  "check-layers: cli/b.cpp:3: system header <termios.h> outside its folders (platform "
                                  "serial support/user_terminal)",
                                  "check-layers: support/tty.cpp:1: system header <poll.h> outside its folders (platform "
                                  "serial support/user_terminal)",
                                  "check-layers: modems/a.cpp:3: upward include of report/x.h",
                                  "check-layers: a folder includes from a folder above it or a system header it may not "
                                  "(see above)",
                              }));

    const auto good = checkTree({
        {"platform/udev.cpp", "#include <libudev.h>\n"},
        {"cli/b.cpp", "#include \"modems/a.h\"\n"},
        {"serial/tty.h", "#include <termios.h>\n#include <sys/eventfd.h>\n"},
        {"support/user_terminal.h", "#include <termios.h>\n"},
    });
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("check-layers: no upward include, no system header outside its folders"),
              std::string::npos)
        << good.out;
}
