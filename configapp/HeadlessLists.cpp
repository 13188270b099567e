/*
 * Turns the server's state into text lines by comparing two readings of each list. Events only set
 * marks through note; readNoted later turns the marks into calls to the server, while update skips
 * them and reads everything. Both end in show, which writes the differences against the rows kept
 * from the last reading and then keeps the new rows. Those kept rows are the shared state: a line
 * is right only if they are replaced after the comparison.
 */
#include "HeadlessLists.h"

#include "com/Ref.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <unistd.h>

namespace {

using ListControls::ListColumn;
using ListControls::ListRow;

// Pairs each heading with its cell, as far as both exist: headings "Port Id" and "Status" with
// cells "10000" and "Ready" give "Port Id 10000, Status Ready".
std::string rowText(const std::vector<ListColumn>& columns, const ListRow& row)
{
    std::string text;
    for (size_t c = 0; c < columns.size() && c < row.cells.size(); ++c) {
        text += (c == 0 ? "" : ", ") + platform::toUtf8(columns[c].heading) + " " + platform::toUtf8(row.cells[c]);
    }
    return text;
}

// The result points into the given vector, so it holds only while that vector is unchanged; null
// means no row has the key.
const ListRow* findRow(const std::vector<ListRow>& rows, LPARAM key)
{
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const ListRow& row) { return row.key == key; });
    return found == rows.end() ? nullptr : &*found;
}

// The line whole, or as much as the output takes; a reader that went away loses it.
void writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    // A write may take only part of the text: if 60 of 100 bytes went out, the next turn starts at
    // byte 60.
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

} // namespace

std::vector<std::string> HeadlessLists::changes(const std::string& list, const std::vector<ListColumn>& columns,
                                                const std::vector<ListRow>& before, const std::vector<ListRow>& after)
{
    std::vector<std::string> lines;
    // Rows are matched by key, not by position, so a list that only changed its order yields no
    // lines.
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

bool HeadlessLists::note(enServerEvent event, SHORT, SHORT second)
{
    // Read before the switch sets a mark, so only the first event of a burst asks the caller to
    // arrange a reading.
    const bool first = !anythingNoted();
    switch (event) {
    case serverEventUpdatePhoneStatus:
    case serverEventUpdatePhonePortStatus: m_phonesNoted = true; break;
    case serverEventUpdatePortStatus: m_portsNoted = true; break;
    case serverEventUpdateListPortConfigs: // a port's label shows in the phones too
        m_portsNoted = true;
        m_phonesNoted = true;
        break;
    case serverEventUpdateListActiveObjects: // the second value is the object added or removed
        // An id is kept once however often it comes: readNoted asks for the component's present
        // state, so repeats would add calls but no news.
        if (std::find(m_objectsNoted.begin(), m_objectsNoted.end(), second) == m_objectsNoted.end()) {
            m_objectsNoted.push_back(second);
        }
        break;
    default: return false;
    }
    return first;
}

bool HeadlessLists::anythingNoted() const
{
    return m_phonesNoted || m_portsNoted || !m_objectsNoted.empty();
}

void HeadlessLists::forgetNoted()
{
    m_phonesNoted = false;
    m_portsNoted = false;
    m_objectsNoted.clear();
}

void HeadlessLists::readNoted(ITovikServer* server)
{
    // Taken before the first call: an event that comes while the lists are read (the calls let
    // this thread take incoming ones) is noted for the next reading.
    bool phones = m_phonesNoted;
    const bool portsNoted = m_portsNoted;
    // The move takes the ids out and forgetNoted then clears the member, since a moved-from vector
    // has no promised content.
    const std::vector<SHORT> objects = std::move(m_objectsNoted);
    forgetNoted();
    Com::Ref<ITovikResources> registry;
    if (!server || FAILED(server->GetITovikResources(&registry)) || !registry) {
        return; // the server's end reads every list (update)
    }
    // A client added or removed is its own row; any other component is a phone's or a port's.
    std::vector<ListRow> clients = m_clients;
    // Works on a copy of the kept clients, so that show can still compare the result with
    // m_clients.
    for (const SHORT id : objects) {
        const auto shown =
            std::find_if(clients.begin(), clients.end(), [&](const ListRow& row) { return row.key == id; });
        // Asks what the id is now instead of trusting the event. A client replaces its row or gets
        // a new one at the end; the push_back happens only when no row was found, so the iterator
        // is not used after it.
        Com::Ref<ITovikComponent> component;
        Com::Ref<ITovikClient> client;
        if (SUCCEEDED(registry->GetComponent(id, &component)) && component &&
            SUCCEEDED(component->QueryInterface(&client)) && client) {
            ListRow row = ListControls::clientRow(id, client.get());
            if (shown != clients.end()) {
                *shown = std::move(row);
            } else {
                clients.push_back(std::move(row));
            }
        } else {
            const bool wasClient = shown != clients.end();
            if (wasClient) {
                clients.erase(shown); // the client went (its id may be another component's now)
            }
            // The phones are read if the id now belongs to another kind of component, or if it is
            // gone and was not a client. A client that simply went away costs only its own row.
            phones = phones || component || !wasClient;
        }
    }
    Com::Ref<ITovikPortConfig> config;
    if (phones || portsNoted) {
        registry->GetITovikPortConfig(&config);
    }
    std::vector<ListRow> phoneRows;
    std::vector<ListRow> portRows;
    if (phones) {
        phoneRows = ListControls::phoneRows(registry.get(), config.get());
    }
    if (portsNoted) {
        portRows = ListControls::portRows(config.get());
    }
    // A null pointer marks a list that was not read, which differs from an empty one: empty would
    // report each row as removed.
    show(phones ? &phoneRows : nullptr, portsNoted ? &portRows : nullptr, objects.empty() ? nullptr : &clients);
}

void HeadlessLists::update(ITovikServer* server)
{
    // The full reading covers what was noted so far. Clearing first, not last, keeps events that
    // arrive during the calls.
    forgetNoted();
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPortConfig> config;
    if (server && SUCCEEDED(server->GetITovikResources(&registry)) && registry) {
        registry->GetITovikPortConfig(&config);
    }
    std::vector<ListRow> phones = ListControls::phoneRows(registry.get(), config.get());
    std::vector<ListRow> ports = ListControls::portRows(config.get());
    std::vector<ListRow> clients = ListControls::clientRows(registry.get());
    show(&phones, &ports, &clients);
}

void HeadlessLists::show(std::vector<ListRow>* phones, std::vector<ListRow>* ports, std::vector<ListRow>* clients)
{
    // The member shown is a reference, so assigning to it below changes m_phones, m_ports or
    // m_clients itself, even through the const array.
    struct List {
        const char* name;
        const std::vector<ListColumn>& columns;
        std::vector<ListRow>& shown;
        std::vector<ListRow>* now;
    };
    const List lists[] = {
        {"Active Phones", ListControls::phoneColumns, m_phones, phones},
        {"Ports", ListControls::portColumns, m_ports, ports},
        {"Active Clients", ListControls::clientColumns, m_clients, clients},
    };
    for (const List& list : lists) {
        if (!list.now) {
            continue;
        }
        for (const std::string& line : changes(list.name, list.columns, list.shown, *list.now)) {
            writeLine(line);
        }
        // Must follow the comparison, which needs the old rows.
        list.shown = std::move(*list.now);
    }
}

void HeadlessLists::say(const std::string& line)
{
    writeLine(line);
}
