// The failures of reading a definition file, thrown by value and caught as CExParsePartition.
// GetMessage gives the text the caller shows; a text of 399 characters or more is cut to its
// first 398.
#pragma once

#include "Lang/String.h"

#include <cstdint>

class CExParsePartition {
public:
    virtual Lang::String GetMessage() const = 0;
    virtual ~CExParsePartition() = default;

protected:
    // The formatted message, cut to 398 characters.
    static Lang::String Limit(Lang::String message);
};

// An XMLException of the parser: "Xerces XML Exception: code %u, line %u, type %u, "%ls"".
// The type is the parser's error type of the code (0 warning, 1 error, 2 fatal, 3 other).
class CExXMLParsePartition : public CExParsePartition {
public:
    CExXMLParsePartition(uint32_t code, uint32_t line, uint32_t type, Lang::String message)
        : m_code(code), m_line(line), m_type(type), m_message(std::move(message))
    {}
    Lang::String GetMessage() const override;

    uint32_t m_code;
    uint32_t m_line; // in the parser's own source
    uint32_t m_type;
    Lang::String m_message;
};

// A DOMException of the parser: "Xerces DOM Exception: code %u, "%ls"".
class CExDOMParsePartition : public CExParsePartition {
public:
    CExDOMParsePartition(uint32_t code, Lang::String message) : m_code(code), m_message(std::move(message)) {}
    Lang::String GetMessage() const override;

    uint32_t m_code;
    Lang::String m_message;
};

// Any other failure: "General Exception: <source file>(<step>)", with the step 58 (start-up),
// 141 (creating the parser and parsing) or 159 (the walk into the element store).
class CExGenParsePartition : public CExParsePartition {
public:
    CExGenParsePartition(uint32_t step, Lang::String fileName) : m_step(step), m_fileName(std::move(fileName)) {}
    Lang::String GetMessage() const override;

    uint32_t m_step;
    Lang::String m_fileName;
};

// A refusal of the element store: "Document error on element type "<name>" and name/value
// "<text>"".
class CExDOMTraverseDef : public CExParsePartition {
public:
    CExDOMTraverseDef(uint32_t typeIndex, Lang::String text) : m_typeIndex(typeIndex), m_text(std::move(text)) {}
    Lang::String GetMessage() const override;

    // "root", "image", ... "build ID" for 0 to 18, else "unknown".
    static const char16_t* GetElementTypeName(uint32_t typeIndex);

    uint32_t m_typeIndex;
    Lang::String m_text;
};

// The first error the XML parser reported: "Xerces parse error: <severity>, line %u, col %u,
// "%ls"", then " in file "<path>"" when the file is known, so that the line and column say
// where. The file is added after the cut to 398 characters, so a long message never hides it.
class CExXMLParsing : public CExParsePartition {
public:
    CExXMLParsing(uint32_t severity, uint32_t line, uint32_t column, Lang::String message,
                  Lang::String file = Lang::String())
        : m_severity(severity), m_line(line), m_column(column), m_message(std::move(message)), m_file(std::move(file))
    {}
    Lang::String GetMessage() const override;

    // "warning", "error", "fatal error" for 0 to 2, else "unknown".
    static const char16_t* GetSeverityName(uint32_t severity);

    uint32_t m_severity;
    uint32_t m_line;
    uint32_t m_column;
    Lang::String m_message;
    Lang::String m_file; // the document's path as the caller gave it; empty: not said
};

// A definition over one of the reader's bounds, found on its bytes before the parser holds
// more of it: "Definition refused: <what>, line %u, col %u", then " in file "<path>"" when the
// file is known.
class CExDefinitionBound : public CExParsePartition {
public:
    CExDefinitionBound(Lang::String what, uint32_t line, uint32_t column, Lang::String file)
        : m_what(std::move(what)), m_line(line), m_column(column), m_file(std::move(file))
    {}
    Lang::String GetMessage() const override;

    Lang::String m_what;
    uint32_t m_line;
    uint32_t m_column;
    Lang::String m_file;
};
