/*
 * Keeps a property tree and its file in step. The constructor fixes the file name and makes the
 * root, the caller fills that root with defaults, and load then merges the file's elements into
 * the same tree. save and both write overloads print from that root, so they show defaults and
 * loaded settings together.
 */
#include "App/PropertyManager.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "System/FileSystem.h"
#include "System/Io/SafeSave.h"
#include "Xml/NodeCreator.h"
#include "Xml/NodeFactory.h"
#include "Xml/NodeReader.h"
#include "Xtl/Fstream.h"

#include <cerrno>
#include <ios>
#include <memory>
#include <string>

namespace App {

PropertyManager::PropertyManager(const Lang::String& rootName, const System::Path& file)
    : name(rootName), m_propertiesFileName(file)
{
    if (lacksConfigExtension(m_propertiesFileName)) {
        m_propertiesFileName.setExtension(System::Path(".config"));
    }
    root = Rc::Heap<Property>::create(name, -1, Lang::Variant(int32_t{0}), nullptr, true, false);
}

PropertyManager::~PropertyManager() = default;

bool PropertyManager::lacksConfigExtension(const System::Path& path)
{
    return Xtl::WString(path.getExtension().c_str()) != u"config";
}

void PropertyManager::load()
{
    // Both checks stay outside the try block, so a failure to read the size keeps its own message.
    const System::FileSystem& fileSystem = System::FileSystem::instance();
    if (!fileSystem.exists(m_propertiesFileName)) {
        return;
    }
    if (fileSystem.getFileSize(m_propertiesFileName) == 0) {
        return;
    }
    try {
        // Declared before the reader, which holds its address, so the factory is destroyed last.
        Xml::NodeFactory factory;
        factory.registerCreator<Property>(Rc::Heap<Xml::NodeCreator<Property>>::create());
        Xml::NodeReader reader(m_propertiesFileName);
        reader.setNodeFactory(&factory);
        const Rc::Pointer<Xml::INode> result = reader.read(root);
        // A null result, or a node that is no Property, leaves root as it was.
        if (auto* property = dynamic_cast<Property*>(result.get())) {
            root = property;
        }
    } catch (...) {
        LANG_THROW(Lang::Exception("Invalid Config File: " + m_propertiesFileName.toString() +
                                   "\nReverting to default settings."));
    }
}

void PropertyManager::save()
{
    System::Io::saveSafely(m_propertiesFileName, [&](const System::Path& temporary) {
        // A failure to open passes as it is: nothing has been created.
        auto stream = std::make_unique<Xtl::OfileStream>(temporary);
        if (!*stream) {
            LANG_THROW(Lang::ErrnoException("Failed to Open File " + temporary.toString(), ENOMEM));
        }
        // The stream reports the failures of the file itself, not a bare bad state.
        stream->exceptions(std::ios_base::badbit | std::ios_base::failbit);
        Xml::writeDocument(root, *stream);
        // With the mask cleared, a failing close no longer throws the stream's own
        // ios_base::failure, and closeChecked does the reporting.
        stream->exceptions(std::ios_base::goodbit);
        // Closing inside the callback gets buffered bytes written before saveSafely goes on with
        // the temporary file.
        stream->closeChecked();
    });
}

void PropertyManager::write(Xml::Writer& writer) const
{
    Xml::writeNode(root, writer);
}

// Prints the same document as save, but straight into the caller's stream, with no temporary file.
void PropertyManager::write(std::ostream& out) const
{
    Xml::writeDocument(root, out);
}

} // namespace App
