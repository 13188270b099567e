// The lines of the lists without a display (HeadlessLists.h): what one reading changed against
// the one before, as a table.
#include "HeadlessLists.h"

#include <gtest/gtest.h>

namespace HeadlessListsTest_test {

using ListControls::ListColumn;
using ListControls::ListRow;

// The rows pin down that a list is compared by each row's number and not by its position: the same
// two rows in another order give no lines.
TEST(HeadlessLists, TheChangesOfAListAsATable)
{
    const std::vector<ListColumn> columns = {{u"Port", 80}, {u"State", 110}};
    const ListRow com7{10000, {u"COM7", u"Stopped"}};
    // Shares the number 10000 with `com7`, so the pair reads as one row whose state changed.
    // `com8` has 10001 and counts as another row.
    const ListRow com7Running{10000, {u"COM7", u"Running"}};
    const ListRow com8{10001, {u"COM8", u"Running"}};
    struct Row {
        const char* name;
        std::vector<ListRow> before;
        std::vector<ListRow> after;
        std::vector<std::string> lines;
    };
    // When rows both go and come, the removals are expected first. A removed row is described by
    // its old texts, a changed one by its new texts, with all columns and not just the one that
    // differs.
    const std::vector<Row> rows = {
        {"nothing shown yet",
         {},
         {com7, com8},
         {"Ports: added Port COM7, State Stopped", "Ports: added Port COM8, State Running"}},
        {"nothing changed", {com7, com8}, {com8, com7}, {}},
        {"a row changed", {com7, com8}, {com7Running, com8}, {"Ports: changed Port COM7, State Running"}},
        {"a row changed, in the order of the new reading",
         {com7, com8},
         {com8, com7Running},
         {"Ports: changed Port COM7, State Running"}},
        {"a row gone and one come",
         {com7},
         {com8},
         {"Ports: removed Port COM7, State Stopped", "Ports: added Port COM8, State Running"}},
        {"the server gone",
         {com7, com8},
         {},
         {"Ports: removed Port COM7, State Stopped", "Ports: removed Port COM8, State Running"}},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure message, as the loop would otherwise not tell which
        // case failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HeadlessLists::changes("Ports", columns, row.before, row.after), row.lines);
    }
}

} // namespace HeadlessListsTest_test
