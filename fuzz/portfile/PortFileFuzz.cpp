// The port text file "ZELK_Server.ini": the input is the file. Each of its lines goes through
// the name/value parser, then a port store loads the file, saves it, and a fresh store loads
// what was saved and saves it again.
//
// Checked besides the sanitizers:
//   - the parser answers a map whose keys are its pairs' names, or throws CNVStatesException or
//     CNVSyntaxException (anything else escapes and ends the run);
//   - the save succeeds;
//   - the second store holds the same ports (a label as the writer gives it: double quotes as
//     apostrophes, CR and LF as blanks) and the same server values as the first;
//   - its save writes the same bytes.
#include "FuzzSupport.h"

#include "PortConfigMap.h"
#include "server/portfile/tests/ServerValues.h"

#include "testing/TempFolder.h"

#include "win32/text/SystemText.h"

#include <string>

namespace {

ZelkTest::TempFolder* folder = nullptr;

using PortFileTest::ServerValues;
using PortFileTest::serverValuesOf;

// The ports as a save writes them.
CPortConfigMap::Ports written(CPortConfigMap::Ports ports)
{
    for (auto& entry : ports) {
        std::string label = entry.second.getLabel();
        for (char& c : label) {
            if (c == '"') {
                c = '\'';
            } else if (c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        entry.second.setLabel(label);
    }
    return ports;
}

void parseLines(const std::string& text)
{
    CParseNameValue parser;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        try {
            for (const auto& [key, pair] : parser.parse(text.substr(begin, end - begin))) {
                Fuzz::check(key == pair.getName() && !key.empty(), "a pair is kept under another name", key);
            }
        } catch (const CNVStatesException&) {
        } catch (const CNVSyntaxException&) {
        }
        begin = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietStandardError();
    Fuzz::useMemoryForTemporaryFiles();
    static ZelkTest::TempFolder made; // removed at the end of the run
    folder = &made;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = Fuzz::bytes(data, size);
    parseLines(text);

    folder->write("ZELK_Server.ini", text);
    const std::string path = platform::toAnsi(folder->windows("ZELK_Server.ini"));
    CPortConfigMap first;
    first.load(path);
    const std::string failure = first.save(path);
    Fuzz::check(failure.empty(), "the save failed", failure);
    const std::string saved = folder->read("ZELK_Server.ini");

    CPortConfigMap second;
    second.load(path);
    // Lines near the reader's limit are cut by the writer; the inputs stay far below it.
    if (size < CPortConfigMap::maxLineBytes / 2) {
        Fuzz::check(second.getPorts() == written(first.getPorts()), "the saved ports read back otherwise", saved);
    }
    Fuzz::check(serverValuesOf(second) == serverValuesOf(first), "the saved server values read back otherwise", saved);
    Fuzz::check(second.save(path).empty(), "the second save failed");
    Fuzz::check(folder->read("ZELK_Server.ini") == saved, "a second save writes other bytes", saved);
    return 0;
}
