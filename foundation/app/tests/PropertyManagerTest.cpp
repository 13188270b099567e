#include "App/PropertyManager.h"

#include "App/Property.h"
#include "App/PropertyListener.h"
#include "Lang/Exception.h"
#include "XmlTestSupport.h"
#include "testing/Unprivileged.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace PropertyManagerTest_test {

using App::Property;
using App::PropertyManager;
using XmlTest::ScratchFolder;

const std::string declarationLine = "<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\r\n";

std::string withCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string invalidConfigMessage(const System::Path& path)
{
    return "Invalid Config File: " + path.toString() + "\nReverting to default settings.";
}

class Log : public App::PropertyListener {
public:
    void onDefaultValueChanged(Rc::Pointer<Property> p) override { lines.push_back("defaultValue " + p->getName()); }
    void onChildrenChanged(Rc::Pointer<Property> p) override { lines.push_back("children " + p->getName()); }
    void onNameChanged(Rc::Pointer<Property> p) override { lines.push_back("name " + p->getName()); }
    void onReadOnlyChanged(Rc::Pointer<Property> p) override { lines.push_back("readOnly " + p->getName()); }
    void onTypeChanged(Rc::Pointer<Property> p) override { lines.push_back("type " + p->getName()); }
    void onValueChanged(Rc::Pointer<Property> p) override { lines.push_back("value " + p->getName()); }
    std::vector<std::string> lines;
};

// Name, type code, value text and children of a tree, one line per property.
void describe(const Rc::Pointer<Property>& p, const std::string& indent, std::string& out)
{
    out += indent + p->getName() + " type=" + std::to_string(p->getType()) + " value=" + p->getValue().toString() +
           " default=" + p->getDefaultValue().toString() + "\n";
    for (const auto& child : p->getProperties()) {
        describe(child, indent + "  ", out);
    }
}

std::string describe(const Rc::Pointer<Property>& p)
{
    std::string out;
    describe(p, "", out);
    return out;
}

// Every byte XML can carry, and the characters it reserves.
std::string awkwardText()
{
    std::string text = "<&'\"\n\r\t > ";
    for (int b = 0x20; b <= 0xFF; ++b) {
        text.push_back(static_cast<char>(b));
    }
    return text;
}

TEST(PropertyManager, FreshManagerFileByteForByte)
{
    ScratchFolder folder;
    PropertyManager manager("X", folder.path("X"));
    manager.save();
    const std::string expected =
        declarationLine + "\r\n<Property _name='X' defaultValue='0' readOnly='false' type='-1' value='0' />";
    EXPECT_EQ(XmlTest::readFile(folder.native("X.config")), expected);

    std::ostringstream document;
    manager.write(document);
    EXPECT_EQ(withCrLf(document.str()), expected);
}

TEST(PropertyManager, NestedPropertiesAreIndentedAndClosed)
{
    ScratchFolder folder;
    PropertyManager manager("DriverData", folder.path("DriverData"));
    auto child = manager.getRoot()->createChild("Property1", 14, Lang::Variant(u"USB\\VID_0000"));
    child->setDefaultValue(Lang::Variant(u""));
    child->createChild("Deep", 3, Lang::Variant(int32_t{7}));
    manager.save();
    EXPECT_EQ(XmlTest::readFile(folder.native("DriverData.config")),
              declarationLine +
                  "\r\n<Property _name='DriverData' defaultValue='0' readOnly='false' type='-1' value='0' >"
                  "\r\n  <Property _name='Property1' defaultValue='' readOnly='false' type='14' value='USB\\VID_0000' >"
                  "\r\n    <Property _name='Deep' defaultValue='7' readOnly='false' type='3' value='7' />"
                  "\r\n  </Property>"
                  "\r\n</Property>");
}

TEST(PropertyManager, TheFileAlwaysEndsInDotConfig)
{
    const struct {
        const char* given;
        const char* written;
        bool lacks;
    } cases[] = {
        {"DriverData", "DriverData.config", true},
        {"x.xml", "x.config", true},
        {"x.CONFIG", "x.config", true},
        {"y.config", "y.config", false},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        EXPECT_EQ(PropertyManager::lacksConfigExtension(folder.path(c.given)), c.lacks) << c.given;
        PropertyManager(c.given, folder.path(c.given)).save();
        EXPECT_EQ(folder.names(), std::vector<std::string>{c.written}) << c.given;
    }
}

