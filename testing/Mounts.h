// File systems of a test's own, for what a full or read-only disk does to a program: a small
// tmpfs mounted on a folder, which the test can fill to the last block, and a read-only view of
// a folder (the folder bound onto itself read-only). Both need the right to mount (root, or
// CAP_SYS_ADMIN); without it nothing is mounted and mounted() says why, for GTEST_SKIP.
#pragma once

#include <cstddef>
#include <string>

namespace ZelkTest {

// A tmpfs of `bytes` bytes mounted on `folder` (which must exist and should be empty) while
// the object lives; what the folder held before is hidden meanwhile and back afterwards.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, size_t bytes);
    // Unmounts (lazily, so that files a process still holds open do not keep it).
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    // Why nothing was mounted ("" when it was).
    const std::string& whyNot() const { return m_whyNot; }
    // Takes every free block with the file ".fill" in the folder: afterwards a write that needs a
    // new block fails with ENOSPC. Answers false (with a test failure) when it could not.
    bool fill() const;

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_whyNot;
};

// `folder` bound onto itself read-only while the object lives: every write below it fails
// with EROFS, for root as well.
class ReadOnlyView {
public:
    explicit ReadOnlyView(const std::string& folder);
    ~ReadOnlyView();
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& whyNot() const { return m_whyNot; }

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_whyNot;
};

} // namespace ZelkTest
