// The process-wide implementation behind the static functions (Zelk/Settings/Implementation.h):
// a stand-in sees every call with its arguments and answers for it, and the registry's is back
// when it goes.
#include "Zelk/Settings/ConfigApp.h"
#include "Zelk/Settings/Server.h"

#include "App/Property.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ImplementationTest_test {

using Zelk::Settings::ConfigApp;
using Zelk::Settings::NameList;
using Zelk::Settings::Server;

// Records each call as "name(arguments)" and answers from its fields.
class Recorder : public Zelk::Settings::Implementation {
public:
    // Each override below adds exactly one entry here, in the order the calls arrive, so one
    // comparison of the whole list checks which functions were reached, how often, in what order
    // and with what arguments.
    std::vector<std::string> calls;
    // The answer of both switch getters. It is read at the time of the call, so a test can change
    // it between two calls.
    bool switches = false;
    NameList names{"COM7", "COM8"};

    void getInstance() override { calls.push_back("getInstance()"); }
    void initializeSettings() override { calls.push_back("initializeSettings()"); }
    bool getAutoPortAdd() override { return note("getAutoPortAdd()", switches); }
    bool getAutoServerShutdown() override { return note("getAutoServerShutdown()", switches); }
    // std::to_string has no overload for bool, so the value is promoted to int: true is recorded
    // as 1 and false as 0.
    void setAutoPortAdd(bool on) override { calls.push_back("setAutoPortAdd(" + std::to_string(on) + ")"); }
    void setAutoServerShutdown(bool on) override
    {
        calls.push_back("setAutoServerShutdown(" + std::to_string(on) + ")");
    }
    // Each path getter answers with a different path, so a call forwarded to the wrong one shows
    // in the answer as well as in the record.
    System::Path getOstrelPath() override { return note("getOstrelPath()", System::Path("\\o")); }
    System::Path getZelkConfigurationPath() override { return note("getZelkConfigurationPath()", System::Path("\\z")); }
    System::Path getKessoryPath() override { return note("getKessoryPath()", System::Path("\\k")); }
    System::Path getAlmirePath() override { return note("getAlmirePath()", System::Path("\\a")); }
    System::Path getTamselPath() override { return note("getTamselPath()", System::Path("\\t")); }
    System::Path getYorritPath() override { return note("getYorritPath()", System::Path("\\y")); }
    void getConfiguredPortList(NameList& out) override
    {
        calls.push_back("getConfiguredPortList()");
        // Assigning replaces whatever the caller's list held; nothing is appended.
        out = names;
    }
    bool isPresentInDisabledPorts(const Lang::String& name, const Rc::Pointer<App::Property>& property) override
    {
        // Records whether a property was passed, not which one. The parentheses around the
        // conditional are needed, as ?: binds more loosely than +. The answer is true for any
        // name.
        return note("isPresentInDisabledPorts(" + name + (property ? ", property)" : ", null)"), true);
    }
    Lang::String getPortlabelByPortName(const Lang::String& name) override
    {
        // The answer is built from the argument, so a single call shows the name going in and the
        // result coming out: COM2 gives "label of COM2".
        return note("getPortlabelByPortName(" + name + ")", "label of " + name);
    }
    void savePortlabelByPortName(const Lang::String& name, const Lang::String& label) override
    {
        calls.push_back("savePortlabelByPortName(" + name + ", " + label + ")");
    }
    void addToPortNames(const Lang::String& name) override { calls.push_back("addToPortNames(" + name + ")"); }
    void addToDisabledPorts(const Lang::String& name) override { calls.push_back("addToDisabledPorts(" + name + ")"); }
    void deleteFromPortNames(const Lang::String& name) override
    {
        calls.push_back("deleteFromPortNames(" + name + ")");
    }
    void deleteFromDisabledPorts(const Lang::String& name) override
    {
        calls.push_back("deleteFromDisabledPorts(" + name + ")");
    }
    void getPortNames(int32_t type, NameList& out) override
    {
        // The type goes into the record but does not change the answer.
        calls.push_back("getPortNames(" + std::to_string(type) + ")");
        out = names;
    }
    void setTcpIpServerParameters(bool enabled, uint64_t port, uint64_t address, uint64_t mode) override
    {
        // Numbers are recorded in decimal, so an address given as 0x7F000001 appears as
        // 2130706433.
        calls.push_back("setTcpIpServerParameters(" + std::to_string(enabled) + ", " + std::to_string(port) + ", " +
                        std::to_string(address) + ", " + std::to_string(mode) + ")");
    }
    void getTcpIpServerParameters(bool& enabled, uint64_t& port, uint64_t& address, uint64_t& mode) override
    {
        calls.push_back("getTcpIpServerParameters()");
        // Fixed answers that do not depend on what setTcpIpServerParameters was given, so a getter
        // that merely echoed the last set would be noticed.
        enabled = true;
        port = 2500;
        address = 0xC0A8010Au;
        mode = 1;
    }

private:
    // Serves the overrides that return a value: it records the call and hands the answer back. T
    // is deduced from the answer, and the override converts it to its own return type where the
    // two differ.
    template<class T>
    T note(std::string call, T answer)
    {
        calls.push_back(std::move(call));
        return answer;
    }
};