TEST(PropertyManager, LoadOfNothingKeepsTheDefaults)
{
    ScratchFolder folder;
    PropertyManager manager("X", folder.path("X"));
    manager.getRoot()->createChild("A", 3, Lang::Variant(int32_t{1}));
    const std::string before = describe(manager.getRoot());

    manager.load(); // missing
    XmlTest::writeFile(folder.native("X.config"), "");
    manager.load(); // empty
    EXPECT_EQ(describe(manager.getRoot()), before);

    // A folder in the file's place: the failure to read its size passes as it is.
    std::filesystem::remove(folder.native("X.config"));
    std::filesystem::create_directory(folder.native("X.config"));
    EXPECT_THROW(manager.load(), System::Path::Exception);
}

TEST(PropertyManager, SaveThenLoadGivesTheSameTree)
{
    ScratchFolder folder;
    PropertyManager saved("Settings", folder.path("Settings"));
    auto root = saved.getRoot();
    root->createChild("Text", 13, Lang::Variant(awkwardText()));
    root->createChild("Wide", 14, Lang::Variant(u"\u4e2d\u00e9"));
    auto group = root->createChild("Group", -1, Lang::Variant(int32_t{0}));
    group->createChild("Count", 3, Lang::Variant(int32_t{-12}));
    group->createChild("Flag", 0, Lang::Variant(true));
    root->createChild("Ratio", 12, Lang::Variant(2.5));
    saved.save();

    PropertyManager loaded("Settings", folder.path("Settings"));
    loaded.load();
    EXPECT_EQ(describe(loaded.getRoot()), describe(root));
    EXPECT_EQ(loaded.getRoot()->getPropertyByName("Text")->getValue().toString(), awkwardText());
}

// Files found by the ".config" fuzz target: what loads saves, and the saved file loads into a
// fresh manager as the same tree.
TEST(PropertyManager, WhatLoadsSavesAndReadsBackTheSame)
{
    const struct {
        const char* document;
        uint32_t children;
    } rows[] = {
        // An element without "_name" is an unnamed child; saved with an empty "_name", it
        // used to find itself on the reload and leave the tree.
        {"<Property _name='X'><Property value='nameless' type='13'/></Property>", 1},
        {"<Property _name='X'><Property _name='' value='empty'/><Property _name='A' value='a'/></Property>", 2},
        // A Blob's default text given after its type: kept as the text, it used to be dropped
        // on the reload, where the type follows it.
        {"<Property _name='Settings'><Property _name='Text' type='15' "
         "defaultValue='p;&apos;&quot;&#x0A;&#x0D;&#x4E2D;'/></Property>",
         1},
    };
    for (const auto& row : rows) {
        ScratchFolder folder;
        XmlTest::writeFile(folder.native("X.config"), row.document);
        PropertyManager first("X", folder.path("X"));
        first.load();
        EXPECT_EQ(first.getRoot()->getPropertyCount(), row.children) << row.document;
        first.save();
        PropertyManager second("X", folder.path("X"));
        second.load();
        EXPECT_EQ(describe(second.getRoot()), describe(first.getRoot())) << row.document;
    }
}

