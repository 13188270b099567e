/*
 * Converts between the bytes of a compound file in memory and a tree of storage and stream nodes,
 * leaving the format itself to libgsf. Reading checks the signature, opens the bytes and copies
 * the elements depth first into a new tree, which the caller gets only if all of it was read.
 * Writing walks a tree the same way into a memory output and copies the bytes out once the
 * compound file is closed. Both directions set libgsf up first and report failures as STG_E codes.
 */
#include "storage/CompoundFile.h"

#include "win32/text/Utf8.h"

#include <gsf/gsf.h>

#include <cstring>
#include <mutex>

namespace platform::storage {

namespace {

void ignoreMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libgsf's messages on damaged files are dropped: the caller learns of the damage from the
// result, and a program's error stream is no place for them.
void initialise()
{
    static std::once_flag once;
    // Threads that arrive during the first call wait until the library is ready.
    std::call_once(once, [] {
        gsf_init();
        // G_LOG_LEVEL_ERROR is left out, so GLib's fatal messages keep their usual handling.
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                                        G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        for (const char* domain : {"libgsf", "libgsf:msole"}) {
            g_log_set_handler(domain, levels, ignoreMessage, nullptr);
        }
    });
}

// A GObject reference, released with the holder.
template<class T>
class GRef {
public:
    // Takes over the caller's reference without adding one, which suits the gsf constructors: they
    // return a new reference or null.
    explicit GRef(T* object = nullptr) : m_object(object) {}
    ~GRef()
    {
        if (m_object != nullptr) {
            g_object_unref(m_object);
        }
    }
    // A copy would release the same reference twice.
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object;
};

constexpr uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

class Reader {
public:
    // Fills target with the children of source, recursing into storages; the root has depth 0.
    // After a failure target is left partly filled, and readCompoundFile drops the whole tree.
    HRESULT readStorage(GsfInfile* source, Node& target, int depth)
    {
        // Bounds the recursion, so deeply nested input cannot exhaust the stack.
        if (depth > maxDepth) {
            return STG_E_DOCFILECORRUPT;
        }
        if (GSF_IS_INFILE_MSOLE(source)) {
            guint8 clsid[16];
            if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(source), clsid)) {
                std::memcpy(&target.clsid, clsid, sizeof clsid);
            }
        }
        const int count = gsf_infile_num_children(source);
        for (int i = 0; i < count; ++i) {
            const char* name = gsf_infile_name_by_index(source, i);
            GRef<GsfInput> child(gsf_infile_child_by_index(source, i));
            if (name == nullptr || !child) {
                return STG_E_DOCFILECORRUPT;
            }
            // libgsf can hand out a stream of a compound file as a GsfInfile too, with a child
            // count of -1. An empty storage has 0 and so still counts as a storage.
            const bool isStorage = GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0;
            auto node = isStorage ? Node::storage(fromUtf8(name)) : Node::stream(fromUtf8(name));
            // The node joins the tree before it is filled, so a repeated name is refused before
            // its contents are read.
            if (!insertChild(target, node)) {
                return STG_E_DOCFILECORRUPT; // two elements of one name
            }
            const HRESULT hr =
                isStorage ? readStorage(GSF_INFILE(child.get()), *node, depth + 1) : readStream(child.get(), *node);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }

private:
    HRESULT readStream(GsfInput* source, Node& target)
    {
        const gsf_off_t size = gsf_input_size(source);
        if (size < 0) {
            return STG_E_DOCFILECORRUPT;
        }
        // m_total never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and
        // 70 already read, a stream of 40 is refused because 40 > 30. The check comes before the
        // resize, so a false size does not cause a huge allocation.
        if (static_cast<uint64_t>(size) > maxContentBytes - m_total) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        m_total += static_cast<uint64_t>(size);
        target.bytes.resize(static_cast<size_t>(size));
        // An empty vector may give a null pointer, which libgsf takes as a request for its own
        // buffer, so empty streams are not read.
        if (size != 0 && gsf_input_read(source, static_cast<size_t>(size), target.bytes.data()) == nullptr) {
            return STG_E_DOCFILECORRUPT; // a stream that runs past the end of the file
        }
        return S_OK;
    }

