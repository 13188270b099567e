// ".config" property files: the input is the file, loaded by a property manager into a tree
// that already holds a few settings (as the programs build their defaults first), then saved,
// and the saved file loaded by a fresh manager with the same defaults.
//
// Checked besides the sanitizers:
//   - a load succeeds or throws "Invalid Config File: <path>\nReverting to default settings.";
//   - whatever the first load left in the tree saves (or, holding a control character that
//     XML 1.0 cannot carry, is refused by name and the file is left as it was), and the saved
//     file loads;
//   - the reloaded tree writes the same document as the tree that was saved (names, types,
//     values, defaults, read-only flags and child order read back equal). Siblings of one
//     name (unnamed elements) merge on the reload, as the file's elements merge by name: then
//     the next save and reload must read back equal.
#include "XmlFileTarget.h"

#include "App/Property.h"
#include "App/PropertyManager.h"
#include "Lang/Exception.h"
#include "Lang/Variant.h"

#include <set>
#include <sstream>
#include <string>

using App::PropertyManager;

namespace {

ZelkTest::TempFolder* folder = nullptr;

// The defaults a program builds before it loads: a few typed settings, one of them read-only,
// one with a child and one that is not saved.
void buildDefaults(PropertyManager& manager)
{
    const auto root = manager.getRoot();
    root->createChild("Text", 13, Lang::Variant("default"));
    root->createChild("Wide", 14, Lang::Variant(u"USB\\VID_0000"));
    root->createChild("Number", 3, Lang::Variant(int32_t{7}), true, true);
    root->createChild("Real", 12, Lang::Variant(2.5));
    const auto flag = root->createChild("Flag", 0, Lang::Variant(true));
    flag->createChild("Byte", 5, Lang::Variant(uint8_t{200}));
    root->createChild("Transient", 13, Lang::Variant("not saved"), false);
}

// Persistent siblings of one name: the file merges them into one on the reload.
bool hasSiblingsOfOneName(const Rc::Pointer<App::Property>& property)
{
    std::set<Lang::String> names;
    for (const auto& child : property->getProperties()) {
        if (!child->isPersistent()) {
            continue;
        }
        if (!names.insert(child->getName()).second || hasSiblingsOfOneName(child)) {
            return true;
        }
    }
    return false;
}

std::string document(const PropertyManager& manager)
{
    std::ostringstream out;
    manager.write(out);
    return out.str();
}

bool isLoadRefusal(const Lang::Exception& e, const System::Path& file)
{
    return std::string(e.what()) == "Invalid Config File: " + file.toString() + "\nReverting to default settings.";
}

// Saves the manager's tree and checks the file against the tree's document.
void save(PropertyManager& manager)
{
    const std::string text = document(manager);
    manager.save();
    const std::string written = folder->read("Settings.config");
    std::string expected;
    for (char c : text) {
        if (c == '\n') {
            expected += '\r';
        }
        expected += c;
    }
    Fuzz::check(written == expected, "the saved file is not the tree's document", written);
}

// Loads the saved file into a fresh manager with the defaults, saves that again, and answers
// the document of the loaded tree.
std::string reload(const System::Path& file)
{
    PropertyManager manager("Settings", file);
    buildDefaults(manager);
    try {
        manager.load();
    } catch (const Lang::Exception& e) {
        Fuzz::check(false, "a saved file does not load", e.what());
    }
    const std::string loaded = document(manager);
    save(manager);
    return loaded;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = &Fuzz::setUpXmlFileTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const System::Path file(folder->windows("Settings.config"));
    folder->write("Settings.config", Fuzz::bytes(data, size));

    PropertyManager loaded("Settings", file);
    buildDefaults(loaded);
    try {
        loaded.load();
    } catch (const Lang::Exception& e) {
        Fuzz::check(isLoadRefusal(e, file), "an unexpected failure of a load", e.what());
    }
    std::string saved;
    try {
        saved = document(loaded);
        save(loaded);
    } catch (const Lang::Exception& e) {
        // A control character that XML 1.0 cannot carry (an XML 1.1 file may hold one): the
        // save is refused by name before the file is touched.
        Fuzz::check(std::string(e.what()).starts_with("The control character "), "an unexpected failure of a save",
                    e.what());
        Fuzz::check(folder->read("Settings.config") == Fuzz::bytes(data, size), "a refused save changed the file");
        return 0;
    }

    const std::string again = reload(file);
    if (hasSiblingsOfOneName(loaded.getRoot())) {
        const std::string merged = reload(file);
        Fuzz::check(merged == again, "a merged tree does not read back equal", again + "\n----\n" + merged);
        return 0;
    }
    Fuzz::check(again == saved, "the reloaded tree differs from the saved one", saved + "\n----\n" + again);
    return 0;
}
