#include "ParsePartitionDef.h"

#include "ElemStoreRoot.h"
#include "ExParsePartition.h"
#include "Xml/FileInputSource.h"
#include "Xml/ParserPlatform.h"
#include "win32/text/Utf8.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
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
    } catch (...) {
        return generalFailure(step);
    }
}

// Every external entity (and DTD) reads as empty text.
class EmptyResolver : public xercesc::EntityResolver {
public:
    xercesc::InputSource* resolveEntity(const XMLCh*, const XMLCh* systemId) override
    {
        static const XMLByte nothing = 0;
        return new xercesc::MemBufInputSource(&nothing, 0, systemId ? systemId : u"", false);
    }
};

// The bounds of a definition, checked on its bytes as the parser reads them, before the parser
// holds any of it: no attribute value (a statement, a file name) or name is longer than
// maxTokenLength code units (bytes in UTF-8), and elements nest at most maxDepth deep. Text,
// comments and CDATA between elements are not bounded.
constexpr size_t maxTokenLength = 64 * 1024;
constexpr uint32_t maxDepth = 256;

// The markup scanner that applies them. It sees the text as code units of the width its first
// bytes show (UTF-16 and UTF-32 in either order by their mark or by "<"; every other encoding
// as bytes, where "<", ">", "/", "=", quotes, brackets and blanks are the ASCII bytes), and
// knows of markup just what the bounds need: tags and their attributes, end tags, comments,
// character data sections, processing instructions and the document type declaration.
class BoundsScanner {
public:
    // The bytes in turn; false once a bound is passed (then refusal() says which).
    bool scan(const XMLByte* bytes, size_t count)
    {
        for (size_t i = 0; i < count && m_refusal.empty(); ++i) {
            if (m_width == 0) {
                m_mark[m_marked++] = bytes[i];
                if (m_marked == 4) {
                    detect();
                    for (size_t j = 0; j < 4 && m_refusal.empty(); ++j) {
                        feedByte(m_mark[j]);
                    }
                }
                continue;
            }
            feedByte(bytes[i]);
        }
        return m_refusal.empty();
    }
    // At the end of the input: a text of fewer than four bytes is scanned as bytes.
    void finish()
    {
        if (m_width == 0) {
            m_width = 1;
            for (size_t j = 0; j < m_marked && m_refusal.empty(); ++j) {
                feedByte(m_mark[j]);
            }
        }
    }
    const Lang::String& refusal() const { return m_refusal; }
    uint32_t line() const { return m_line; }
    uint32_t column() const { return m_column; }

private:
    enum class State {
        text,
        open,
        elementName,
        inTag,
        attributeName,
        value,
        emptyClose,
        endTag,
        bang,
        comment,
        cdata,
        pi,
        declaration,
        declarationLiteral
    };

