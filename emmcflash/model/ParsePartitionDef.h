// Reads a definition file with the XML parser's SAX2 reader and fills an empty element store
// from its events as it reads (CElemStoreRoot::Parse): no document tree is built, so the memory
// a definition takes is the store's and the reader's buffers. Every failure leaves as one
// exception of the CExParsePartition family.
//
// The parser runs without namespaces and without validation; it loads no external DTD,
// resolves no external entity (each reads as empty text) and allows at most 1,000 entity
// expansions. Its first error, warnings included, ends the parse.
#pragma once

#include "Lang/String.h"

#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include <cstdint>
#include <exception>
#include <vector>

class CElemStoreBase;

// The filler: the reader's events into the store, as a walk of the document's tree in document
// order would make them. An element is a child store by its name as written, then its attributes
// in document order, then its content into that store; a run of text (and ignorable white space)
// is one SetText of the store it stands in, ended by any markup (an element's start or end, a
// comment, a processing instruction, a CDATA section, an entity reference's start or end); the
// text of a CDATA section is no text; an entity reference's content goes into the store the
// reference stands in. Only the document element and its content reach the store.
class CParsePartitionDef : public xercesc::DefaultHandler {
public:
    // Reads the file into the store (the document element becomes its child). A bound passed
    // throws CExDefinitionBound, else the parser's first error CExXMLParsing (or its exception
    // as its own kind), else the store's first refusal (CExDOMTraverseDef, or a general failure
    // of the store): after that refusal the store takes nothing more and the file is read on
    // for the parser's errors. Store and filler keep what they took.
    void Read(CElemStoreBase& store, const Lang::String& path);
    // Whether the last read ended in the store's refusal.
    bool EndedByStore() const { return m_endedByStore; }

    void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName,
                      const xercesc::Attributes& attributes) override;
    void endElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName) override;
    void characters(const XMLCh* chars, XMLSize_t length) override;
    void ignorableWhitespace(const XMLCh* chars, XMLSize_t length) override;
    void processingInstruction(const XMLCh* target, const XMLCh* data) override;
    void comment(const XMLCh* chars, XMLSize_t length) override;
    void startCDATA() override;
    void endCDATA() override;
    void startEntity(const XMLCh* name) override;
    void endEntity(const XMLCh* name) override;

private:
    void Begin(CElemStoreBase& store);
    // Hands the pending text to the store it stands in.
    void EndText();
    // Runs one call into the store; a refusal is kept and ends the fill.
    template<class Call>
    void Fill(Call call);

    std::vector<CElemStoreBase*> m_stores; // the store of each open element, the filled one first
    Lang::String m_text;
    bool m_hasText = false;
    bool m_inCdata = false;
    std::exception_ptr m_refusal;
    bool m_endedByStore = false;
};

// Keeps the first error the parser reports and ends the parse there (by throwing
// CParserErrorHandler::Stop out of the reader). Severities are kept as 0 warning, 1 error,
// 2 fatal error.
class CParserErrorHandler : public xercesc::ErrorHandler {
public:
    struct Stop {};

    void warning(const xercesc::SAXParseException& error) override { Keep(0, error); }
    void error(const xercesc::SAXParseException& error) override { Keep(1, error); }
    void fatalError(const xercesc::SAXParseException& error) override { Keep(2, error); }
    void resetErrors() override {}

    int32_t m_errorCount = 0;
    int32_t m_severity = 2;
    uint32_t m_line = 0;
    uint32_t m_column = 0;
    Lang::String m_message;

private:
    [[noreturn]] void Keep(int32_t severity, const xercesc::SAXParseException& error);
};
