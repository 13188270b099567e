// Creating and reaching components (ComponentHelpers.h): the traced failures of
// CreateComponentInstance, and the factory helpers before the server holds a factory.
#include "ComponentHelpers.h"

#include "ThreadTraceSnapshot.h"
#include "TraceMessages.h"

#include "com/Activation.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ComponentHelpersTest_test {

using ServerTest::TraceMessages;

// This id stays unregistered here; the next one, which differs in its last byte, is registered by
// the first test.
constexpr CLSID CLSID_Unknown = Com::guidFromText("{5B0C7D1E-2F3A-4B5C-8D9E-0A1B2C3D4E5F}");
constexpr CLSID CLSID_NoComponent = Com::guidFromText("{5B0C7D1E-2F3A-4B5C-8D9E-0A1B2C3D4E60}");

TEST(CreateComponentInstance, FailuresAreTracedAndAnsweredAsEFail)
{
    // A registered class that is no component: the thread trace snapshot served from memory.
    Com::Ref<IClassFactory> snapshotClass;
    // The class object is real and can be registered, so the second case gets past the lookup and
    // fails at the interface instead.
    ASSERT_EQ(Com::createClassObject<CThreadTraceSnapshot>(COM_IID_OUT(&snapshotClass)), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(Com::registerInprocClass(CLSID_NoComponent, snapshotClass.get(), nullptr, &cookie), S_OK);

    const struct {
        const CLSID* clsid;
        std::vector<std::string> trace;
    } cases[] = {
        {&CLSID_Unknown, {"Warning 200001", "   class not registered"}},
        {&CLSID_NoComponent, {"Warning 200001", "   class doesn't support ITovikComponent"}},
    };
    for (const auto& c : cases) {
        // A fresh recorder per case, so the comparison sees the messages of this creation alone.
        TraceMessages trace;
        // A pointer that is not null, so the null check below proves that the callee cleared it.
        // It is never dereferenced.
        ITovikComponent* component = reinterpret_cast<ITovikComponent*>(1);
        EXPECT_EQ(CreateComponentInstance(*c.clsid, &component), E_FAIL);
        EXPECT_EQ(component, nullptr);
        EXPECT_EQ(trace.messages, c.trace);
    }
    // The registration is process-wide and would otherwise outlast this test.
    EXPECT_EQ(Com::revokeInprocClass(cookie), S_OK);
}

TEST(ServerComponentHelpers, WithoutAFactoryTheyAnswerEFail)
{
    // Starts off null for the same reason as above: a failing lookup has to clear the caller's
    // pointer, not just answer E_FAIL.
    ITovikComponent* component = reinterpret_cast<ITovikComponent*>(1);
    EXPECT_EQ(GetServerComponent(20000, &component), E_FAIL);
    EXPECT_EQ(component, nullptr);
    EXPECT_EQ(RemoveServerComponent(20000), E_FAIL);
}

} // namespace ComponentHelpersTest_test