TEST(SettingsImplementation, AStandInSeesEveryCallAndTheRegistryIsBackAfterIt)
{
    ZelkTest::StateRoot root;
    Server::setAutoPortAdd(false);
    Server::addToPortNames("COM1");

    // Declared outside the inner block so that it outlives the scope object that refers to it, and
    // so that its record can still be read once the registry is back.
    Recorder recorder;
    {
        Zelk::Settings::ScopedImplementation use(recorder);
        EXPECT_EQ(&Zelk::Settings::implementation(), &recorder);
        EXPECT_NE(Server::getInstance(), nullptr);
        Server::initializeSettings();
        EXPECT_FALSE(Server::getAutoPortAdd()) << "the stand-in's answer";
        recorder.switches = true;
        EXPECT_TRUE(Server::getAutoServerShutdown());
        Server::setAutoPortAdd(true);
        Server::setAutoServerShutdown(false);
        EXPECT_EQ(Server::getOstrelPath().toString(), "\\o");
        EXPECT_EQ(Server::getZelkConfigurationPath().toString(), "\\z");
        EXPECT_EQ(Server::getKessoryPath().toString(), "\\k");
        EXPECT_EQ(Server::getAlmirePath().toString(), "\\a");
        EXPECT_EQ(Server::getTamselPath().toString(), "\\t");
        EXPECT_EQ(Server::getYorritPath().toString(), "\\y");
        NameList list;
        Server::getConfiguredPortList(list);
        EXPECT_EQ(list, (NameList{"COM7", "COM8"}));
        // The null property must arrive as null; the record then ends in ", null)".
        EXPECT_TRUE(Server::isPresentInDisabledPorts("COM2", nullptr));
        EXPECT_EQ(Server::getPortlabelByPortName("COM2"), "label of COM2");
        Server::savePortlabelByPortName("COM2", "Phone");
        Server::addToPortNames("COM2");
        Server::addToDisabledPorts("COM3");
        Server::deleteFromPortNames("COM4");
        Server::deleteFromDisabledPorts("COM5");
        // Emptied first, so that the two names counted next come from getPortNames and not from
        // the earlier getConfiguredPortList.
        list.clear();
        Server::getPortNames(1, list);
        EXPECT_EQ(list.size(), 2u);
        // 70000 does not fit in 16 bits. It has to arrive unchanged, since the parameters are
        // plain 64-bit numbers and no range is applied on the way.
        Server::setTcpIpServerParameters(true, 70000, 0x7F000001u, 7);
        bool enabled = false;
        uint64_t port = 0, address = 0, mode = 0;
        Server::getTcpIpServerParameters(enabled, port, address, mode);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(port, 2500u);
        EXPECT_EQ(address, 0xC0A8010Au);
        EXPECT_EQ(mode, 1u);
        // The results are ignored here: these five calls matter for the record, where they must
        // appear under the same names as the Server getters, in this different order.
        ConfigApp::getOstrelPath();
        ConfigApp::getTamselPath();
        ConfigApp::getAlmirePath();
        ConfigApp::getKessoryPath();
        ConfigApp::getYorritPath();
    }
    const std::vector<std::string> expected = {
        "getInstance()",
        "initializeSettings()",
        "getAutoPortAdd()",
        "getAutoServerShutdown()",
        "setAutoPortAdd(1)",
        "setAutoServerShutdown(0)",
        "getOstrelPath()",
        "getZelkConfigurationPath()",
        "getKessoryPath()",
        "getAlmirePath()",
        "getTamselPath()",
        "getYorritPath()",
        "getConfiguredPortList()",
        "isPresentInDisabledPorts(COM2, null)",
        "getPortlabelByPortName(COM2)",
        "savePortlabelByPortName(COM2, Phone)",
        "addToPortNames(COM2)",
        "addToDisabledPorts(COM3)",
        "deleteFromPortNames(COM4)",
        "deleteFromDisabledPorts(COM5)",
        "getPortNames(1)",
        "setTcpIpServerParameters(1, 70000, 2130706433, 7)",
        "getTcpIpServerParameters()",
        "getOstrelPath()",
        "getTamselPath()",
        "getAlmirePath()",
        "getKessoryPath()",
        "getYorritPath()",
    };
    EXPECT_EQ(recorder.calls, expected);

    // The registry's again: nothing the stand-in was told reached it.
    EXPECT_NE(&Zelk::Settings::implementation(), &recorder);
    EXPECT_FALSE(Server::getAutoPortAdd());
    EXPECT_TRUE(Server::getAutoServerShutdown());
    NameList ports;
    Server::getConfiguredPortList(ports);
    EXPECT_EQ(ports, NameList{"COM1"});
    EXPECT_EQ(recorder.calls.size(), expected.size()) << "and the stand-in hears no more";
}

TEST(SettingsImplementation, NestedStandInsPutBackEachTheOneBefore)
{
    // Kept as a reference so that its address can be compared once the scopes have ended.
    Zelk::Settings::Implementation& registry = Zelk::Settings::implementation();
    Recorder outer;
    Recorder inner;
    {
        Zelk::Settings::ScopedImplementation useOuter(outer);
        {
            Zelk::Settings::ScopedImplementation useInner(inner);
            Server::getInstance();
        }
        // Two calls here against one in the inner scope: the different counts would expose a call
        // that went to the wrong recorder.
        Server::getInstance();
        Server::getInstance();
    }
    EXPECT_EQ(inner.calls.size(), 1u);
    EXPECT_EQ(outer.calls.size(), 2u);
    EXPECT_EQ(&Zelk::Settings::implementation(), &registry);

    // setImplementation returns the implementation it replaces. No scope object is at work here,
    // so the call with null that follows is what ends the use of outer; it has to come before
    // outer is destroyed.
    EXPECT_EQ(Zelk::Settings::setImplementation(&outer), &registry);
    EXPECT_EQ(Zelk::Settings::setImplementation(nullptr), &outer);
    EXPECT_EQ(&Zelk::Settings::implementation(), &registry) << "null puts the registry's back";
}

} // namespace ImplementationTest_test
