// The serial-port component "Brevanta.TovikSerialPort.1": a port component (PortComponent.h) on
// a tty opened by COM name through the machine's serial ports (devices/SerialPorts.h).
//
// PortOpen opens the tty non-blocking without making it the controlling terminal, takes it for
// itself (TIOCEXCL, and flock, which binds root too: a second open of a port in use fails with
// ERROR_ACCESS_DENIED), puts it in raw mode and gives it the rate and CTS/RTS flow control
// before anything is exchanged. A COM name that is not present gives ERROR_FILE_NOT_FOUND.
//
// Settings (ISerialPortSettings methods 12 to 20):
//   - the rate: put PortRate takes only the rates termios has (E_INVALIDARG otherwise, the rate
//     unchanged; 115200 until one is taken) and applies at the next open;
//   - CTS/RTS flow control: applies at once to an open port, and at every open;
//   - mobile detection: mobileDetectPoll (the phone probes periodically), mobileDetectDSR (the
//     port follows the DSR line, packet/DsrWatch.h: the phone probes when DSR rises and is not
//     present while it is down) and mobileDetectPollDSR (both: probing while DSR is up). An
//     open device without modem lines (a pseudo-terminal) refuses the two DSR modes with
//     ERROR_NOT_SUPPORTED and keeps its mode; a DSR mode taken while the port was closed
//     applies at the next open of a device that has the lines, and probing serves otherwise;
//   - the trace category: non-zero writes every frame sent and received to the debugger output;
//   - the shutdown option: portShutdownRelease drops DTR and RTS when the port closes, the other
//     two keep the lines as they are;
//   - SendStreamCloseLog writes the closing summary of the traffic (frames, bytes, CRC errors)
//     to the debugger output.
// IPortPresence method 24 reopens a lost port by its COM name (and its phone probes again); on an
// open port it does nothing.
#pragma once

#include "packet/DsrWatch.h"
#include "packet/PortComponent.h"

#include <atomic>
#include <string>

namespace Zelk::Outside {

class CTovikSerialPort : public CPortComponent<CTovikSerialPort, &CLSID_TovikSerialPort>, public ISerialPortSettings {
public:
    BEGIN_COM_MAP(CTovikSerialPort)
    ZELK_PORT_COMPONENT_ENTRIES()
    COM_INTERFACE_ENTRY(ISerialPortSettings)
    END_COM_MAP()
    ZELK_PORT_COMPONENT_CONNECTION_POINTS(CTovikSerialPort)

    HRESULT get_Name(BSTR* pVal) override;
    HRESULT Stop() override;

    // ITovikPort
    HRESULT PortOpen(BSTR bstrPortName) override;
    HRESULT PortClose() override;
    HRESULT PortReset() override;
    HRESULT get_PortRate(LONG* pVal) override;
    HRESULT put_PortRate(LONG newVal) override;
    HRESULT get_IsUSBPort(LONG* pIsUSB) override;

    // IPortPresence
    HRESULT DeviceSeenAgain() override;

    // ISerialPortSettings
    HRESULT get_CTSRTSFlowControl(LONG* pEnable) override;
    HRESULT put_CTSRTSFlowControl(LONG newVal) override;
    HRESULT get_MobileDetection(mobileDetect* pMode) override;
    HRESULT put_MobileDetection(mobileDetect newVal) override;
    HRESULT get_TraceCategory(LONG* pTrace) override;
    HRESULT put_TraceCategory(LONG newVal) override;
    HRESULT get_PortShutdownOption(portShutdown* pOption) override;
    HRESULT put_PortShutdownOption(portShutdown newVal) override;
    HRESULT SendStreamCloseLog() override;

    // The placeholder slots of ISerialPortSettings (and of the port interfaces: the same names).
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_PLACEHOLDER_IMPL)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D1(ZELK_PLACEHOLDER_IMPL, 1)

private:
    HRESULT open(const std::u16string& comName);
    void releaseLines();
    // Follows DSR on the device in the mode's way (starting or ending the watch); false when the
    // mode needs DSR and the device has no modem lines. The phone learns the detection in effect.
    bool followLine(int fd, mobileDetect mode);

    std::atomic<LONG> m_rate{115200};
    std::atomic<LONG> m_flowControl{0};
    std::atomic<mobileDetect> m_detection{mobileDetectPoll};
    std::atomic<LONG> m_trace{0};
    std::atomic<portShutdown> m_shutdown{portShutdownNothing};
    std::atomic<bool> m_usb{false};
    DsrWatch m_dsrWatch; // ends before the channel (a member of the base) closes the device
};

} // namespace Zelk::Outside
