/*
 * Runs the XML parser over a file or a string and turns its callbacks into a node tree. Each run
 * makes an input source and calls parse, which clears old state, presets the root and registers
 * this object as handler; the callbacks then share two fields, the stack of open nodes, innermost
 * last, and the root. On success parse takes the root out and clears both fields. After a throw
 * they stay as they were until reset, the next parse or the destructor.
 */
#include "Xml/NodeReaderImpl.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "Xml/FileInputSource.h"
#include "Xtl/StringCast.h"
#include "Xtl/StringUtil.h"
#include "win32/Unique.h"
#include "win32/files/FileApi.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace Xml::Private {

namespace {

// Lang::String from the parser's text; a null pointer is empty text.
Lang::String fromXml(const XMLCh* text)
{
    return Xtl::string_cast<Lang::String>(text);
}

} // namespace

// ---- XercesPlatform -------------------------------------------------------------------------

XercesPlatform::XercesPlatform()
try : m_platform() {
} catch (const xercesc::XMLException& e) {
    // The function try block catches a throw from the construction of m_platform itself, which a
    // try inside the constructor's body could not.
    LANG_THROW(Lang::Exception(u"Failed to initialise the XML parser: " + Xtl::safeString(e.getMessage())));
}

XercesPlatform::~XercesPlatform() = default;

// ---- NodeReaderImpl -------------------------------------------------------------------------

NodeReaderImpl::~NodeReaderImpl()
{
    reset();
}

void NodeReaderImpl::reset()
{
    // Pops from the back, so the innermost open node is let go before those enclosing it.
    while (!stack.empty()) {
        stack.pop_back();
    }
    root = nullptr;
}

void NodeReaderImpl::startElement(const XMLCh*, const XMLCh* localname, const XMLCh*,
                                  const xercesc::Attributes& attributes)
{
    const Lang::String nodeTypeName = Xtl::trim(fromXml(localname));

    Rc::Pointer<INode> pNode;
    // Only the outermost element can meet an empty stack, so the preset root stands in for that
    // one alone and the factory is not asked for it.
    if (stack.empty() && root) {
        pNode = root;
    } else {
        pNode = factory->createNode(nodeTypeName);
        if (!pNode) {
            LANG_THROW(Lang::Exception("Factory failed to produce " + nodeTypeName + " node"));
        }
    }
    pNode->setNodeName(nodeTypeName);

    // Linking comes after naming and before the attributes, so the parent already sees the name,
    // and the node has its parent by the time its attributes arrive.
    if (!stack.empty()) {
        pNode->setParentNode(stack.back());
        stack.back()->addChildNode(pNode);
    }

    const XMLSize_t count = attributes.getLength();
    for (XMLSize_t i = 0; i < count; ++i) {
        pNode = pNode->setNodeAttributeByName(fromXml(attributes.getLocalName(i)), fromXml(attributes.getValue(i)));
        if (!pNode) {
            LANG_THROW(Lang::NullPointerException(typeid(pNode)));
        }
    }

    if (stack.empty()) {
        // Set after the attributes, so if one of them answered another node, that node becomes the
        // result.
        root = pNode;
    }
    stack.push_back(pNode);
}

void NodeReaderImpl::characters(const XMLCh* chars, XMLSize_t length)
{
    if (stack.empty()) {
        return;
    }
    // A null pointer gets length 0, since a view of null with a length would be read.
    const std::u16string_view text(chars, chars ? length : 0);
    stack.back()->setNodeText(Xtl::trim(Xtl::string_cast<Lang::String>(text)));
}

void NodeReaderImpl::endElement(const XMLCh*, const XMLCh*, const XMLCh*)
{
    if (stack.empty()) {
        return;
    }
    stack.back()->endNode();
    // The last pop does not free the tree: root still holds the document element's node.
    stack.pop_back();
}

xercesc::InputSource* NodeReaderImpl::resolveEntity(const XMLCh*, const XMLCh* systemId)
{
    // The source does not adopt this byte (the false argument), so it is static to outlive the
    // call.
    static const XMLByte nothing = 0;
    return new xercesc::MemBufInputSource(&nothing, 0, systemId ? systemId : u"", false,
                                          xercesc::XMLPlatformUtils::fgMemoryManager);
}

Rc::Pointer<INode> NodeReaderImpl::parse(const xercesc::InputSource& source, const Rc::Pointer<INode>& presetRoot)
{
    // Whatever an earlier, failed run left behind is not part of this one.
    reset();
    root = presetRoot;

    using xercesc::XMLUni;
    std::unique_ptr<xercesc::SAX2XMLReader> reader(
        xercesc::XMLReaderFactory::createXMLReader(xercesc::XMLPlatformUtils::fgMemoryManager));
    reader->setContentHandler(this);
    reader->setErrorHandler(this);
    reader->setEntityResolver(this);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    // Files of this library use no entities of their own (the predefined ones and character
    // references do not count); a thousand expansions is plenty for any other document.
    xercesc::SecurityManager security;
    security.setEntityExpansionLimit(1000);
    // The reader keeps just the address, so the manager must live until the parse is done.
    reader->setProperty(XMLUni::fgXercesSecurityManager, &security);

    reader->parse(source);

    // Copied first because reset clears root.
    Rc::Pointer<INode> result = root;
    reset();
    return result;
}

// ---- FileNodeReaderImpl ---------------------------------------------------------------------

FileNodeReaderImpl::FileNodeReaderImpl(const System::Path& path) : m_inputFile(path)
{
    // Only a regular file: a pipe in the file's place is refused instead of waited on. Each run
    // opens the file again through its input source.
    const platform::UniqueHandle file(
        platform::openRegularFile(m_inputFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    // The handle closes when the constructor ends; a file that vanishes later shows up as a fatal
    // error in run.
    if (!file) {
        LANG_THROW(System::Path::Exception("Failed to open XML file ", Xtl::WString(m_inputFile.c_str())));
    }
}

Rc::Pointer<INode> FileNodeReaderImpl::run(const Rc::Pointer<INode>& presetRoot)
{
    try {
        const FileInputSource source(m_inputFile.c_str());
        return parse(source, presetRoot);
    } catch (const xercesc::SAXParseException& e) {
        LANG_THROW(Lang::Exception(Xtl::safeString(e.getMessage())));
    } catch (const std::exception&) {
        throw;
    } catch (...) {
        // The parser's other exceptions do not derive from std::exception and end up here.
        LANG_THROW(Lang::Exception("Exception occurred while parsing: " + m_inputFile.toString()));
    }
}

// ---- StringNodeReaderImpl -------------------------------------------------------------------

StringNodeReaderImpl::StringNodeReaderImpl(const Lang::String& text) : m_text(text) {}

Rc::Pointer<INode> StringNodeReaderImpl::run(const Rc::Pointer<INode>& presetRoot)
{
    try {
        // The parser reads m_text in place; the size is given in bytes, hence the factor.
        const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(m_text.data()),
                                                m_text.size() * sizeof(Lang::Char), "XML Node Reader", false,
                                                xercesc::XMLPlatformUtils::fgMemoryManager);
        return parse(source, presetRoot);
    } catch (const xercesc::SAXParseException& e) {
        LANG_THROW(Lang::Exception(Xtl::safeString(e.getMessage())));
    } catch (const std::exception&) {
        throw;
    } catch (...) {
        LANG_THROW(Lang::Exception("Exception occurred while parsing"));
    }
}

} // namespace Xml::Private
