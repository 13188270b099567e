/*
 * Defines the shared connection pointers and hands out the agent's interfaces as counted
 * references, which release themselves when the caller is done.
 */
#include "Globals.h"

IConfigAgent* g_pConfigAgent = nullptr;
ITovikServer* g_pTovikServer = nullptr;

namespace {

template<class T>
Com::Ref<T> queryAgent(REFIID iid)
{
    Com::Ref<T> answer;
    // A failed query may not leave a usable pointer, so the answer is emptied.
    if (g_pConfigAgent && FAILED(g_pConfigAgent->QueryInterface(iid, reinterpret_cast<void**>(&answer)))) {
        answer.reset();
    }
    return answer;
}

} // namespace

Com::Ref<IUnknown> configAgentUnknown()
{
    return queryAgent<IUnknown>(IID_IUnknown);
}

Com::Ref<IIpServerConfig> configAgentIpServer()
{
    return queryAgent<IIpServerConfig>(IID_IIpServerConfig);
}
