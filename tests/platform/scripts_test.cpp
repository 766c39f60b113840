// The fake-tool script helper: what it writes, what it refuses, what it removes.
#include "tests/support/scripts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "tests/support/program_runner.h"

namespace {

TEST(ScriptDir, WritesScriptsAndFilesAndRemovesThemAfterwards) {
    std::string folder;
    {
        // Lives in an inner block so that its destructor has run before the last check looks for
        // the folder.
        hxtest::ScriptDir dir;
        folder = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(folder));
        const auto script = dir.writeScript("tool", "exit 0\n");
        EXPECT_EQ(script, folder + "/tool");
        EXPECT_EQ(dir.pathOf("tool"), script);
        struct stat st {};
        ASSERT_EQ(::stat(script.c_str(), &st), 0);
        // The mask drops the file type bits from st_mode and keeps the permission and set-id bits,
        // so the comparison is exact.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        std::ifstream in(script);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The body was passed without an interpreter line: writeScript puts "#!/bin/sh" in front,
        // while writeFile stores its text as given.
        EXPECT_EQ(text, "#!/bin/sh\nexit 0\n");

        const auto plain = dir.writeFile("data", "raw", 0600);
        ASSERT_EQ(::stat(plain.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        dir.writeFile("data", "again");  // replaced, not appended
        std::ifstream again(plain);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "again");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(ScriptDir, AGatedScriptRunsItsSecondPartOnlyOnceTheGateIsOpen) {
    hxtest::ScriptDir dir;
    const std::string script = dir.writeGatedScript("gated", "echo before", "echo after");
    {
        // Shut: however far it got before the kill, it never ran the second part.
        hxtest::Program shut({script});
        ASSERT_TRUE(shut.started());
        shut.signal(SIGKILL);
        const hxtest::Result r = shut.wait();
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
    }
    // Started while the gate is shut and opened afterwards. Whether the script has reached the
    // gate by then or not, it must print both parts.
    hxtest::Program open({script});
    dir.openGate("gated");
    EXPECT_EQ(open.wait().out, "before\nafter\n");
    EXPECT_EQ(hxtest::runProgram({script}).out, "before\nafter\n");  // opened before the start
    // The gated variant applies the same name rule as the other writers.
    EXPECT_THROW(dir.writeGatedScript("a/b", "", ""), std::runtime_error);
}

TEST(ScriptDir, RefusesNamesOutsideItsFolder) {
    hxtest::ScriptDir dir;
    // The empty name and "." would mean the folder itself and ".." its parent; the rest contain a
    // slash. Both writing and mere path building must refuse them.
    for (const char *name : {"", ".", "..", "../escape", "a/b", "/etc/passwd"}) {
        EXPECT_THROW(dir.writeScript(name, "exit 0\n"), std::runtime_error) << name;
        EXPECT_THROW(dir.pathOf(name), std::runtime_error) << name;
    }
    // "../escape" would land beside the folder, so this looks there for a file written before the
    // exception was thrown.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "escape"));
}

TEST(ScriptDir, EachFolderIsFresh) {
    // Both exist at the same time, so the two cannot share a folder by one reusing the other's
    // name.
    hxtest::ScriptDir a, b;
    EXPECT_NE(a.path(), b.path());
}

}  // namespace