    // Stream bytes so far in the whole tree, not per storage; each file therefore needs a new
    // Reader.
    uint64_t m_total = 0;
};

// Writes only the children of source. The class id of source and the closing of target are left to
// the caller, which is this function itself for nested storages.
HRESULT writeStorage(const Node& source, GsfOutfile* target)
{
    for (const auto& child : source.children) {
        const bool isStorage = child->type == STGTY_STORAGE;
        GRef<GsfOutput> output(gsf_outfile_new_child(target, toUtf8(child->name).c_str(), isStorage));
        if (!output) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        HRESULT hr = S_OK;
        if (isStorage) {
            static constexpr CLSID none{};
            if (child->clsid != none) {
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(output.get()),
                                               reinterpret_cast<const guint8*>(&child->clsid));
            }
            hr = writeStorage(*child, GSF_OUTFILE(output.get()));
        } else if (!child->bytes.empty() && !gsf_output_write(output.get(), child->bytes.size(), child->bytes.data())) {
            hr = STG_E_INSUFFICIENTMEMORY;
        }
        // The child is closed even if filling it failed, and the earlier error is the one kept.
        if (!gsf_output_close(output.get()) && SUCCEEDED(hr)) {
            hr = STG_E_INSUFFICIENTMEMORY;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

} // namespace

HRESULT readCompoundFile(const uint8_t* data, size_t size, std::shared_ptr<Node>& root)
{
    root.reset();
    // The length is tested first, so memcmp never reads past short input. Bytes that are no
    // compound file get a different code from a damaged one, which is STG_E_DOCFILECORRUPT.
    if (size < sizeof signature || std::memcmp(data, signature, sizeof signature) != 0) {
        return STG_E_FILEALREADYEXISTS;
    }
    initialise();
    // FALSE leaves the bytes with the caller: libgsf neither copies nor frees them. They are
    // needed only during this call, as the tree holds its own copies.
    GRef<GsfInput> input(gsf_input_memory_new(data, static_cast<gsf_off_t>(size), FALSE));
    if (!input) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    GError* error = nullptr;
    GRef<GsfInfile> file(gsf_infile_msole_new(input.get(), &error));
    // Only the error object is freed here; whether the open worked is decided by file.
    if (error != nullptr) {
        g_error_free(error);
    }
    if (!file) {
        return STG_E_DOCFILECORRUPT;
    }
    auto tree = Node::storage();
    Reader reader;
    const HRESULT hr = reader.readStorage(file.get(), *tree, 0);
    if (SUCCEEDED(hr)) {
        root = std::move(tree);
    }
    return hr;
}

HRESULT writeCompoundFile(const Node& root, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    initialise();
    GRef<GsfOutput> memory(gsf_output_memory_new());
    if (!memory) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    HRESULT hr = S_OK;
    {
        // Closing the compound file closes the memory it writes into.
        GRef<GsfOutfile> file(gsf_outfile_msole_new(memory.get()));
        if (!file) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        static constexpr CLSID none{};
        // writeStorage sets the ids of children only, so the root's is set here. An all-zero id is
        // not written.
        if (root.clsid != none) {
            gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(file.get()), reinterpret_cast<const guint8*>(&root.clsid));
        }
        hr = writeStorage(root, file.get());
        if (!gsf_output_close(GSF_OUTPUT(file.get())) && SUCCEEDED(hr)) {
            hr = STG_E_INSUFFICIENTMEMORY;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    const gsf_off_t size = gsf_output_size(memory.get());
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory.get()));
    if (size < 0 || (size > 0 && data == nullptr)) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    // data belongs to memory and goes away with it on return, hence the copy.
    bytes.assign(data, data + size);
    return S_OK;
}

} // namespace platform::storage
