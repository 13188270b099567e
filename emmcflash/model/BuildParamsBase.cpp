/*
 * Supplies the default that digests are shown, so CopyData computes them.
 */
#include "BuildParamsBase.h"

CBuildParamsBase::~CBuildParamsBase() = default;

bool CBuildParamsBase::ShowsMd5()
{
    return true;
}
