// The texts of the download agent's error ids (TovikAgentError), one for each id it raises.
#include "win32/modules/StringSection.h"

namespace {

constexpr platform::resources::StringEntry texts[] = {
    {2001, u"No phone is connected on the port of the download agent."},
    {2002, u"The phone did not answer a request of the download agent."},
    {2003, u"The phone refused the programming code."},
    {2004, u"The phone refused to write an NV item."},
    {2005, u"The NV backup could not be read or written."},
    {2006, u"The NV backup holds no NV item to restore."},
    {2007, u"A file of the download could not be read."},
    {2008, u"The download names no file to send."},
    {2009, u"The phone refused a block of a download image."},
};

} // namespace

ZELK_STRING_SECTION(texts);