    void detect()
    {
        const auto& b = m_mark;
        m_width = 1;
        if ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) || (b[0] == '<' && !b[1] && !b[2] && !b[3])) {
            m_width = 4;
        } else if ((!b[0] && !b[1] && b[2] == 0xFE && b[3] == 0xFF) || (!b[0] && !b[1] && !b[2] && b[3] == '<')) {
            m_width = 4;
            m_bigEndian = true;
        } else if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == '<' && !b[1])) {
            m_width = 2;
        } else if ((b[0] == 0xFE && b[1] == 0xFF) || (!b[0] && b[1] == '<')) {
            m_width = 2;
            m_bigEndian = true;
        }
    }

    void feedByte(uint8_t byte)
    {
        m_unit = m_bigEndian ? (m_unit << 8) | byte : m_unit | (uint32_t(byte) << (8 * m_unitBytes));
        if (++m_unitBytes == m_width) {
            feed(m_unit);
            m_unit = 0;
            m_unitBytes = 0;
        }
    }

    static bool blank(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void refuse(const char16_t* what) { m_refusal = what; }
    void count(const char16_t* what)
    {
        if (++m_length > maxTokenLength) {
            refuse(what);
        }
    }

    void feed(uint32_t c)
    {
        // The place of this unit: a line break belongs to the line it ends.
        if (m_lineEnded) {
            ++m_line;
            m_column = 0;
        }
        m_lineEnded = c == '\n';
        ++m_column;
        m_recent = (m_recent << 8) | (c < 0x80 ? c : 0xFF);
        step(c);
    }

    void step(uint32_t c)
    {
        switch (m_state) {
        case State::text:
            if (c == '<') {
                m_state = State::open;
            }
            break;
        case State::open:
            m_length = 0;
            if (c == '/') {
                m_state = State::endTag;
            } else if (c == '!') {
                m_state = State::bang;
            } else if (c == '?') {
                m_return = State::text;
                m_state = State::pi;
            } else {
                m_state = State::elementName;
                count(u"an element name longer than 65536 characters");
            }
            break;
        case State::elementName:
            if (blank(c) || c == '/' || c == '>') {
                m_state = State::inTag;
                step(c);
            } else {
                count(u"an element name longer than 65536 characters");
            }
            break;
        case State::inTag:
            if (c == '>') {
                if (++m_depth > maxDepth) {
                    refuse(u"elements nested more than 256 deep");
                }
                m_state = State::text;
            } else if (c == '/') {
                m_state = State::emptyClose;
            } else if (c == '"' || c == '\'') {
                m_quote = c;
                m_length = 0;
                m_state = State::value;
            } else if (!blank(c) && c != '=') {
                m_length = 0;
                m_state = State::attributeName;
                count(u"an attribute name longer than 65536 characters");
            }
            break;
        case State::attributeName:
            if (blank(c) || c == '=' || c == '/' || c == '>' || c == '"' || c == '\'') {
                m_state = State::inTag;
                step(c);
            } else {
                count(u"an attribute name longer than 65536 characters");
            }
            break;
        case State::value:
            if (c == m_quote) {
                m_state = State::inTag;
            } else {
                count(u"an attribute value longer than 65536 characters");
            }
            break;
        case State::emptyClose:
            m_state = c == '>' ? State::text : State::inTag;
            if (c != '>') {
                step(c);
            }
            break;
        case State::endTag:
            if (c == '>') {
                m_depth -= m_depth > 0 ? 1 : 0;
                m_state = State::text;
            } else {
                count(u"an element name longer than 65536 characters");
            }
            break;
        case State::bang:
            // "<!-" starts a comment, "<![" a character data section, anything else a declaration.
            m_return = m_brackets > 0 ? State::declaration : State::text;
            if (c == '-') {
                m_state = State::comment;
                m_recent = 0;
            } else if (c == '[' && m_brackets == 0) {
                m_state = State::cdata;
                m_recent = 0;
            } else {
                m_state = State::declaration;
                m_length = 0;
            }
            break;
        case State::comment:
            if ((m_recent & 0xFFFFFF) == ('-' << 16 | '-' << 8 | '>')) {
                m_state = m_return;
            }
            break;
        case State::cdata:
            if ((m_recent & 0xFFFFFF) == (']' << 16 | ']' << 8 | '>')) {
                m_state = State::text;
            }
            break;
        case State::pi:
            if ((m_recent & 0xFFFF) == ('?' << 8 | '>')) {
                m_state = m_return;
            }
            break;
        case State::declaration:
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_length = 0;
                m_state = State::declarationLiteral;
            } else if (c == '[') {
                ++m_brackets;
            } else if (c == ']') {
                m_brackets -= m_brackets > 0 ? 1 : 0;
            } else if (c == '>' && m_brackets == 0) {
                m_state = State::text;
            } else if ((m_recent & 0xFFFF) == ('<' << 8 | '!')) {
                m_state = State::bang;
            } else if ((m_recent & 0xFFFF) == ('<' << 8 | '?')) {
                m_return = State::declaration;
                m_state = State::pi;
            }
            break;
        case State::declarationLiteral:
            if (c == m_quote) {
                m_state = State::declaration;
            } else {
                count(u"a literal of the document type longer than 65536 characters");
            }
            break;
        }
    }

    uint8_t m_mark[4] = {};
    size_t m_marked = 0;
    size_t m_width = 0; // 0 until the first bytes are seen
    bool m_bigEndian = false;
    uint32_t m_unit = 0;
    size_t m_unitBytes = 0;

    State m_state = State::text;
    State m_return = State::text;
    uint32_t m_quote = 0;
    uint32_t m_recent = 0; // the last four units, ASCII or 0xFF
    size_t m_length = 0;
    uint32_t m_depth = 0;
    uint32_t m_brackets = 0;
    uint32_t m_line = 1;
    uint32_t m_column = 0;
    bool m_lineEnded = false;
    Lang::String m_refusal;
};

