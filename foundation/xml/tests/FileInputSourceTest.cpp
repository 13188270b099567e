#include "Xml/FileInputSource.h"
#include "Xml/ParserPlatform.h"

#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace FileInputSourceTest_test {

std::string readAll(xercesc::BinInputStream& stream)
{
    std::string bytes;
    XMLByte chunk[3];
    for (XMLSize_t got; (got = stream.readBytes(chunk, sizeof chunk)) != 0;) {
        bytes.append(reinterpret_cast<const char*>(chunk), got);
    }
    return bytes;
}

// Each stream opens the file again and reads it from its start; only a regular file that opens
// gives a stream, and a pipe is refused without waiting for a writer.
TEST(FileInputSource, StreamsOnlyRegularFiles)
{
    const Xml::ParserPlatform platform;
    XmlTest::ScratchFolder folder;
    XmlTest::writeFile(folder.native("a 100%#.xml"), "<Node a='1'/>");
    std::filesystem::create_directory(folder.native("dir.xml"));
    ASSERT_EQ(::mkfifo(folder.native("pipe.xml").c_str(), 0600), 0);

    const Xml::FileInputSource source(folder.path("a 100%#.xml").c_str());
    for (int run = 0; run < 2; ++run) {
        const std::unique_ptr<xercesc::BinInputStream> stream(source.makeStream());
        ASSERT_TRUE(stream);
        EXPECT_EQ(readAll(*stream), "<Node a='1'/>");
        EXPECT_EQ(stream->curPos(), 13u);
    }

    for (const char* name : {"missing.xml", "dir.xml", "pipe.xml", "gone/a.xml"}) {
        const Xml::FileInputSource failing(folder.path(name).c_str());
        EXPECT_EQ(std::unique_ptr<xercesc::BinInputStream>(failing.makeStream()), nullptr) << name;
    }
}

} // namespace FileInputSourceTest_test
