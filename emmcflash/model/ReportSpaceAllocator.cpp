/*
 * Holds the sink base's destructor, virtual so that deleting through the base destroys the derived
 * sink.
 */
#include "ReportSpaceAllocator.h"

CReportSpaceAllocator::~CReportSpaceAllocator() = default;
