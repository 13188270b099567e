/*
 * Puts the program's texts into a string table under their ids, so that code such as LaunchClient
 * can load them with LoadString once declareConfigAppStrings has run.
 */
#include "ConfigAppStrings.h"

#include "Resource.h"

#include "win32/modules/Resources.h"

void declareConfigAppStrings()
{
    // Static, so repeated calls build the table once. Texts with placeholders fix the arguments of
    // their callers: IDS_SERVER_NOT_FOUND takes a name and then a number, and PC7 with 0x80004005
    // ends in "'PC7', HR = 0x80004005".
    static const platform::resources::StringTable strings{
        {IDS_PHONE_COUNT, u"%d Phones"},
        {IDS_CLIENT_COUNT, u"%d Clients"},
        {IDS_SERVER_RUNNING, u"Server Running..."},
        {IDS_SERVER_HALTED, u"Server Halted"},
        {IDS_SERVER_NOT_CONFIGURED, u"Server Not Configured!"},
        {IDS_SERVER_STARTING, u"Server Starting..."},
        {IDS_SERVER_STOPPING, u"Server Stopping..."},
        {IDS_PORT_COUNT, u"%d Ports"},
        // The application and its main dialog.
        {IDP_OLE_INIT_FAILED, u"OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
        {IDS_ABOUTBOX, u"&About ZELK Configuration..."},
        {IDS_CONFIG_TITLE, u"ZELK Configuration"},
        {IDS_NO_SERVER_CONNECTED, u"No ZELK Server Connected"},
        {IDS_CONFIG_KEY, u"SOFTWARE\\Brevanta\\ZELK\\2.0\\Config"},
        {IDS_WINDOWPOS_VALUE, u"WindowPos"},
        {IDS_ACTIVEPAGE_VALUE, u"ActivePage"},
        {IDS_PLACEMENT_KEY, u"SOFTWARE\\BREVANTA\\ZELK Configuration"},
        {ID_STOP_SERVER, u"&Stop ZELK Server"},
        {ID_START_SERVER, u"&Start ZELK Server"},
        {IDS_ERROR_CAPTION, u"Error!"},
        {IDS_SERVER_NOT_FOUND, u"Could not find the ZELK Server '%s', HR = 0x%08x"},
        {IDS_TITLE_FORMAT, u"%s (%s)"},
    };
}
