/*
 * Enters the class factories of the six controls for this process and takes them out again when
 * the registration object dies. The constructor keeps one cookie per class, which the destructor
 * and registered() both go by.
 */
#include "listcontrols/ListControls.h"

#include "listcontrols/Classes.h"

#include <algorithm>
#include <utility>

namespace ListControls {

ClassRegistration::ClassRegistration()
{
    const std::pair<const CLSID*, IClassFactory*> classes[] = {
        {&CLSID_TovikClientList, clientListClass()},         {&CLSID_TovikPhoneList, phoneListClass()},
        {&CLSID_TovikPortConfigCtrl, portConfigCtrlClass()}, {&CLSID_TovikObjectList, objectListClass()},
        {&CLSID_TovikServerCombo, serverComboClass()},       {&CLSID_TovikServerButton, serverButtonClass()},
    };
    for (const auto& [clsid, factory] : classes) {
        DWORD cookie = 0;
        // One failed class does not stop the others; its zero cookie makes registered() false and
        // is skipped when revoking.
        if (FAILED(Com::registerInprocClass(*clsid, factory, nullptr, &cookie))) {
            cookie = 0;
        }
        m_cookies.push_back(cookie);
    }
}

ClassRegistration::~ClassRegistration()
{
    for (DWORD cookie : m_cookies) {
        if (cookie) {
            Com::revokeInprocClass(cookie);
        }
    }
}

bool ClassRegistration::registered() const
{
    return std::none_of(m_cookies.begin(), m_cookies.end(), [](DWORD cookie) { return cookie == 0; });
}

} // namespace ListControls