// A character property's text is one form that reads back as the same character: a Char8 is
// the character itself (NUL the empty text), a Char16 the number of its code unit. Loaded
// both as a new property (the file's type comes after its default value) and into a default
// of that type, then saved again: the same bytes.
TEST(PropertyManager, CharactersSaveLoadAndSaveToTheSameBytes)
{
    const struct {
        Lang::Variant value;
        int32_t type;
        const char* text;
    } rows[] = {
        {Lang::Variant('\0'), 9, ""},
        {Lang::Variant('A'), 9, "A"},
        {Lang::Variant('\xE9'), 9, "\xE9"},
        {Lang::Variant(u'\0'), 10, "0"},
        {Lang::Variant(u'A'), 10, "65"},
        {Lang::Variant(u'\u00E9'), 10, "233"},
        {Lang::Variant(u'\u4E2D'), 10, "20013"},
        {Lang::Variant(char16_t{0xFFFF}), 10, "65535"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("type ") + std::to_string(row.type) + " text '" + row.text + "'");
        ScratchFolder folder;
        PropertyManager first("X", folder.path("X"));
        first.getRoot()->createChild("C", row.type, row.value);
        first.save();
        const std::string saved = XmlTest::readFile(folder.native("X.config"));
        const std::string text(row.text);
        EXPECT_NE(saved.find("defaultValue='" + text + "' readOnly='false' type='" + std::to_string(row.type) +
                             "' value='" + text + "'"),
                  std::string::npos)
            << saved;

        for (const bool withDefault : {false, true}) {
            SCOPED_TRACE(withDefault ? "into a default" : "as a new property");
            PropertyManager loaded("X", folder.path("X"));
            if (withDefault) {
                const Lang::Variant other = row.type == 9 ? Lang::Variant('z') : Lang::Variant(u'z');
                loaded.getRoot()->createChild("C", row.type, other);
            }
            loaded.load();
            const auto c = loaded.getRoot()->getPropertyByName("C");
            ASSERT_TRUE(c);
            EXPECT_EQ(c->getType(), row.type);
            for (const Lang::Variant& value : {c->getValue(), c->getDefaultValue()}) {
                EXPECT_EQ(value.getTypeId(), row.type);
                EXPECT_TRUE(value == row.value) << value.toString();
            }
            loaded.save();
            EXPECT_EQ(XmlTest::readFile(folder.native("X.config")), saved);
        }
    }
}

// Texts of Char16 properties that the library did not write this way: the empty text that
// earlier saves left for NUL, and texts written by hand. Each reads as one character, which
// then saves, loads and saves to the same bytes.
TEST(PropertyManager, OtherTextsOfAWideCharacterReadAsOneCharacter)
{
    const struct {
        const char* text;
        char16_t unit;
    } rows[] = {
        {"", 0},
        {"65", u'A'},
        {"00065", u'A'},
        {"65535", 0xFFFF},
        {"65536", u'6'}, // beyond a code unit: a text
        {"A", u'A'},
        {" 65", u' '},
        {"\xE9x", 0xE9},
        {"&amp;#x4E2D;", 0x4E2D},  // a character reference in the narrow text
        {"&amp;#x1F600;", 0xD83D}, // beyond the first plane: its first unit
        {"&amp;#xD800;x", 0xD800},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("text '") + row.text + "'");
        ScratchFolder folder;
        const std::string text(row.text);
        XmlTest::writeFile(folder.native("X.config"),
                           "<?xml version='1.0' encoding='Windows-1252'?><Property _name='X'><Property _name='C' "
                           "defaultValue='" +
                               text + "' type='10' value='" + text + "'/></Property>");
        PropertyManager first("X", folder.path("X"));
        first.load();
        const auto c = first.getRoot()->getPropertyByName("C");
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->getValue() == Lang::Variant(row.unit)) << c->getValue().toString();
        EXPECT_TRUE(c->getDefaultValue() == Lang::Variant(row.unit)) << c->getDefaultValue().toString();
        first.save();
        const std::string saved = XmlTest::readFile(folder.native("X.config"));
        EXPECT_NE(saved.find("value='" + std::to_string(row.unit) + "'"), std::string::npos) << saved;
        PropertyManager second("X", folder.path("X"));
        second.load();
        second.save();
        EXPECT_EQ(XmlTest::readFile(folder.native("X.config")), saved);
    }
}

