/*
 * Maps a chip family, device type and image type to a programmer number through a flat table, and
 * that number to string-table ids for its file name and description. The export resolves the name
 * id, loads the text and returns it in a newly allocated record.
 */
#include "FlashDefine.h"

#include "ExcpMobileIdContainer.h"
#include "ModelTableData.h"

#include "com/Bstr.h"
#include "com/TaskMem.h"
#include "win32/modules/Resources.h"
#include "win32/text/SystemText.h"

namespace {

constexpr uint32_t families = 69;
constexpr uint32_t deviceTypes = 2;
constexpr uint32_t imageTypes = 5;
// A narrow string-table text is read into a buffer of this many characters.
constexpr int narrowTextBuffer = 256;

[[noreturn]] void raise(uint32_t line)
{
    throw CExcpMobileIdContainer(MobileIdErrors::flashPrgIdUnit, line);
}

} // namespace

int32_t CFlashPrgId::lookup(uint32_t vekraType, uint32_t devType, uint32_t imgType)
{
    // Unsigned compares: 0 wraps around and is out of range as well.
    if (vekraType - 1 >= families || devType - 1 >= deviceTypes || imgType - 1 >= imageTypes) {
        raise(MobileIdErrors::lineCombinationOutOfRange);
    }
    // The image type varies fastest, then the device type. For (2, 1, 3) the index is 1 * 10 + 0 *
    // 5 + 2 = 12, and the largest, for (69, 2, 5), is 689.
    size_t index = (vekraType - 1) * deviceTypes * imageTypes + (devType - 1) * imageTypes + (imgType - 1);
    return ModelTables::flashProgrammers[index];
}

uint32_t CFlashPrgId::programmerNameId(int32_t programmer)
{
    if (programmer >= 0 && programmer <= 55) {
        return 2000 + static_cast<uint32_t>(programmer);
    }
    if (programmer == 56 || programmer == 57) {
        return 2052 + static_cast<uint32_t>(programmer - 56); // the files of programmers 52 and 53
    }
    if (programmer >= 58 && programmer < programmerCount) {
        // Closes the gap left by the two shared names: 55 has id 2055 and 58 goes on with 2056.
        return 1998 + static_cast<uint32_t>(programmer);
    }
    raise(MobileIdErrors::lineNoProgrammerName);
}

uint32_t CFlashPrgId::programmerDescId(int32_t programmer)
{
    if (programmer < 0 || programmer >= programmerCount) {
        raise(MobileIdErrors::lineNoProgrammerDesc);
    }
    // Descriptions are not shared, so 56 has its own id 3056.
    return 3000 + static_cast<uint32_t>(programmer);
}

uint32_t CFlashDefine::fileNameId(uint32_t vekraType) const
{
    return programmerNameId(lookup(vekraType, devType, imgType));
}

stFlashDefine* CFlashDefine::exportRecord(uint32_t vekraType, HINSTANCE module) const
{
    // Comes before the allocation because it can throw, and the record would then be lost.
    uint32_t nameId = fileNameId(vekraType);
    auto* out = static_cast<stFlashDefine*>(CoTaskMemAlloc(sizeof(stFlashDefine)));
    if (!out) {
        return nullptr;
    }
    out->devType = devType;
    out->imgType = imgType;
    char text[narrowTextBuffer];
    int length = LoadStringA(module, nameId, text, narrowTextBuffer);
    // A length of 0, as for a missing string, gives an empty name and leaves the buffer unread.
    std::u16string wide = platform::fromAnsi(std::string_view(text, static_cast<size_t>(length > 0 ? length : 0)));
    out->flashPrgName = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return out;
}
