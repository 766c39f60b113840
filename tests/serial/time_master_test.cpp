// Uptime stopwatch, log entry descriptions, timeleft.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/value.h"
#include "serial/data_handler_log_entry_wwan.h"
#include "serial/time_master_wwan.h"

// Checks the clock helpers against the running clock. Because time moves on during a test,
// expected values are either pinned through setters, as for the log entry's uptime and date, or
// bracketed between a reading taken before the call and one taken after it.
TEST(TimeMaster, StopwatchMeasuresElapsedMillisecondsAcrossAWrap) {
    TimeMasterWWAN t;
    t.startStopWatch();
    const uint32_t quick = t.endStopWatch();
    EXPECT_LT(quick, 5000u);
    EXPECT_EQ(t.timeDifference(), quick);
    EXPECT_EQ(t.endTime(), 0u);

    // A start just before the counter wrapped: the elapsed time is now + 1, not a
    // huge or negative number.
    t.setStartTime(0xFFFFFFFFu);
    // a and b bracket the reading that endStopWatch takes in between. Unsigned subtraction wraps:
    // with now at 5000, 5000 - 0xFFFFFFFF gives 5001.
    const uint32_t a = TimeMasterWWAN::systemTimeInMilliseconds();
    const uint32_t elapsed = t.endStopWatch();
    const uint32_t b = TimeMasterWWAN::systemTimeInMilliseconds();
    EXPECT_GE(elapsed, a + 1u);
    EXPECT_LE(elapsed, b + 1u);
}

TEST(TimeMaster, LogEntryDescriptions) {
    auto data = hx::Data::make(std::vector<uint8_t>{'O', 'K'});
    auto entry = DataHandlerLogEntryWWAN::logEntryWithData(data);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->logData(), data);  // shared, not copied
    ASSERT_TRUE(entry->logDateTimeStamp());
    EXPECT_NEAR(entry->logUpTimeStamp(), hx::uptimeSeconds(), 5.0);

    entry->setLogUpTimeStamp(12.5);
    auto date = hx::Date::make(1700000000.0);
    entry->setLogDateTimeStamp(date);
    EXPECT_EQ(entry->stringDescriptionWithUpTime(), "12.500 : OK");
    EXPECT_EQ(entry->hexDescriptionWithUpTime(), "12.500 : " + data->description());
    EXPECT_EQ(entry->stringDescriptionWithDate(), date->description() + " : OK");
    EXPECT_EQ(entry->hexDescriptionWithDate(), date->description() + " : " + data->description());

    // Bytes go out one character per byte, control bytes and all.
    entry->setLogData(hx::Data::make(std::vector<uint8_t>{'\r', '\n', 0xff}));
    EXPECT_EQ(entry->stringDescriptionWithUpTime(), std::string("12.500 : \r\n\xff"));
}

// The stamp's three decimals are true at any uptime: ten days (where a float's
// step is 1/16 s) and past the 32-bit counter's wrap at 49.7 days.
TEST(TimeMaster, LogUpTimeKeepsItsMillisecondsAtLongUptimes) {
    DataHandlerLogEntryWWAN entry(hx::Data::make(std::vector<uint8_t>{'O', 'K'}));
    const struct {
        uint64_t ms;
        const char *text;
    } kCases[] = {{864000001, "864000.001 : OK"}, {4294967296 + 1, "4294967.297 : OK"}, {31536000999, "31536000.999 : OK"}};
    for (const auto &c : kCases) {
        entry.setLogUpTimeStamp(static_cast<double>(c.ms) / 1000.0);
        EXPECT_EQ(entry.stringDescriptionWithUpTime(), c.text);
    }
}

TEST(TimeMaster, TimeleftIsOneSecondAheadOfNowWhateverItHeld) {
    struct timeval before {}, tv {}, after {};
    // Leftover content that has to be overwritten: adding one second to it would give about 44 s,
    // far below the bounds checked further down.
    tv.tv_sec = 42;
    tv.tv_usec = 999999;
    gettimeofday(&before, nullptr);
    EXPECT_EQ(timeleft(&tv), &tv);
    gettimeofday(&after, nullptr);
    const double t = tv.tv_sec + tv.tv_usec / 1e6;
    EXPECT_GE(t, before.tv_sec + before.tv_usec / 1e6 + 1.0);
    EXPECT_LE(t, after.tv_sec + after.tv_usec / 1e6 + 1.0);
    // The microseconds must stay below one full second, with any excess carried into tv_sec.
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
}
