// What the definition-file parser reads through: a counted start-up of the XML parser's
// process-wide platform, and an input source over one file.
//
// The file source opens the path itself, by the platform's native-path rules (the path is
// never read as a URI, so "%", "#" and blanks stay as they are), without blocking, and only a
// regular file: anything else, or a failed open, answers no stream, and the XML parser
// reports "could not be opened" as a fatal error through its error handler.
#pragma once

#include <xercesc/sax/InputSource.hpp>

#include <string>

// One initialisation of the XML parser's platform for the object's lifetime; initialising
// and terminating are counted by the parser and serialised here. An XMLException of the
// initialisation passes to the caller.
class CDefinitionXmlPlatform {
public:
    CDefinitionXmlPlatform();
    ~CDefinitionXmlPlatform();
    CDefinitionXmlPlatform(const CDefinitionXmlPlatform&) = delete;
    CDefinitionXmlPlatform& operator=(const CDefinitionXmlPlatform&) = delete;
};

class CDefinitionFileSource : public xercesc::InputSource {
public:
    // A Windows path; the parser's memory manager.
    explicit CDefinitionFileSource(const std::u16string& path);

    // A stream from the file's start, or null when the path names no regular file that can be
    // opened. A read that fails throws the parser's XMLException for an unreadable file.
    xercesc::BinInputStream* makeStream() const override;

private:
    std::u16string m_path;
};
