/*
 * Looks up code points in two-stage tables: the high bits choose a block, the low bits an entry in
 * it.
 */
#include "win32/text/CharClass.h"

#include "win32/text/UnicodeTables.h"

namespace platform {

namespace T = unicode;
static_assert(T::last == CharClass::lastCodePoint);

uint32_t classOf(CodePoint c) noexcept
{
    if (c > T::last) {
        return 0;
    }
    return T::classBlocks[T::classIndex[c >> T::blockShift]][c & T::blockMask];
}

CodePoint caseEntry(CodePoint c) noexcept
{
    if (c > T::last) {
        return c;
    }
    // The entry is a signed distance to add to c; 0 leaves c as it is.
    return static_cast<CodePoint>(static_cast<int32_t>(c) +
                                  T::caseBlocks[T::caseIndex[c >> T::blockShift]][c & T::blockMask]);
}

} // namespace platform
