// The device events of the server and the functions that publish them on the process's
// publisher: the task window posts a serial port's arrival and a device interface's removal;
// the port configuration and the device monitor subscribe to them.
#pragma once

#include "App/Publisher.h"

#include "ui/DeviceNotify.h"

#include <string>

namespace MessageHandler {

// A device arrived; its name as UTF-16 text.
class DeviceArrivalEvent : public App::Event {
public:
    // The name from its narrow (Windows-1252) text.
    void setDeviceName(const char* name);
    std::u16string getDeviceName() const { return m_deviceName; }

private:
    std::u16string m_deviceName;
};

class DeviceRemovalEvent : public App::Event {};

class ZelkStartupEvent : public App::Event {};

// Publishes the arrival of the port that an 8-bit port broadcast record names.
void postDeviceArrival(const DEV_BROADCAST_PORT_A& broadcast);
void postDeviceRemoval();
// Publishes the start-up event (nothing in the server posts it).
void postStartup();

} // namespace MessageHandler

// The publisher of the process, with several subscribers allowed.
extern App::Publisher<App::Event> eventPublisher;
