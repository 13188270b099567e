/*
 * Wraps device notifications in heap-allocated, reference-counted events and hands them to one
 * process-wide publisher.
 */
#include "MessageHandler.h"

#include "Xtl/StringCast.h"

App::Publisher<App::Event> eventPublisher(true);

namespace MessageHandler {

void DeviceArrivalEvent::setDeviceName(const char* name)
{
    m_deviceName = Xtl::widen(name);
}

void postDeviceArrival(const DEV_BROADCAST_PORT_A& broadcast)
{
    Rc::Pointer<DeviceArrivalEvent> event = Rc::Heap<DeviceArrivalEvent>::create();
    // Set before publishing, so a subscriber that reads the name at once finds it complete.
    event->setDeviceName(broadcast.dbcp_name);
    eventPublisher.publish(event);
}

void postDeviceRemoval()
{
    eventPublisher.publish(Rc::Heap<DeviceRemovalEvent>::create());
}

void postStartup()
{
    eventPublisher.publish(Rc::Heap<ZelkStartupEvent>::create());
}

} // namespace MessageHandler
