#include "ImageSection.h"

CImageSection::~CImageSection() = default;
