// What the window's lists would show, for a run without a display: after each server event that
// changes a list, the phones, ports and clients are read again, and each row a list gained, lost
// or shows changed is one line on standard output, in the words of the window:
//     Active Phones: added Port Id 10000, Port Label COM7 (Auto add), Status Ready, Mode
//     Diagnostic, ESN 0x12345678, Model 4242
// ("removed" with the row as it was, "changed" with the row as it is now). A server that went
// shows as every row removed.
#pragma once

#include "listcontrols/ListRows.h"

#include "contract/TovikServerLib.h"

#include <string>
#include <vector>

class HeadlessLists {
public:
    // Whether the event changes what a list shows (3, 4, 5, 6 and 14).
    static bool follows(enServerEvent event);

    // Reads the lists of the server (null: none) and writes their changes since the last reading.
    void update(ITovikServer* server);

    // The lines of the changes of one list from one reading to the next: removed rows first,
    // then added and changed ones in the order of the new reading.
    static std::vector<std::string> changes(const std::string& list,
                                            const std::vector<ListControls::ListColumn>& columns,
                                            const std::vector<ListControls::ListRow>& before,
                                            const std::vector<ListControls::ListRow>& after);

private:
    std::vector<ListControls::ListRow> m_phones;
    std::vector<ListControls::ListRow> m_ports;
    std::vector<ListControls::ListRow> m_clients;
};
