#include "ConfigAppStrings.h"

#include "Resource.h"

#include "win32/Resources.h"

void declareConfigAppStrings()
{
    static const platform::resources::StringTable strings{
        {IDS_PHONE_COUNT, u"%d Phones"},
        {IDS_CLIENT_COUNT, u"%d Clients"},
        {IDS_SERVER_RUNNING, u"Server Running..."},
        {IDS_SERVER_HALTED, u"Server Halted"},
        {IDS_SERVER_NOT_CONFIGURED, u"Server Not Configured!"},
        {IDS_SERVER_STARTING, u"Server Starting..."},
        {IDS_SERVER_STOPPING, u"Server Stopping..."},
        {IDS_PORT_COUNT, u"%d Ports"},
        {IDS_ERROR_CAPTION, u"Error!"},
    };
}
