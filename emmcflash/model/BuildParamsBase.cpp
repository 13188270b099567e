#include "BuildParamsBase.h"

CBuildParamsBase::~CBuildParamsBase() = default;
