#include "HeadlessLists.h"

#include "com/Ref.h"
#include "win32/Utf8.h"

#include <algorithm>
#include <unistd.h>

namespace {

using ListControls::ListColumn;
using ListControls::ListRow;

std::string rowText(const std::vector<ListColumn>& columns, const ListRow& row)
{
    std::string text;
    for (size_t c = 0; c < columns.size() && c < row.cells.size(); ++c) {
        text += (c == 0 ? "" : ", ") + platform::toUtf8(columns[c].heading) + " " + platform::toUtf8(row.cells[c]);
    }
    return text;
}

const ListRow* findRow(const std::vector<ListRow>& rows, LPARAM key)
{
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const ListRow& row) { return row.key == key; });
    return found == rows.end() ? nullptr : &*found;
}

// The line whole, or as much as the output takes; a reader that went away loses it.
void writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

} // namespace

bool HeadlessLists::follows(enServerEvent event)
{
    switch (event) {
    case serverEventUpdatePhoneStatus:
    case serverEventUpdatePortStatus:
    case serverEventUpdateListActiveObjects:
    case serverEventUpdateListPortConfigs:
    case serverEventUpdatePhonePortStatus: return true;
    default: return false;
    }
}

std::vector<std::string> HeadlessLists::changes(const std::string& list, const std::vector<ListColumn>& columns,
                                                const std::vector<ListRow>& before, const std::vector<ListRow>& after)
{
    std::vector<std::string> lines;
    for (const ListRow& row : before) {
        if (!findRow(after, row.key)) {
            lines.push_back(list + ": removed " + rowText(columns, row));
        }
    }
    for (const ListRow& row : after) {
        const ListRow* old = findRow(before, row.key);
        if (!old) {
            lines.push_back(list + ": added " + rowText(columns, row));
        } else if (old->cells != row.cells) {
            lines.push_back(list + ": changed " + rowText(columns, row));
        }
    }
    return lines;
}

void HeadlessLists::update(ITovikServer* server)
{
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPortConfig> config;
    if (server && SUCCEEDED(server->GetITovikResources(&registry)) && registry) {
        registry->GetITovikPortConfig(&config);
    }
    struct List {
        const char* name;
        const std::vector<ListColumn>& columns;
        std::vector<ListRow>& shown;
        std::vector<ListRow> now;
    };
    List lists[] = {
        {"Active Phones", ListControls::phoneColumns, m_phones, ListControls::phoneRows(registry.get(), config.get())},
        {"Ports", ListControls::portColumns, m_ports, ListControls::portRows(config.get())},
        {"Active Clients", ListControls::clientColumns, m_clients, ListControls::clientRows(registry.get())},
    };
    for (List& list : lists) {
        for (const std::string& line : changes(list.name, list.columns, list.shown, list.now)) {
            writeLine(line);
        }
        list.shown = std::move(list.now);
    }
}