// A file's bytes through the scanner: once a bound is passed the parser gets no more of them.
class BoundedStream : public xercesc::BinInputStream {
public:
    BoundedStream(xercesc::BinInputStream* inner, BoundsScanner& scanner) : m_inner(inner), m_scanner(scanner) {}

    XMLFilePos curPos() const override { return m_inner->curPos(); }
    XMLSize_t readBytes(XMLByte* toFill, XMLSize_t maxToRead) override
    {
        if (!m_scanner.refusal().empty()) {
            return 0;
        }
        const XMLSize_t got = m_inner->readBytes(toFill, maxToRead);
        if (got == 0) {
            m_scanner.finish();
        }
        return m_scanner.scan(toFill, got) ? got : 0;
    }
    const XMLCh* getContentType() const override { return m_inner->getContentType(); }

private:
    std::unique_ptr<xercesc::BinInputStream> m_inner;
    BoundsScanner& m_scanner;
};

class BoundedFileInputSource : public Xml::FileInputSource {
public:
    BoundedFileInputSource(const std::u16string& path, BoundsScanner& scanner)
        : Xml::FileInputSource(path), m_scanner(scanner)
    {}
    xercesc::BinInputStream* makeStream() const override
    {
        xercesc::BinInputStream* inner = Xml::FileInputSource::makeStream();
        return inner ? new BoundedStream(inner, m_scanner) : nullptr;
    }

private:
    BoundsScanner& m_scanner;
};

} // namespace

// ---- the fill -------------------------------------------------------------------------------

void CParsePartitionDef::Begin(CElemStoreBase& store)
{
    m_stores.assign(1, &store);
    m_text.clear();
    m_hasText = false;
    m_inCdata = false;
    m_refusal = nullptr;
    m_endedByStore = false;
}

template<class Call>
void CParsePartitionDef::Fill(Call call)
{
    if (m_refusal) {
        return;
    }
    try {
        call();
    } catch (const CExcElemStore& e) {
        m_refusal = std::make_exception_ptr(CExDOMTraverseDef(e.m_typeIndex, e.m_text));
    } catch (...) {
        m_refusal = generalFailure(kStepWalk);
    }
}

void CParsePartitionDef::EndText()
{
    if (!m_hasText) {
        return;
    }
    m_hasText = false;
    Fill([&] { m_stores.back()->SetText(m_text); });
    m_text.clear();
}

void CParsePartitionDef::startElement(const XMLCh*, const XMLCh*, const XMLCh* qName,
                                      const xercesc::Attributes& attributes)
{
    EndText();
    CElemStoreBase* child = nullptr;
    Fill([&] {
        child = &m_stores.back()->AddChild(fromXml(qName));
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            child->SetAttribute(fromXml(attributes.getQName(i)), fromXml(attributes.getValue(i)));
        }
    });
    // After a refusal the stack still follows the elements; nothing is filled any more.
    m_stores.push_back(m_refusal ? m_stores.back() : child);
}