// One property's element written with its type first and with its type last: both files load
// the type and the expected value and default value, save to the same bytes, and the saved
// file loads to the same tree and saves to the same bytes again. `document` gives the file for
// the element's attributes; `load` builds a manager's defaults, loads and answers the property.
void expectEitherAttributeOrderLoadsTheSame(int32_t type, const std::string& text, const Lang::Variant& expected,
                                            const std::function<std::string(const std::string&)>& document,
                                            const std::function<Rc::Pointer<Property>(PropertyManager&)>& load)
{
    std::string firstSaved;
    for (const bool typeFirst : {true, false}) {
        SCOPED_TRACE(typeFirst ? "type first" : "type last");
        ScratchFolder folder;
        const std::string typeText = " type='" + std::to_string(type) + "'";
        const std::string values = " defaultValue='" + text + "' value='" + text + "'";
        XmlTest::writeFile(folder.native("X.config"), document(typeFirst ? typeText + values : values + typeText));
        PropertyManager first("X", folder.path("X"));
        const auto p = load(first);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->getType(), type);
        for (const Lang::Variant& value : {p->getValue(), p->getDefaultValue()}) {
            EXPECT_EQ(value.getTypeId(), expected.getTypeId()) << value.toString();
            EXPECT_TRUE(value == expected) << value.toString();
        }
        first.save();
        const std::string saved = XmlTest::readFile(folder.native("X.config"));
        if (firstSaved.empty()) {
            firstSaved = saved;
        }
        EXPECT_EQ(saved, firstSaved) << "the two orders save differently";

        PropertyManager second("X", folder.path("X"));
        load(second);
        EXPECT_EQ(describe(second.getRoot()), describe(first.getRoot()));
        second.save();
        EXPECT_EQ(XmlTest::readFile(folder.native("X.config")), saved);
    }
}

// Bool and Blob values of a file: a text converts by the element's type whether "type" comes
// before the values (as a file written by hand may have it) or after them (as the library
// writes it); a text that converts to nothing (no truth word or number for a Bool, any text
// for a Blob) stays the text instead of being dropped. Both orders load the same values,
// into a new property and into a default of the type, and save, load and save to the same
// bytes.
TEST(PropertyManager, BoolAndBlobTextsLoadTheSameInEitherAttributeOrder)
{
    const struct {
        int32_t type;
        const char* attribute; // as the file holds it
        Lang::Variant value;
    } rows[] = {
        {15, "p;&apos;&quot;&#x0A;&#x0D;&#x4E2D;", Lang::Variant("p;'\"\n\r&#x4E2D;")},
        {15, "01 AB", Lang::Variant("01 AB")},
        {15, "", Lang::Variant()},
        {0, "yes", Lang::Variant("yes")},
        {0, "TRUE", Lang::Variant(true)},
        {0, "false", Lang::Variant(false)},
        {0, "-1.5", Lang::Variant(true)},
        {0, "0.5", Lang::Variant(false)},
        {0, "", Lang::Variant()},
    };
    for (const auto& row : rows) {
        for (const bool withDefault : {false, true}) {
            SCOPED_TRACE(std::string("type ") + std::to_string(row.type) + " text '" + row.attribute + "'" +
                         (withDefault ? " into a default" : " as a new property"));
            expectEitherAttributeOrderLoadsTheSame(
                row.type, row.attribute, row.value,
                [](const std::string& attributes) {
                    return "<Property _name='X'><Property _name='C'" + attributes + "/></Property>";
                },
                [&](PropertyManager& manager) {
                    if (withDefault) {
                        const Lang::Variant other = row.type == 0 ? Lang::Variant(true) : Lang::Variant();
                        manager.getRoot()->createChild("C", row.type, other);
                    }
                    manager.load();
                    return manager.getRoot()->getPropertyByName("C");
                });
        }
    }
}

// A file that changes the type of a property the tree holds (the root, whose value is Int32 0
// without a type, or a program's Int32 setting): the element's texts read under its type
// whether "type" comes before or after them, so both orders load the same values and a save,
// load and save gives the same bytes.
TEST(PropertyManager, TextsBeforeATypeThatChangesAPropertyReadAsAfterIt)
{
    const struct {
        const char* element; // the element's name, "" for the document element (the root)
        int32_t type;
        const char* attribute;
        Lang::Variant value;
    } rows[] = {
        {"", 13, "abc", Lang::Variant("abc")},
        {"", 15, "p;&apos;&quot;&#x0A;&#x0D;&#x4E2D;", Lang::Variant("p;'\"\n\r&#x4E2D;")},
        {"", 12, "2.5", Lang::Variant(2.5)},
        {"", 10, "65", Lang::Variant(u'A')},
        {"N", 13, "x7", Lang::Variant("x7")},
        {"N", 0, "yes", Lang::Variant("yes")},
        {"N", 14, "abc", Lang::Variant(u"abc")},
    };
    for (const auto& row : rows) {
        const std::string name(row.element);
        SCOPED_TRACE((name.empty() ? std::string("the root") : name) + ", type " + std::to_string(row.type) +
                     " text '" + row.attribute + "'");
        expectEitherAttributeOrderLoadsTheSame(
            row.type, row.attribute, row.value,
            [&](const std::string& attributes) {
                return name.empty()
                           ? "<Property _name='X'" + attributes + "/>"
                           : "<Property _name='X'><Property _name='" + name + "'" + attributes + "/></Property>";
            },
            [&](PropertyManager& manager) {
                manager.getRoot()->createChild("N", 3, Lang::Variant(int32_t{4}));
                manager.load();
                return name.empty() ? manager.getRoot() : manager.getRoot()->getPropertyByName(name);
            });
    }
}

