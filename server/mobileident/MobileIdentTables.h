// The seven table builders of the mobile identification component. Each adds its rows of the
// phone-model table to the component's container, in ascending model id; the component's
// class takes them over as its own static members (CTovikMobileIdent::BuildTable1 ...).
#pragma once

#include "MobileIdContainer.h"

#include "com/HResult.h"

#include <string>

class CTovikMobileIdentTables {
public:
    // S_OK when every row was added. A CExcpMobileIdContainer (a row out of order) stores its
    // text in `text` and answers E_FAIL; any other failure answers E_FAIL and leaves `text`
    // as it was. Rows added before a failure stay in the container.
    static HRESULT BuildTable1(MobileIdContainer& container, std::string& text);
    static HRESULT BuildTable2(MobileIdContainer& container, std::string& text);
    static HRESULT BuildTable3(MobileIdContainer& container, std::string& text);
    static HRESULT BuildTable4(MobileIdContainer& container, std::string& text);
    static HRESULT BuildTable5(MobileIdContainer& container, std::string& text);
    static HRESULT BuildTable6(MobileIdContainer& container, std::string& text);
    static HRESULT BuildTable7(MobileIdContainer& container, std::string& text);

    // The seven builders in order on one container and one text, up to the first failure,
    // whose result it answers.
    static HRESULT BuildTables(MobileIdContainer& container, std::string& text);
};
