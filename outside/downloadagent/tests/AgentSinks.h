// What the agent's test sinks share: the methods of the two event interfaces that carry nothing
// this system uses, answered S_OK.
#pragma once

#include "contract/DownloadAgent.h"

namespace AgentTest {

class UnusedAgentEvents : public ITovikDownloadEvents, public ITovikDownloadEvents3 {
public:
    HRESULT OnReserved() override { return S_OK; }
    HRESULT OnReservedData(LONG, LONG, LONG) override { return S_OK; }
    HRESULT OnReserved1(LONG, LONG, LONG) override { return S_OK; }
    HRESULT OnReserved2(LONG) override { return S_OK; }
    HRESULT OnReserved3(LONG, LONG) override { return S_OK; }
    HRESULT OnReserved4(LONG) override { return S_OK; }
};

} // namespace AgentTest
