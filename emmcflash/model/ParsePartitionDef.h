// Reads a definition file with the XML parser's DOM (load and save) parser and walks the
// document into an empty element store (CElemStoreRoot::Parse). Every failure leaves as one
// exception of the CExParsePartition family.
//
// The parser runs without namespaces and without validation; it loads no external DTD,
// resolves no external entity (each reads as empty text) and allows at most 1,000 entity
// expansions. Its first error, warnings included, ends the parse.
#pragma once

#include "Lang/String.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include <cstdint>
#include <unordered_map>
#include <vector>

class CElemStoreBase;

// The walker.
class CParsePartitionDef {
public:
    virtual ~CParsePartitionDef() = default;

    // Walks a node into the store: a text node is the store's text; an element is a child
    // store by its name as written, then its attributes in document order, then its children
    // into that store; any other node (comment, CDATA section, processing instruction, entity
    // reference) walks its children into the same store. The walk keeps its own stack, so any
    // depth of nesting is walked.
    void Traverse(CElemStoreBase& store, const xercesc::DOMNode* node, int32_t depth);

    // The document order of the attributes of elements whose attribute map (sorted by name)
    // differs from it; set by the parse for its walk.
    using AttributeOrders = std::unordered_map<const xercesc::DOMNode*, std::vector<const xercesc::DOMAttr*>>;
    const AttributeOrders* m_attributeOrders = nullptr;
};

// Keeps the last error the parser reports and stops the parse there. Severities are kept as
// 0 warning, 1 error, 2 fatal error.
class CParserErrorHandler : public xercesc::DOMErrorHandler {
public:
    bool handleError(const xercesc::DOMError& error) override;

    int32_t m_errorCount = 0;
    int32_t m_severity = 2;
    uint32_t m_line = 0;
    uint32_t m_column = 0;
    Lang::String m_message;
};
