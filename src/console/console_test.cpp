/*
 * Checks that text reaches the right sink whole, and that captures and discards undo themselves in
 * nested order. Each test reads the strings of a channel_capture, so the expected texts never
 * reach the real streams.
 */
#include "console/console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(Console, ChannelsFormatWholeTextsIntoTheirSinks) {
    channel_capture capture;
    // Longer than the room a sink first grows by, so this text is formatted a second time at its
    // full size.
    const std::string long_path(5000, 'p');
    console_printf("%d|%5.2f|%s\n", 7, 3.14159, "x");
    error_printf("Cannot open \"%s\" for reading.\n", long_path.c_str());
    message_box("get_dose failed!", "Jorvane3 Internal Error");
    EXPECT_EQ(capture.console, "7| 3.14|x\n");
    EXPECT_EQ(capture.error, "Cannot open \"" + long_path + "\" for reading.\n" +
                                 "Jorvane3 Internal Error: get_dose failed!\n");
}

TEST(Console, CapturesNestAndRestoreWhatTheyFound) {
    channel_capture outer;
    {
        // Takes over from outer and hands the channels back at the closing brace, so outer must
        // hold nothing of this line.
        channel_capture inner;
        console_printf("inner\n");
    }
    console_printf("outer\n");
    message_box("text", "Error");
    EXPECT_EQ(outer.console, "outer\n");
    EXPECT_EQ(outer.error, "Error: text\n");
}

// Texts around the room a sink grows by at once, after text already there.
TEST(Console, AppendsTextsOfEveryLengthWhole) {
    // With its bar, 510 makes 511 characters, the longest text that fits 512 bytes with the
    // terminator; 511 makes 512 and takes the second formatting.
    for (const std::size_t n : {0u, 1u, 510u, 511u, 512u, 513u, 5000u}) {
        channel_capture capture;
        const std::string text(n, 'x');
        console_printf("head|");
        console_printf("%s|", text.c_str());
        // A bare "%s" is appended directly, bypassing vsnprintf, so it needs its own check.
        console_printf("%s", text.c_str());
        console_printf("|tail");
        EXPECT_EQ(capture.console, "head|" + text + "|" + text + "|tail") << n;
    }
}

TEST(Console, DiscardDropsEveryChannelAndCapturesWithinIt) {
    channel_capture outer;
    {
        const channel_discard quiet;
        EXPECT_TRUE(channel_discards(channel::console));
        console_printf("dropped\n");
        error_printf("dropped\n");
        message_box("dropped", "Error");
        // Finds the discard in place and leaves it there. It is destroyed before quiet, which then
        // gives the channels back to outer.
        channel_capture inner;
        console_printf("dropped too\n");
        EXPECT_EQ(inner.console, "");
    }
    EXPECT_FALSE(channel_discards(channel::console));
    console_printf("kept\n");
    EXPECT_EQ(outer.console, "kept\n");
    EXPECT_EQ(outer.error, "");
}

// A capture takes its own thread's text only.
TEST(Console, SinksBelongToTheirThread) {
    channel_capture here;
    std::string there;
    std::thread other([&there] {
        channel_capture capture;
        console_printf("there\n");
        // Copied while the capture still exists; the main thread reads it only after join, so the
        // two never touch it at once.
        there = capture.console;
    });
    console_printf("here\n");
    other.join();
    EXPECT_EQ(here.console, "here\n");
    EXPECT_EQ(there, "there\n");
}
