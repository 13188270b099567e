#include "ParsePartitionDef.h"

#include "ElemStoreRoot.h"
#include "ExParsePartition.h"
#include "Xml/FileInputSource.h"
#include "Xml/ParserPlatform.h"
#include "win32/Utf8.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/parsers/DOMLSParserImpl.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// The steps a general failure names.
constexpr uint32_t kStepStart = 58;
constexpr uint32_t kStepParse = 141;
constexpr uint32_t kStepWalk = 159;

Lang::String fromXml(const XMLCh* text)
{
    return text ? Lang::String(text) : Lang::String();
}

// The name and extension of this source file.
Lang::String sourceFileName()
{
    std::string_view file = __FILE__;
    const size_t slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        file.remove_prefix(slash + 1);
    }
    return platform::fromUtf8(std::string(file));
}

std::exception_ptr generalFailure(uint32_t step)
{
    return std::make_exception_ptr(CExGenParsePartition(step, sourceFileName()));
}

// The XML parser's exceptions, as their own kinds; anything else as a general failure.
std::exception_ptr convertCurrent(uint32_t step)
{
    try {
        throw;
    } catch (const xercesc::XMLException& e) {
        return std::make_exception_ptr(CExXMLParsePartition(uint32_t(e.getCode()), uint32_t(e.getSrcLine()),
                                                            uint32_t(e.getErrorType()), fromXml(e.getMessage())));
    } catch (const xercesc::DOMException& e) {
        return std::make_exception_ptr(CExDOMParsePartition(uint32_t(e.code), fromXml(e.getMessage())));
    } catch (...) {
        return generalFailure(step);
    }
}

// Every external entity (and DTD) reads as empty text.
class EmptyResolver : public xercesc::DOMLSResourceResolver {
public:
    xercesc::DOMLSInput* resolveResource(const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh* systemId,
                                         const XMLCh*) override
    {
        static const XMLByte nothing = 0;
        return new xercesc::Wrapper4InputSource(
            new xercesc::MemBufInputSource(&nothing, 0, systemId ? systemId : u"", false));
    }
};

// The load and save parser, which also notes the document order of attributes where the
// DOM's attribute map (sorted by name) differs from it.
class DocumentOrderParser : public xercesc::DOMLSParserImpl {
public:
    DocumentOrderParser() : xercesc::DOMLSParserImpl(nullptr, xercesc::XMLPlatformUtils::fgMemoryManager, nullptr) {}

    void startElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId, const XMLCh* const elemPrefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList, const XMLSize_t attrCount,
                      const bool isEmpty, const bool isRoot) override
    {
        xercesc::DOMLSParserImpl::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
        // The element just made is the current node, also when it was empty and is complete.
        const xercesc::DOMNode* node = getCurrentNode();
        if (attrCount < 2 || !node || node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
            return;
        }
        const auto* element = static_cast<const xercesc::DOMElement*>(node);
        const xercesc::DOMNamedNodeMap* map = element->getAttributes();
        std::vector<const xercesc::DOMAttr*> order;
        order.reserve(attrCount);
        bool sorted = map && map->getLength() == attrCount;
        for (XMLSize_t i = 0; i < attrCount; ++i) {
            const xercesc::DOMAttr* attribute = element->getAttributeNode(attrList.elementAt(i)->getQName());
            if (!attribute) {
                continue;
            }
            sorted = sorted && map->item(i) == attribute;
            order.push_back(attribute);
        }
        if (!sorted) {
            m_orders.emplace(node, std::move(order));
        }
    }

    const CParsePartitionDef::AttributeOrders& orders() const { return m_orders; }

private:
    CParsePartitionDef::AttributeOrders m_orders;
};

struct ParserRelease {
    void operator()(xercesc::DOMLSParser* parser) const { parser->release(); }
};

} // namespace

// ---- the walk -------------------------------------------------------------------------------

void CParsePartitionDef::Traverse(CElemStoreBase& store, const xercesc::DOMNode* node, int32_t depth)
{
    // The nodes still to walk on each level: the next sibling and the store it goes to.
    struct Level {
        CElemStoreBase* store;
        const xercesc::DOMNode* next;
        int32_t depth;
    };
    std::vector<Level> levels{{&store, node, depth}};
    bool first = true;
    while (!levels.empty()) {
        Level& level = levels.back();
        const xercesc::DOMNode* current = level.next;
        if (!current) {
            levels.pop_back();
            continue;
        }
        // The starting node is walked alone, without its siblings.
        level.next = first ? nullptr : current->getNextSibling();
        first = false;
        CElemStoreBase* target = level.store;
        const int32_t childDepth = level.depth + 1;
        switch (current->getNodeType()) {
        case xercesc::DOMNode::TEXT_NODE: target->SetText(fromXml(current->getNodeValue())); break;
        case xercesc::DOMNode::ELEMENT_NODE: {
            CElemStoreBase& child = target->AddChild(fromXml(current->getNodeName()));
            const auto order = m_attributeOrders ? m_attributeOrders->find(current) : AttributeOrders::const_iterator();
            if (m_attributeOrders && order != m_attributeOrders->end()) {
                for (const xercesc::DOMAttr* attribute : order->second) {
                    child.SetAttribute(fromXml(attribute->getName()), fromXml(attribute->getValue()));
                }
            } else if (const xercesc::DOMNamedNodeMap* attributes = current->getAttributes()) {
                for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
                    const auto* attribute = static_cast<const xercesc::DOMAttr*>(attributes->item(i));
                    child.SetAttribute(fromXml(attribute->getName()), fromXml(attribute->getValue()));
                }
            }
            levels.push_back({&child, current->getFirstChild(), childDepth});
            break;
        }
        default: levels.push_back({target, current->getFirstChild(), childDepth}); break;
        }
    }
}