void CParsePartitionDef::endElement(const XMLCh*, const XMLCh*, const XMLCh*)
{
    EndText();
    if (m_stores.size() > 1) {
        m_stores.pop_back();
    }
}

void CParsePartitionDef::characters(const XMLCh* chars, XMLSize_t length)
{
    // The text of a CDATA section is no text; nothing outside the document element is filled.
    if (m_inCdata || m_stores.size() < 2 || m_refusal) {
        return;
    }
    m_text.append(chars, length);
    m_hasText = true;
}

void CParsePartitionDef::ignorableWhitespace(const XMLCh* chars, XMLSize_t length)
{
    characters(chars, length);
}

void CParsePartitionDef::processingInstruction(const XMLCh*, const XMLCh*)
{
    EndText();
}

void CParsePartitionDef::comment(const XMLCh*, XMLSize_t)
{
    EndText();
}

void CParsePartitionDef::startCDATA()
{
    EndText();
    m_inCdata = true;
}

void CParsePartitionDef::endCDATA()
{
    m_inCdata = false;
}

void CParsePartitionDef::startEntity(const XMLCh*)
{
    EndText();
}

void CParsePartitionDef::endEntity(const XMLCh*)
{
    EndText();
}

// ---- the error handler ----------------------------------------------------------------------

void CParserErrorHandler::Keep(int32_t severity, const xercesc::SAXParseException& error)
{
    ++m_errorCount;
    m_severity = severity;
    m_line = uint32_t(error.getLineNumber());
    m_column = uint32_t(error.getColumnNumber());
    m_message = fromXml(error.getMessage());
    throw Stop{};
}

// ---- the parse ------------------------------------------------------------------------------

void CParsePartitionDef::Read(CElemStoreBase& store, const Lang::String& path)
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
        BoundsScanner bounds;
        xercesc::SecurityManager security;
        security.setEntityExpansionLimit(1000);
        Begin(store);
        try {
            const std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
            reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
            reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
            reader->setFeature(xercesc::XMLUni::fgXercesDynamic, false);
            reader->setFeature(xercesc::XMLUni::fgXercesSchema, false);
            reader->setFeature(xercesc::XMLUni::fgXercesSchemaFullChecking, false);
            reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
            reader->setProperty(xercesc::XMLUni::fgXercesSecurityManager, static_cast<void*>(&security));
            reader->setEntityResolver(&resolver);
            reader->setErrorHandler(&handler);
            reader->setContentHandler(this);
            reader->setLexicalHandler(this);
            const BoundedFileInputSource source(path, bounds);
            reader->parse(source);
        } catch (const CParserErrorHandler::Stop&) {
            // The handler holds the error.
        } catch (...) {
            failure = convertCurrent(kStepParse);
        }

        // A bound passed first, then the parser's own errors, then the store's refusal.
        if (!bounds.refusal().empty()) {
            failure =
                std::make_exception_ptr(CExDefinitionBound(bounds.refusal(), bounds.line(), bounds.column(), path));
        } else if (!failure && handler.m_errorCount > 0) {
            failure = std::make_exception_ptr(
                CExXMLParsing(uint32_t(handler.m_severity), handler.m_line, handler.m_column, handler.m_message, path));
        } else if (!failure) {
            failure = m_refusal;
        }
        m_endedByStore = failure && failure == m_refusal;
        // The reader goes before the platform.
    }
    platform.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void CElemStoreRoot::Parse(CParsePartitionDef& filler, Lang::String path)
{
    // A root that holds a document already refuses the next at its first element, unchanged.
    const bool wasEmpty = m_kind == KindNone;
    try {
        filler.Read(*this, path);
    } catch (...) {
        // A definition refused by a bound or by the parser leaves the root as it was, whatever the
        // store took of it before; after the store's own refusal it holds what it took.
        if (wasEmpty && !filler.EndedByStore()) {
            *this = CElemStoreRoot();
        }
        throw;
    }
}
