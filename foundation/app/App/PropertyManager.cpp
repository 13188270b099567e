#include "App/PropertyManager.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "System/FileSystem.h"
#include "Win32/Exception.h"
#include "Xml/NodeCreator.h"
#include "Xml/NodeFactory.h"
#include "Xml/NodeReader.h"
#include "Xtl/Fstream.h"
#include "win32/FileApi.h"
#include "win32/NativePath.h"

#include <cerrno>
#include <fcntl.h>
#include <ios>
#include <memory>
#include <string>
#include <unistd.h>

namespace App {

namespace {

std::string nativeOf(const System::Path& path)
{
    platform::NativePath native = platform::toNative(path.c_str());
    if (!native) {
        throw Win32::Exception(native.error, LANG_LOCATION);
    }
    return std::move(native.path);
}

// Makes a rename in the folder of nativePath durable. Best effort: the file is in place
// already, whatever the folder's flush answers.
void syncFolderOf(const std::string& nativePath)
{
    const size_t slash = nativePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0              ? std::string("/")
                                                         : nativePath.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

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
    const System::FileSystem& fileSystem = System::FileSystem::instance();
    if (!fileSystem.exists(m_propertiesFileName)) {
        return;
    }
    if (fileSystem.getFileSize(m_propertiesFileName) == 0) {
        return;
    }
    try {
        Xml::NodeFactory factory;
        factory.registerCreator<Property>(Rc::Heap<Xml::NodeCreator<Property>>::create());
        Xml::NodeReader reader(m_propertiesFileName);
        reader.setNodeFactory(&factory);
        const Rc::Pointer<Xml::INode> result = reader.read(root);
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
    System::Path temporary = m_propertiesFileName;
    temporary.setName(System::Path("__QTemp" + m_propertiesFileName.getName().toString()));
    const std::string nativeTarget = nativeOf(m_propertiesFileName);
    const std::string nativeTemporary = nativeOf(temporary);

    // A failure to open passes as it is: nothing has been created.
    auto stream = std::make_unique<Xtl::OfileStream>(temporary);
    if (!*stream) {
        LANG_THROW(Lang::ErrnoException("Failed to Open File " + temporary.toString(), ENOMEM));
    }
    try {
        // The stream reports the failures of the file itself, not a bare bad state.
        stream->exceptions(std::ios_base::badbit | std::ios_base::failbit);
        Xml::writeDocument(root, *stream);
        stream->exceptions(std::ios_base::goodbit);
        stream->closeChecked();
    } catch (...) {
        stream.reset();
        ::unlink(nativeTemporary.c_str());
        throw;
    }
    stream.reset();

    if (::rename(nativeTemporary.c_str(), nativeTarget.c_str()) != 0) {
        const DWORD error = platform::errorFromErrno(errno);
        ::unlink(nativeTemporary.c_str());
        throw Win32::Exception(error, LANG_LOCATION);
    }
    syncFolderOf(nativeTarget);
}

void PropertyManager::write(Xml::Writer& writer) const
{
    Xml::writeNode(root, writer);
}

void PropertyManager::write(std::ostream& out) const
{
    Xml::writeDocument(root, out);
}

} // namespace App