// ---- the error handler ----------------------------------------------------------------------

bool CParserErrorHandler::handleError(const xercesc::DOMError& error)
{
    ++m_errorCount;
    switch (error.getSeverity()) {
    case xercesc::DOMError::DOM_SEVERITY_WARNING: m_severity = 0; break;
    case xercesc::DOMError::DOM_SEVERITY_ERROR: m_severity = 1; break;
    case xercesc::DOMError::DOM_SEVERITY_FATAL_ERROR: m_severity = 2; break;
    default: m_severity = 3; break;
    }
    const xercesc::DOMLocator* location = error.getLocation();
    m_line = location ? uint32_t(location->getLineNumber()) : 0;
    m_column = location ? uint32_t(location->getColumnNumber()) : 0;
    m_message = fromXml(error.getMessage());
    return false;
}

// ---- the parse ------------------------------------------------------------------------------

void CElemStoreRoot::Parse(CParsePartitionDef& walker, Lang::String path)
{
    std::optional<Xml::ParserPlatform> platform;
    try {
        platform.emplace();
    } catch (const xercesc::XMLException& e) {
        throw CExXMLParsePartition(uint32_t(e.getCode()), uint32_t(e.getSrcLine()), uint32_t(e.getErrorType()),
                                   fromXml(e.getMessage()));
    } catch (...) {
        throw CExGenParsePartition(kStepStart, sourceFileName());
    }

    std::exception_ptr failure;
    {
        CParserErrorHandler handler;
        EmptyResolver resolver;
        xercesc::SecurityManager security;
        security.setEntityExpansionLimit(1000);
        std::unique_ptr<DocumentOrderParser, ParserRelease> parser;
        const xercesc::DOMDocument* document = nullptr;
        try {
            // A synchronous load and save parser, as the "LS" implementation would create it.
            parser.reset(new DocumentOrderParser());
            xercesc::DOMConfiguration* config = parser->getDomConfig();
            config->setParameter(xercesc::XMLUni::fgDOMNamespaces, false);
            config->setParameter(xercesc::XMLUni::fgXercesSchema, false);
            config->setParameter(xercesc::XMLUni::fgXercesSchemaFullChecking, false);
            config->setParameter(xercesc::XMLUni::fgDOMValidate, false);
            config->setParameter(xercesc::XMLUni::fgDOMDatatypeNormalization, true);
            config->setParameter(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
            config->setParameter(xercesc::XMLUni::fgDOMResourceResolver,
                                 static_cast<xercesc::DOMLSResourceResolver*>(&resolver));
            config->setParameter(xercesc::XMLUni::fgXercesSecurityManager, static_cast<void*>(&security));
            config->setParameter(xercesc::XMLUni::fgDOMErrorHandler, static_cast<xercesc::DOMErrorHandler*>(&handler));
            handler.m_errorCount = 0;

            parser->resetDocumentPool();
            Xml::FileInputSource source(path);
            xercesc::Wrapper4InputSource input(&source, false);
            document = parser->parse(&input);
        } catch (...) {
            failure = convertCurrent(kStepParse);
        }

        if (!failure && handler.m_errorCount > 0) {
            failure = std::make_exception_ptr(
                CExXMLParsing(uint32_t(handler.m_severity), handler.m_line, handler.m_column, handler.m_message, path));
        } else if (!failure && !document) {
            failure = generalFailure(kStepParse);
        } else if (!failure) {
            try {
                walker.m_attributeOrders = &parser->orders();
                walker.Traverse(*this, document->getDocumentElement(), 0);
            } catch (const CExcElemStore& e) {
                failure = std::make_exception_ptr(CExDOMTraverseDef(e.m_typeIndex, e.m_text));
            } catch (...) {
                failure = generalFailure(kStepWalk);
            }
            walker.m_attributeOrders = nullptr;
        }
        // The parser (and with it the document) goes before the platform.
    }
    platform.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
