/*
 * Turns the copy engine's exceptions into text for the report. CopyFailureTextOf rethrows the
 * stored exception so that the catch clauses can tell its type, then asks the caught object for
 * its message.
 */
#include "ExCopy.h"

#include "FileHandleAccess.h"

#include "Xtl/Format.h"

Lang::String CExCopy::GetMessage() const
{
    // The offset is padded to 16 hex digits: 1048576 prints as 0x0000000000100000.
    return Xtl::format(u"Failure during data transfer: %s/%s error %u at offset 0x%016I64x size %u",
                       m_isRead ? u"ReadFile" : u"WriteFile", m_initial ? u"initial" : u"final", m_error, m_offset,
                       m_size);
}

Lang::String CExAssertBasic::GetMessage() const
{
    switch (m_code) {
    case 0: return u"Internal error: NULL pointer removed from write queue";
    case 1: return u"Internal error: NULL pointer removed from read queue";
    case 2: return u"Internal error: NULL read event handle";
    case 3: return u"Internal error: NULL write event handle";
    case 4: return u"Internal error: wait called with no read/write objects queued";
    case 5: return u"Internal error: invalid MsgWaitForMultipleObjects wait code";
    default: return Xtl::format(u"Internal error: unknown error %u\n", m_code);
    }
}

CopyFailureText CopyFailureTextOf(const std::exception_ptr& failure)
{
    // std::rethrow_exception needs a non-null pointer, so an empty one is answered before the try.
    if (!failure) {
        return {u"Unknown exception", std::nullopt};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const CExCopy& copy) {
        return {copy.GetMessage(), ErrorWords(copy.m_error)};
    } catch (const CExAssertBasic& assertion) {
        return {assertion.GetMessage(), std::nullopt};
    } catch (...) {
        return {u"Unknown exception", std::nullopt};
    }
}
