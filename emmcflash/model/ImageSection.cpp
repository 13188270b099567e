/*
 * Provides the default answers for sections without a partition table, so such writers override
 * only the pure virtual operations.
 */
#include "ImageSection.h"

CImageSection::~CImageSection() = default;

bool CImageSection::FitLastEntry(uint32_t, uint32_t)
{
    return false;
}

bool CImageSection::SetExtendedSize(uint32_t)
{
    return false;
}

void CImageSection::MakeRelative(int64_t, int64_t, uint32_t) {}

void CImageSection::CollectLink(std::vector<CEBRParams>&) {}

void CImageSection::SetLink(uint32_t) {}
