/*
 * Starting a program whose set-up meets a VELTO_URL that is not a URL ends the process with code
 * 101 and this message.
 */
#include <gtest/gtest.h>

#include "program.hpp"
#include "site.hpp"

namespace velto_desktop {
namespace {

TEST(BadSiteUrl, stops_at_set_up_before_any_window) {
    EXPECT_EXIT(
        {
            testing::Program program({}, testing::Stage::built);
            program.headless.start(*program.app);
        },
        ::testing::ExitedWithCode(101), "VELTO_URL must be a URL: relative URL without a base");
}

}  // namespace
}  // namespace velto_desktop
