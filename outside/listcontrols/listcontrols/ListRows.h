// The rows of the configuration program's lists as the server has them now, each with its
// columns' headings: the controls show them, and a run of the program without a display writes
// their changes as lines. A call that fails leaves a list empty.
#pragma once

#include "contract/ConfigAgent.h"

#include "com/Ref.h"

#include <string>
#include <vector>

namespace ListControls {

// One row of a list: its texts by column, and a number that identifies it (an object or port id).
struct ListRow {
    LPARAM key = 0;
    std::vector<std::u16string> cells;
};

struct ListColumn {
    const char16_t* heading;
    int width;
};

// The columns of each list, in order.
extern const std::vector<ListColumn> clientColumns;
extern const std::vector<ListColumn> phoneColumns;
extern const std::vector<ListColumn> portColumns;
extern const std::vector<ListColumn> componentColumns;

// The server's components of a category by object id (GetHandles, GetComponent), without those
// gone between the two.
struct Component {
    SHORT id;
    Com::Ref<ITovikComponent> component;
};
std::vector<Component> componentsOf(ITovikResources* registry, enComponentCat category);

// Clients by object id: object id, client name, machine, process id.
std::vector<ListRow> clientRows(ITovikResources* registry);
// The row of one client.
ListRow clientRow(SHORT id, ITovikClient* client);
// Phones by port id: port id, the port's label (from `config`, when given), status, mode, ESN,
// model.
std::vector<ListRow> phoneRows(ITovikResources* registry, ITovikPortConfig* config);
// Configured ports by port id: name, label, rate, state.
std::vector<ListRow> portRows(ITovikPortConfig* config);
// Components by object id: object id, name, class name, category, port id.
std::vector<ListRow> componentRows(ITovikResources* registry);

} // namespace ListControls
