// The positional lsof field-output parse, as a table of output shapes.
#include "tools/lsof_parse.h"

#include <gtest/gtest.h>

#include "tests/tools/lsof_cases.h"

namespace {

TEST(LsofParse, OutputShapes) {
    for (const auto &c : lsofCases()) EXPECT_EQ(hxwwan::commandNamesFromLsofOutput(c.output), c.names) << c.what;
}

}  // namespace
