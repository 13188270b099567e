// The settings shared between processes (Zelk/Settings/Server.h): what one process writes, the
// next reads, and changes made at the same moment are all kept.
#include "Zelk/Settings/Server.h"

#include "App/Property.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace SettingsProcessTest_test {

using Zelk::Settings::NameList;
using Zelk::Settings::Server;

// Type 0, which takes in the disabled names as well; several checks below count on that.
NameList allPorts()
{
    NameList names;
    Server::getPortNames(0, names);
    return names;
}

// Checks what the parent wrote, then writes values of its own. Exit code: 0 when the reads
// matched, 1 otherwise.
const ZelkTest::ChildRole checkerRole("settings-checker", [](const std::string&) {
    bool enabled = false;
    uint64_t port = 0, address = 0, mode = 0;
    Server::getTcpIpServerParameters(enabled, port, address, mode);
    // Worked out before the writes below, which change several of these very values. The parent
    // does not write the shutdown switch, so true is its default here.
    const bool matched = !Server::getAutoPortAdd() && Server::getAutoServerShutdown() &&
                         allPorts() == NameList{"COM5", "com5"} && Server::getPortlabelByPortName("COM5") == "Modem" &&
                         enabled && port == 2500 && address == 0xC0A8010Au && mode == 1;
    // These writes happen whether or not the reads matched; the parent stops at the exit code when
    // they did not.
    Server::setAutoServerShutdown(false);
    Server::addToDisabledPorts("COM6");
    Server::deleteFromPortNames("com5");
    Server::savePortlabelByPortName("COM6", "Phone \x80");
    // A mode of 1 beside three zeros lets the parent tell these stored parameters from ones never
    // written, which would all read as zero.
    Server::setTcpIpServerParameters(false, 0, 0, 1);
    return matched ? 0 : 1;
});

TEST(SettingsProcesses, WhatOneProcessWritesTheNextReads)
{
    ZelkTest::StateRoot root;
    Server::setAutoPortAdd(false);
    Server::addToPortNames("COM5");
    Server::addToPortNames("com5");
    Server::savePortlabelByPortName("COM5", "Modem");
    Server::setTcpIpServerParameters(true, 2500, 0xC0A8010Au, 1);

    ZelkTest::Child child("settings-checker", "");
    // finish() waits for the child to end and gives its exit code, so the child's writes are
    // complete before the checks below read them.
    ASSERT_EQ(child.finish(), 0u) << "the child read what this process wrote";

    EXPECT_FALSE(Server::getAutoPortAdd());
    EXPECT_FALSE(Server::getAutoServerShutdown());
    // COM6 was disabled, not added as a port, and is listed for that reason. The child removed
    // com5, and COM5, differing only in case, must remain.
    EXPECT_EQ(allPorts(), (NameList{"COM5", "COM6"}));
    EXPECT_TRUE(Server::isPresentInDisabledPorts("COM6", nullptr));
    EXPECT_EQ(Server::getPortlabelByPortName("COM6"), "Phone \x80");
    bool enabled = true;
    // Each starting value is the opposite of what is expected, so none of the checks can pass on
    // an output left unwritten.
    uint64_t port = 1, address = 1, mode = 0;
    Server::getTcpIpServerParameters(enabled, port, address, mode);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(mode, 1u);
}

constexpr int portsPerProcess = 100;

std::string portName(const std::string& prefix, int i)
{
    return prefix + std::to_string(i);
}

// Says it is ready, waits for the word, then adds its ports (and disables every tenth).
const ZelkTest::ChildRole adderRole("settings-adder", [](const std::string& prefix) {
    // The handshake lets the parent hold back both children until each is up and running.
    ZelkTest::toParent('R');
    // Anything but the expected letter ends the role with 2, which the parent's check of the exit
    // code turns into a failure.
    if (ZelkTest::fromParent() != 'G') {
        return 2;
    }
    for (int i = 0; i < portsPerProcess; ++i) {
        Server::addToPortNames(portName(prefix, i));
        // Disables 0, 10, 20 and so on up to 90, ten for each process. They are ports already, so
        // the total number of ports does not grow.
        if (i % 10 == 0) {
            Server::addToDisabledPorts(portName(prefix, i));
        }
    }
    return 0;
});

TEST(SettingsProcesses, TwoProcessesAddingPortsAtTheSameMomentLoseNone)
{
    ZelkTest::StateRoot root;
    ZelkTest::Child first("settings-adder", "A");
    ZelkTest::Child second("settings-adder", "B");
    // Both must have reported before either gets the word. Otherwise the first could finish its
    // additions while the second was still starting, and the two would hardly overlap.
    ASSERT_EQ(first.receive(), 'R');
    ASSERT_EQ(second.receive(), 'R');
    first.send('G');
    second.send('G');
    ASSERT_EQ(first.finish(), 0u);
    ASSERT_EQ(second.finish(), 0u);

    const NameList ports = allPorts();
    ASSERT_EQ(ports.size(), 2u * portsPerProcess);
    NameList disabled;
    Server::getPortNames(1, disabled);
    // 2 * 100 / 10 = 20 names, ten from each process.
    EXPECT_EQ(disabled.size(), 2u * portsPerProcess / 10);
    for (const std::string prefix : {"A", "B"}) {
        // Each process's names are all there, in the order in which it added them.
        std::vector<std::string> own;
        // How the names of the two processes interleave is left open, so each process's names are
        // picked out and checked alone. Searching backwards from position 0 can match only at the
        // start, which makes this a test for the prefix.
        std::copy_if(ports.begin(), ports.end(), std::back_inserter(own),
                     [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
        // Has to stop the test on a wrong count, because the loop below indexes own up to
        // portsPerProcess.
        ASSERT_EQ(own.size(), size_t(portsPerProcess)) << prefix;
        for (int i = 0; i < portsPerProcess; ++i) {
            EXPECT_EQ(own[i], portName(prefix, i));
        }
    }
}

} // namespace SettingsProcessTest_test