TEST(PropertyManager, AnInvalidFileRevertsToTheDefaults)
{
    const char* documents[] = {
        // The first child is read before the element that may not be there.
        "<Property _name='X'><Property _name='A' value='read'/><Item/></Property>",
        "<Property _name='X'><Property _name='A' value='read'/>",
        "<Property _name='X'><Property _name='A' value='read'/>\x01</Property>",
    };
    for (const char* document : documents) {
        ScratchFolder folder;
        XmlTest::writeFile(folder.native("X.config"), document);
        PropertyManager manager("X", folder.path("X"));
        auto a = manager.getRoot()->createChild("A", 13, Lang::Variant("default"));
        try {
            manager.load();
            ADD_FAILURE() << "no exception for " << document;
        } catch (const Lang::Exception& e) {
            EXPECT_EQ(std::string(e.what()), invalidConfigMessage(folder.path("X.config"))) << document;
        }
        EXPECT_EQ(a->getValue().toString(), "read") << document; // nothing is undone
        EXPECT_EQ(XmlTest::readFile(folder.native("X.config")), document);
    }
}

TEST(PropertyManager, LoadMergesIntoTheExistingTree)
{
    ScratchFolder folder;
    XmlTest::writeFile(folder.native("X.config"),
                       "<Property _name='X'><Property _name='B' value='5'/><Property _name='C' type='13' value='c'/>"
                       "</Property>");
    PropertyManager manager("X", folder.path("X"));
    auto root = manager.getRoot();
    auto a = root->createChild("A", 3, Lang::Variant(int32_t{1}));
    auto b = root->createChild("B", 3, Lang::Variant(int32_t{2}));
    Log rootLog;
    Log bLog;
    root->addListener(&rootLog);
    b->addListener(&bLog);

    manager.load();

    ASSERT_EQ(root->getPropertyCount(), 3u);
    EXPECT_EQ(root->getPropertyByPos(0).get(), a.get());
    EXPECT_EQ(root->getPropertyByPos(1).get(), b.get());
    EXPECT_EQ(root->getPropertyByPos(2)->getName(), "C");
    EXPECT_EQ(b->getValue().getInt32(), 5);
    EXPECT_EQ(bLog.lines, std::vector<std::string>{"value B"});
    // B's element is added and taken out again; C's is added.
    EXPECT_EQ(rootLog.lines, (std::vector<std::string>{"children X", "children X", "children X"}));
    root->removeListener(&rootLog);
    b->removeListener(&bLog);
}

TEST(PropertyManager, PropertiesThatAreNotPersistentStayOutOfTheFile)
{
    ScratchFolder folder;
    PropertyManager saved("X", folder.path("X"));
    saved.getRoot()->createChild("Kept", 3, Lang::Variant(int32_t{1}));
    auto session = saved.getRoot()->createChild("Session", 3, Lang::Variant(int32_t{1}), false);
    session->createChild("Below", 3, Lang::Variant(int32_t{1}));
    session->setValue(Lang::Variant(int32_t{7}));
    saved.save();
    const std::string file = XmlTest::readFile(folder.native("X.config"));
    EXPECT_NE(file.find("_name='Kept'"), std::string::npos);
    EXPECT_EQ(file.find("Session"), std::string::npos);
    EXPECT_EQ(file.find("Below"), std::string::npos);

    PropertyManager loaded("X", folder.path("X"));
    auto fresh = loaded.getRoot()->createChild("Session", 3, Lang::Variant(int32_t{1}), false);
    loaded.load();
    EXPECT_EQ(fresh->getValue().getInt32(), 1);
}

