// hxwwan-modem-sim --protocol qmi|mbim as a program: it prints its pty, serves it,
// logs to its file and ends well on SIGTERM; bad usage is one line and status 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/support/line_program.h"
#include "tests/support/wwan_sim.h"
#include "tests/wwansim/cli_oracle.h"

namespace {

TEST(WwanSimProgram, ServesItsPtyLogsEveryFrameAndEndsOnSigterm) {
    const std::string qmicli = hxtest::installedTool("qmicli");
    if (qmicli.empty()) GTEST_SKIP() << "qmicli is not installed (package libqmi-utils)";
    const std::string log = ::testing::TempDir() + "wwansim-program-" + std::to_string(::getpid()) + ".log";
    hxtest::LineProgram sim({HXTEST_MODEM_SIM, "--protocol", "qmi", "--profile", "5g-nsa", "--log", log});
    ASSERT_TRUE(sim.started());
    const auto path = sim.readLine();
    ASSERT_TRUE(path) << sim.readLine(hxtest::LineProgram::Stream::Err).value_or("");
    const auto r = hxtest::runTool(qmicli, {"-d", *path, "--device-open-qmi", "--dms-get-model"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Model: 'RM520N-GL'"), std::string::npos) << r.out;
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait().status, 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("in qmi service=dms client=1 transaction=1 message=0x0022 request\n"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("released=dms:1\n"), std::string::npos) << text.str();
    ::unlink(log.c_str());
}

TEST(WwanSimProgram, BadUsageIsOneLineAndStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--protocol", "lora"},
        {"--protocol", "qmi", "--profile", "quectel"},
        {"--protocol", "mbim", "--delay-ms", "soon"},
        {"--protocol", "qmi", "--max-clients", "0"},
        {"--protocol", "qmi", "--answers", "/dev/null"},
        {"--split-bytes"},
    };
    for (const auto &args : cases) {
        std::vector<std::string> argv = {HXTEST_MODEM_SIM};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = hxtest::runProgram(argv);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
