// A counted start-up of the XML parser's process-wide platform, for the definition-file parser.
#pragma once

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