TEST(PropertyManager, AFailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    struct Case {
        const char* what;
        std::function<void(const ScratchFolder&, PropertyManager&)> before;
        std::vector<std::string> namesAfter;
        std::function<void()> after = [] {};
    };
    const std::string big(20000, 'x');
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);

    std::vector<Case> cases = {
        {"the disk fills up halfway",
         [&](const ScratchFolder&, PropertyManager& m) {
             m.getRoot()->createChild("Big", 13, Lang::Variant(big));
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit small = oldLimit;
             small.rlim_cur = 1000;
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         {"X.config"},
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &oldLimit);
             std::signal(SIGXFSZ, SIG_DFL);
         }},
        {"a value holds a character XML cannot carry",
         [](const ScratchFolder&, PropertyManager& m) {
             m.getRoot()->createChild("Bad", 13, Lang::Variant(std::string("a\x01z")));
         },
         {"X.config"}},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        PropertyManager manager("X", folder.path("X"));
        auto value = manager.getRoot()->createChild("Value", 13, Lang::Variant("old"));
        manager.save();
        const std::string old = XmlTest::readFile(folder.native("X.config"));

        value->setValue(Lang::Variant("new"));
        c.before(folder, manager);
        EXPECT_THROW(manager.save(), Lang::Exception) << c.what;
        c.after();
        std::filesystem::permissions(folder.folder(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        EXPECT_EQ(XmlTest::readFile(folder.native("X.config")), old) << c.what;
        EXPECT_EQ(folder.names(), c.namesAfter) << c.what;
    }
}

// What lies at the name "__QTemp" + the file's name (left by an older save, or put there by
// another process) neither stops a save nor is written through: a folder, or a link to a file
// that is not to be touched.
TEST(PropertyManager, AnEntryAtTheOldTemporaryNameIsNeitherFollowedNorInTheWay)
{
    const struct {
        const char* what;
        bool link;
    } rows[] = {{"a folder", false}, {"a link to another file", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        std::ofstream(folder.native("victim")) << "precious";
        if (row.link) {
            std::filesystem::create_symlink(folder.native("victim"), folder.native("__QTempX.config"));
        } else {
            std::filesystem::create_directory(folder.native("__QTempX.config"));
        }
        PropertyManager manager("X", folder.path("X"));
        manager.getRoot()->createChild("Value", 13, Lang::Variant("new"));
        manager.save();
        EXPECT_NE(XmlTest::readFile(folder.native("X.config")).find("value='new'"), std::string::npos);
        EXPECT_EQ(XmlTest::readFile(folder.native("victim")), "precious");
        EXPECT_EQ(std::filesystem::is_symlink(folder.native("__QTempX.config")), row.link);
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"X.config", "__QTempX.config", "victim"}));
    }
}

TEST(PropertyManager, ASaveIntoAReadOnlyFolderFailsAndChangesNothing)
{
    // The folder is the superuser's and nobody may write to it. The superuser writes
    // anywhere, so when the tests run as root the save runs in a child that gave up root.
    ScratchFolder folder;
    const System::Path target = folder.path("X");
    {
        PropertyManager manager("X", target);
        manager.getRoot()->createChild("Value", 13, Lang::Variant("old"));
        manager.save();
    }
    const std::string old = XmlTest::readFile(folder.native("X.config"));
    std::filesystem::permissions(folder.native(), std::filesystem::perms(0555));

    auto saveRefused = [&] {
        PropertyManager manager("X", target);
        manager.getRoot()->createChild("Value", 13, Lang::Variant("new"));
        try {
            manager.save();
        } catch (const Lang::Exception&) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(ZelkTest::runUnprivileged(saveRefused));

    EXPECT_EQ(XmlTest::readFile(folder.native("X.config")), old);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"X.config"});
}

TEST(PropertyManager, ASaveIntoAFolderInTheFilesPlaceFailsAndCleansUp)
{
    ScratchFolder folder;
    std::filesystem::create_directory(folder.native("X.config"));
    XmlTest::writeFile(folder.native("X.config/inside"), "kept");
    PropertyManager manager("X", folder.path("X"));
    EXPECT_THROW(manager.save(), Lang::Exception);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"X.config"});
    EXPECT_EQ(XmlTest::readFile(folder.native("X.config/inside")), "kept");
}

} // namespace PropertyManagerTest_test
