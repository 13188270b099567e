// App::PropertyManager: one property tree kept in one ".config" file.
//
// The program builds the tree with its defaults through getRoot; load merges what the file
// holds into it (settings the file lacks keep their defaults, settings the tree lacks are
// added); save writes the persistent tree back.
//
// The file, as save writes it (Windows-1252, lines ended by CR LF, no line end after the last
// tag):
//
//     <?xml version="1.0" encoding="Windows-1252" ?>
//
//     <Property _name='DriverData' defaultValue='0' readOnly='false' type='-1' value='0' >
//       <Property _name='Property1' defaultValue='' readOnly='false' type='14' value='...' />
//     </Property>
//
// save writes a temporary file of its own in the same folder (System/Io/SafeSave.h: unnamed until
// it takes the file's place), flushes it through to the disk and then puts it in the file's place
// in one atomic rename. Any failure throws, removes the temporary file and leaves the old file as
// it was.
//
// Not copied; one thread at a time.
#pragma once

#include "App/Property.h"
#include "Lang/String.h"
#include "Mem/RefCount.h"
#include "System/Path.h"
#include "Xml/Writer.h"

#include <ostream>

namespace App {

class PropertyManager {
public:
    // The file's extension becomes ".config" (x, x.xml and x.CONFIG all give x.config). The
    // root is a new persistent, writable property with the name, type -1 and Int32 value 0.
    PropertyManager(const Lang::String& name, const System::Path& file);
    ~PropertyManager();
    PropertyManager(const PropertyManager&) = delete;
    PropertyManager& operator=(const PropertyManager&) = delete;

    Rc::Pointer<Property> getRoot() const { return root; }

    // Merges the file into the tree. A missing or empty file changes nothing; a file whose
    // size cannot be read (a directory) throws that failure. Anything else that goes wrong
    // throws "Invalid Config File: <path>\nReverting to default settings."; what was merged
    // before the failure stays.
    void load();
    // Replaces the file with the persistent tree (see above).
    void save();

    // The tree through a writer (Xml::writeNode), or as a whole document.
    void write(Xml::Writer& writer) const;
    void write(std::ostream& out) const;

    // Whether the path's extension is anything but "config" (compared exactly, as Linux names
    // are).
    static bool lacksConfigExtension(const System::Path& path);

private:
    Lang::String name;
    System::Path m_propertiesFileName;
    Rc::Pointer<Property> root;
};

} // namespace App
