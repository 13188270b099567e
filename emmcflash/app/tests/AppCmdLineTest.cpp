// The command line: tokens, sizes, folder lists, the mode table and the usage report.
#include "AppCmdLine.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

TEST(AppCmdLine, Placeholder)
{
    CAppCmdLine line;
    EXPECT_EQ(line.GetOptionType(u"f", true), optionF);
}
