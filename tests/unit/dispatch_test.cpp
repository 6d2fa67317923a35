#include <gtest/gtest.h>

#include <string>

#include "morvel/morvel.h"
#include "tests/support/library_state.h"

TEST(Smoke, Caps) {
    morvel::testing::ResetLibrary();
    char caps[MORVEL_CAPS_CAPACITY];
    EXPECT_EQ(OMGetCaps(caps), 0);
    EXPECT_EQ(std::string(caps).size(), 244u);
}
