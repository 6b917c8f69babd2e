#include "console/console.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Console, ChannelsFormatWholeTextsIntoTheirSinks) {
    channel_capture capture;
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
        channel_capture inner;
        console_printf("inner\n");
    }
    console_printf("outer\n");
    message_box("text", "Error");
    EXPECT_EQ(outer.console, "outer\n");
    EXPECT_EQ(outer.error, "Error: text\n");
}
