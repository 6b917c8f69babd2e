/*
 * Checks that error lines reach the console and not the error channel, in call order, with a line
 * break inside a message kept.
 */
#include "brenik/subs_err.hpp"

#include <gtest/gtest.h>

#include "console/console.hpp"

TEST(RptErr, WritesClassAndWholeMessageOnTheConsole) {
    channel_capture capture;
    rpt_err(2, "Filter bands overlap each other.");
    rpt_err(1, "first line\nsecond line");
    EXPECT_EQ(capture.console,
              "ERROR = 2   Filter bands overlap each other.\n"
              "ERROR = 1   first line\nsecond line\n");
    EXPECT_EQ(capture.error, "");
}
