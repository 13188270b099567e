// What the window's lists would show, for a run without a display: the phones, ports and clients
// as the server has them, and each row a list gained, lost or shows changed as one line on
// standard output, in the words of the window:
//     Active Phones: added Port Id 10000, Port Label COM7 (Auto add), Status Ready, Mode
//     Diagnostic, ESN 0x12345678, Model 4242
// ("removed" with the row as it was, "changed" with the row as it is now). A server that went
// shows as every row removed.
//
// The server's events are noted as they come and read once their burst has settled: a list is
// read again only when an event changed it, and a component added or removed reads only its own
// client row (a phone's or port's reads the phones), so a client's cost of an event does not grow
// with the number of clients.
#pragma once

#include "listcontrols/ListRows.h"

#include "contract/TovikServerLib.h"

#include <string>
#include <vector>

class HeadlessLists {
public:
    // How long after the first of a burst of events the lists are read.
    static constexpr unsigned settleMilliseconds = 200;

    // Notes what the event (with its two values) changed (3, 4, 5, 6 and 14 change a list; any
    // other is not noted: false); true when nothing was noted before it,
    // so the caller arranges a `readNoted` after `settleMilliseconds`.
    bool note(enServerEvent event, SHORT first, SHORT second);
    bool anythingNoted() const;
    // Reads what the noted events changed from the server (null: none) and writes its lines.
    void readNoted(ITovikServer* server);
    // Reads every list again (a connection's start and end) and writes their changes.
    void update(ITovikServer* server);

    // A line of the program's own (a server connected or gone), in order with the rows' lines.
    static void say(const std::string& line);

    // The lines of the changes of one list from one reading to the next: removed rows first,
    // then added and changed ones in the order of the new reading.
    static std::vector<std::string> changes(const std::string& list,
                                            const std::vector<ListControls::ListColumn>& columns,
                                            const std::vector<ListControls::ListRow>& before,
                                            const std::vector<ListControls::ListRow>& after);

private:
    // Writes the lines of the lists read (null: not read) and keeps them as shown.
    void show(std::vector<ListControls::ListRow>* phones, std::vector<ListControls::ListRow>* ports,
              std::vector<ListControls::ListRow>* clients);
    void forgetNoted();

    std::vector<ListControls::ListRow> m_phones;
    std::vector<ListControls::ListRow> m_ports;
    std::vector<ListControls::ListRow> m_clients;
    // Noted since the last reading.
    bool m_phonesNoted = false;
    bool m_portsNoted = false;
    std::vector<SHORT> m_objectsNoted; // components added or removed, by object id
};
