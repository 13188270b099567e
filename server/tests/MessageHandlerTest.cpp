// The device events on the process's publisher: an arrival's name from the 8-bit port record,
// and the removal and start-up events.
#include "MessageHandler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace MessageHandlerTest_test {

using EventPointer = App::Publisher<App::Event>::EventPointer;

// Records what reaches it while it is subscribed to the three events.
struct Listener {
    Listener()
    {
        eventPublisher.subscribe<MessageHandler::DeviceArrivalEvent>(this, &Listener::onEvent);
        eventPublisher.subscribe<MessageHandler::DeviceRemovalEvent>(this, &Listener::onEvent);
        eventPublisher.subscribe<MessageHandler::ZelkStartupEvent>(this, &Listener::onEvent);
    }
    ~Listener()
    {
        eventPublisher.unsubscribe<MessageHandler::DeviceArrivalEvent>(this, &Listener::onEvent);
        eventPublisher.unsubscribe<MessageHandler::DeviceRemovalEvent>(this, &Listener::onEvent);
        eventPublisher.unsubscribe<MessageHandler::ZelkStartupEvent>(this, &Listener::onEvent);
    }
    void onEvent(const EventPointer& event)
    {
        if (const auto* arrival = dynamic_cast<const MessageHandler::DeviceArrivalEvent*>(event.get())) {
            arrivals.push_back(arrival->getDeviceName());
        } else if (dynamic_cast<const MessageHandler::DeviceRemovalEvent*>(event.get())) {
            ++removals;
        } else if (dynamic_cast<const MessageHandler::ZelkStartupEvent*>(event.get())) {
            ++startups;
        }
    }
    std::vector<std::u16string> arrivals;
    int removals = 0;
    int startups = 0;
};

// A port broadcast record as the system fills it: the header, then the NUL-terminated name.
struct PortRecord {
    explicit PortRecord(const char* name)
    {
        const std::size_t at = offsetof(DEV_BROADCAST_PORT_A, dbcp_name);
        std::memcpy(bytes + at, name, std::strlen(name) + 1);
        const DWORD size = static_cast<DWORD>(at + std::strlen(name) + 1);
        std::memcpy(bytes, &size, sizeof(size));
        const DWORD type = DBT_DEVTYP_PORT;
        std::memcpy(bytes + sizeof(DWORD), &type, sizeof(type));
    }
    const DEV_BROADCAST_PORT_A& record() const { return *reinterpret_cast<const DEV_BROADCAST_PORT_A*>(bytes); }
    alignas(DEV_BROADCAST_PORT_A) unsigned char bytes[64]{};
};

TEST(MessageHandler, AnArrivalNameInWindows1252GivesTheMatchingUtf16Characters)
{
    Listener listener;
    MessageHandler::postDeviceArrival(PortRecord("COM9").record());
    // 0x80 euro, 0x9F Y with diaeresis, 0xE9 e acute, 0xA0 no-break space
    MessageHandler::postDeviceArrival(PortRecord("P\x80\x9F\xE9\xA0").record());
    EXPECT_EQ(listener.arrivals, (std::vector<std::u16string>{u"COM9", u"P\u20AC\u0178\u00E9\u00A0"}));
}

TEST(MessageHandler, RemovalAndStartUpEventsReachTheirSubscribersOnly)
{
    Listener listener;
    MessageHandler::postDeviceRemoval();
    MessageHandler::postStartup();
    MessageHandler::postDeviceRemoval();
    EXPECT_TRUE(listener.arrivals.empty());
    EXPECT_EQ(listener.removals, 2);
    EXPECT_EQ(listener.startups, 1);
}

} // namespace MessageHandlerTest_test
