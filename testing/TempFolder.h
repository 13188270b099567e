// Temporary folders for tests: a scratch folder, and a fresh state root for one test.
#pragma once

#include <string>
#include <vector>

namespace ZelkTest {

// A new, empty folder under the system's temporary folder, removed with everything in it when
// the object goes. Write permission is given back to every folder inside first, so a test may
// leave read-only folders behind. The removal first waits for the processes whose state root or
// working folder lies in the folder (a server in its grace after its last client), so that none
// makes it again; one that still runs after a minute is ended and counted.
class TempFolder {
public:
    // Throws std::runtime_error when no folder can be made.
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The Linux path of a name in the folder; the folder itself for none.
    std::string native(const std::string& name = {}) const;
    // The same as a Windows text (a rooted path without a drive).
    std::u16string windows(const std::string& name = {}) const;

    // Writes a file, making the folders on its way.
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names in the folder, or in a folder inside it (not below it), sorted.
    std::vector<std::string> names(const std::string& folder = {}) const;

    // Leaves the folder in place when the object goes.
    void keep() { kept = true; }

private:
    std::string root;
    bool kept = false;
};

// A fresh state root for one test: while the object lives, this process keeps its registry,
// named mutexes, sockets and window markers in a new temporary folder (platform::setStateRoot),
// and a ZelkTest::Child started meanwhile gets the same root. Afterwards the process goes back
// to the root of its environment ($ZELK_ROOT, the test program's own) and the folder is removed.
class StateRoot {
public:
    StateRoot();
    ~StateRoot();
    StateRoot(const StateRoot&) = delete;
    StateRoot& operator=(const StateRoot&) = delete;

    const std::string& path() const { return root; }

private:
    TempFolder folder;
    std::string root;
};

// How many processes the removal of folders found still running after the minute and ended: a
// test program with any fails, as its tests did not wait for what they started.
int processesEndedAtRemoval();

} // namespace ZelkTest
