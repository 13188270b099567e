/*
 * Writes compound files with libgsf alone, so that the tests can open files that the storage code
 * did not produce. Each path is walked from the root, its storages are opened on the way down, the
 * stream is written, and everything opened is closed again before the next path.
 */
#include "StorageTestSupport.h"

#include <gsf/gsf.h>

namespace StorageTest {

void writeWithLibgsf(const std::string& nativePath, const std::vector<std::pair<std::string, size_t>>& streams)
{
    gsf_init();
    GError* error = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(nativePath.c_str(), &error);
    ASSERT_NE(sink, nullptr);
    GsfOutfile* file = gsf_outfile_msole_new(sink);
    std::vector<GsfOutput*> opened;
    for (const auto& [path, size] : streams) {
        GsfOutfile* folder = file;
        size_t start = 0;
        // For "b/c" the loop finds the slash at 1, makes storage "b" and leaves start at 2, so the
        // stream is named "c". For "a" it does not run.
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
            GsfOutput* storage = gsf_outfile_new_child(folder, path.substr(start, slash - start).c_str(), TRUE);
            opened.push_back(storage);
            folder = GSF_OUTFILE(storage);
            start = slash + 1;
        }
        GsfOutput* stream = gsf_outfile_new_child(folder, path.substr(start).c_str(), FALSE);
        // The fill byte is the path's length, 3 for "b/c".
        const std::vector<guint8> bytes(size, static_cast<guint8>(path.size()));
        if (!bytes.empty()) {
            ASSERT_TRUE(gsf_output_write(stream, bytes.size(), bytes.data()));
        }
        gsf_output_close(stream);
        g_object_unref(stream);
        // Storages close from the innermost out.
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
            gsf_output_close(*it);
            g_object_unref(*it);
        }
        opened.clear();
    }
    ASSERT_TRUE(gsf_output_close(GSF_OUTPUT(file)));
    g_object_unref(file);
    g_object_unref(sink);
}

} // namespace StorageTest
