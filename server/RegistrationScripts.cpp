/*
 * Builds the registry scripts as text from one table and declares each as a data resource.
 * classScriptText expands a table row into the full script for one class, its flags switching
 * optional parts on; appIdScript writes the one script the classes share.
 * declareRegistrationScripts must run before the module looks any of them up, since nothing is
 * declared until then. The text follows the ATL registrar's syntax, where braces nest keys and val
 * marks a named value.
 */
#include "RegistrationScripts.h"

#include "win32/modules/Resources.h"

#include <string_view>

namespace {

// Used as the key under AppID and as each class's AppID value; COM joins a class to its
// application settings through this match.
constexpr std::string_view appId = "{AAAA3000-AAAA-11D1-9B21-70244CC15901}";
constexpr std::string_view libId = "{73E70491-EED3-11D3-A096-00805F9B0C38}";

// What tells one class script from another.
struct ClassScript {
    UINT id;
    std::string_view progId;            // P
    std::string_view independentProgId; // V
    std::string_view progIdDescription; // D1, on both ProgID keys
    std::string_view classDescription;  // D2, on the CLSID key
    std::string_view clsid;             // C, as the script writes it
    bool programmable;                  // an empty ForceRemove key "Programmable"
    bool freeThreaded;                  // ThreadingModel = Free on LocalServer32
    bool typeLibrary;                   // V\CLSID and CLSID\C\TypeLib
};

// declareRegistrationScripts picks rows by position and names the resource id beside the index, so
// a row moved or inserted here needs the indexes there changed too.
constexpr ClassScript classScripts[] = {
    {IDR_TOVIKSERVER, "Brevanta.TovikServer.1", "Brevanta.TovikServer", "Brevanta.TovikServer Class",
     "Brevanta.TovikServer Class", "{73E70492-EED3-11d3-A096-00805F9B0C38}", true, true, false},
    {IDR_TOVIKPORTCONFIG, "Brevanta.ListPC.1", "Brevanta.ListPC", "Brevanta.ListPC Class", "Brevanta.ListPC Class",
     "{73E70499-EED3-11d3-A096-00805F9B0C38}", true, true, false},
    {IDR_TOVIKRESOURCES, "Brevanta.TovikResources.1", "Brevanta.TovikResources", "Brevanta.TovikResources Class",
     "Brevanta.TovikResources Class", "{73E70493-EED3-11d3-A096-00805F9B0C38}", true, true, false},
    {IDR_TOVIKSERVERFACTORY, "Brevanta.TovikServerFactory.1", "Brevanta.TovikServerFactory",
     "Brevanta.TovikServerFactory Class", "Brevanta.TovikServerFactory Class", "{73E70495-EED3-11d3-A096-00805F9B0C38}",
     true, true, false},
    {IDR_THREADTRACESNAPSHOT, "TovikServer.ThreadTraceSnapshot.1", "TovikServer.ThreadTraceSnapshot",
     "ThreadTraceSnapshot Class", "ThreadTraceSnapshot Class", "{A2F017B6-F0B8-4B7D-90F9-D84D3961AABF}", false, false,
     true},
    {IDR_TOVIKMOBILEIDENT, "Brevanta.TovikMobileIdent.1", "Brevanta.TovikMobileIdent", "TovikMobileIdent Class",
     "Brevanta.TovikMobileIdent Class", "{3F7AB888-8B55-46B7-A99B-E61BE0BA6214}", false, true, true},
};

// A quoted text of the script language ('' stands for a quote).
std::string quoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        // Doubles a quote inside the text, so that it's becomes 'it''s' and the script parser does
        // not end the token early.
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

std::string appIdScript()
{
    std::string s;
    s += "HKCR\r\n{\r\n";
    s += "\tNoRemove AppID\r\n\t{\r\n";
    s += "\t\t" + quoted(appId) + " = s 'Brevanta.TovikServer'\r\n";
    s += "\t\t'TovikServer.exe'\r\n\t\t{\r\n";
    s += "\t\t\tval AppID = s " + quoted(appId) + "\r\n";
    s += "\t\t}\r\n\t}\r\n}\r\n";
    return s;
}

std::string classScriptText(const ClassScript& c)
{
    std::string s;
    s += "HKCR\r\n{\r\n";
    s += "\t" + quoted(c.progId) + " = s " + quoted(c.progIdDescription) + "\r\n\t{\r\n";
    s += "\t\tCLSID = s " + quoted(c.clsid) + "\r\n\t}\r\n";
    s += "\t" + quoted(c.independentProgId) + " = s " + quoted(c.progIdDescription) + "\r\n\t{\r\n";
    if (c.typeLibrary) {
        s += "\t\tCLSID = s " + quoted(c.clsid) + "\r\n";
    }
    s += "\t\tCurVer = s " + quoted(c.progId) + "\r\n\t}\r\n";
    s += "\tNoRemove CLSID\r\n\t{\r\n";
    // ForceRemove applies to this class's own key only; on the shared CLSID key above, NoRemove
    // keeps unregistration from taking other classes' entries with it.
    s += "\t\tForceRemove " + quoted(c.clsid) + " = s " + quoted(c.classDescription) + "\r\n\t\t{\r\n";
    s += "\t\t\tProgID = s " + quoted(c.progId) + "\r\n";
    s += "\t\t\tVersionIndependentProgID = s " + quoted(c.independentProgId) + "\r\n";
    if (c.programmable) {
        s += "\t\t\tForceRemove 'Programmable'\r\n";
    }
    // Left without a line end, so that a block can follow and make ThreadingModel a value of
    // LocalServer32; the line end after the branch closes either form.
    s += "\t\t\tLocalServer32 = s '%MODULE%'";
    if (c.freeThreaded) {
        s += "\r\n\t\t\t{\r\n\t\t\t\tval ThreadingModel = s 'Free'\r\n\t\t\t}";
    }
    s += "\r\n";
    s += "\t\t\tval AppID = s " + quoted(appId) + "\r\n";
    if (c.typeLibrary) {
        s += "\t\t\t'TypeLib' = s " + quoted(libId) + "\r\n";
    }
    s += "\t\t}\r\n\t}\r\n}\r\n";
    return s;
}

} // namespace

void declareRegistrationScripts()
{
    using platform::resources::DataResource;
    // Function-local statics are built on the first call, just once even if threads race, and last
    // until the process exits, so the resources stay available.
    static const DataResource script100{u"REGISTRY", IDR_TOVIKSERVER_APPID, appIdScript()};
    static const DataResource script101{u"REGISTRY", IDR_TOVIKSERVER, classScriptText(classScripts[0])};
    static const DataResource script103{u"REGISTRY", IDR_TOVIKPORTCONFIG, classScriptText(classScripts[1])};
    static const DataResource script111{u"REGISTRY", IDR_TOVIKRESOURCES, classScriptText(classScripts[2])};
    static const DataResource script112{u"REGISTRY", IDR_TOVIKSERVERFACTORY, classScriptText(classScripts[3])};
    static const DataResource script216{u"REGISTRY", IDR_THREADTRACESNAPSHOT, classScriptText(classScripts[4])};
    static const DataResource script217{u"REGISTRY", IDR_TOVIKMOBILEIDENT, classScriptText(classScripts[5])};
}
