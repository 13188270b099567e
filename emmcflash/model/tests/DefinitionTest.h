// Shared pieces of the definition-file tests: parsing a text written into a temporary folder,
// and what the parse threw, as its kind and message.
#pragma once

#include "ElemStoreRoot.h"
#include "ElemStoreVisitorCheck.h"
#include "ExParsePartition.h"
#include "ModelTest.h"
#include "ParsePartitionDef.h"

#include "testing/TempFolder.h"
#include "testing/Thrown.h"
#include "win32/text/Utf8.h"

#include <memory>
#include <string>
#include <vector>

namespace DefinitionTest {

// The kind of a parse failure and its message; "none" and "" for a parse that passed.
struct Failure {
    std::string kind;
    std::u16string message;
};

inline Failure failureOf(const ZelkTest::Thrown& thrown)
{
    if (thrown.nothing()) {
        return {"none", {}};
    }
    const auto* e = thrown.as<CExParsePartition>();
    if (!e) {
        return {"other: " + thrown.message(), {}};
    }
    std::string kind = "CExParsePartition";
    if (dynamic_cast<const CExXMLParsing*>(e)) {
        kind = "CExXMLParsing";
    } else if (dynamic_cast<const CExDOMTraverseDef*>(e)) {
        kind = "CExDOMTraverseDef";
    } else if (dynamic_cast<const CExGenParsePartition*>(e)) {
        kind = "CExGenParsePartition";
    } else if (dynamic_cast<const CExXMLParsePartition*>(e)) {
        kind = "CExXMLParsePartition";
    } else if (dynamic_cast<const CExDOMParsePartition*>(e)) {
        kind = "CExDOMParsePartition";
    } else if (dynamic_cast<const CExDefinitionBound*>(e)) {
        kind = "CExDefinitionBound";
    }
    return {kind, e->GetMessage()};
}

// Parses the file at a Windows path into the root.
inline Failure parseFile(CElemStoreRoot& root, const std::u16string& path)
{
    CParsePartitionDef walker;
    return failureOf(ZelkTest::thrown([&] { root.Parse(walker, path); }));
}

// Writes the text as "definition.xml" into a folder of its own and parses it.
class Parsed {
public:
    explicit Parsed(const std::string& xml, const std::string& name = "definition.xml")
    {
        folder.write(name, xml);
        path = folder.windows(name);
        failure = parseFile(root, path);
    }

    ZelkTest::TempFolder folder;
    std::u16string path;
    CElemStoreRoot root;
    Failure failure;
};

using ModelTest::RecordingSink;

inline std::string utf8(const std::u16string& text)
{
    return platform::toUtf8(text);
}

} // namespace DefinitionTest
