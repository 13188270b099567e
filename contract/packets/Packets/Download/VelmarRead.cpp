/*
 * Packs the address and raw flag into a row read request, unpacks the response's words, and
 * decides whether that response belongs to the request. The fields are stored directly in the
 * packet bytes, so the request getters decode what will be sent. The validator functor runs after
 * a full-length answer has arrived.
 */
#include "Packets/Download/VelmarRead.h"

#include "Packets/Download/Fields.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "Xtl/Format.h"

namespace Packets::Download {

using Detail::getWord;
using Detail::putWord;

Requests::VelmarRead::VelmarRead()
{
    m_bytes[0] = VELMAR_READ_REQUEST_COMMAND;
}

void Requests::VelmarRead::setAddress(uint32_t address)
{
    // The address starts at offset 1, right after the command byte, so it is unaligned and goes
    // through putWord.
    putWord(&m_bytes[1], address);
}

uint32_t Requests::VelmarRead::address() const
{
    return getWord(&m_bytes[1]);
}

void Requests::VelmarRead::setRaw(bool raw)
{
    // The flag takes a whole 32-bit word: true is sent as 01 00 00 00.
    putWord(&m_bytes[5], raw ? 1u : 0u);
}

uint32_t Requests::VelmarRead::raw() const
{
    return getWord(&m_bytes[5]);
}

uint32_t Responses::VelmarRead::address() const
{
    return getWord(&m_bytes[1]);
}

uint32_t Responses::VelmarRead::msb() const
{
    return getWord(&m_bytes[5]);
}

uint32_t Responses::VelmarRead::lsb() const
{
    return getWord(&m_bytes[9]);
}

void Responses::VelmarRead::validate() const
{
    if (command() != VELMAR_READ_RESPONSE_COMMAND) {
        LANG_THROW(Lang::Exception(Xtl::format("VelmarRead - response command field (0x%x) not equal to 0x%x",
                                               unsigned(command()), unsigned(VELMAR_READ_RESPONSE_COMMAND))));
    }
}

void ValidateVelmarReadRequestResponseFunctor::operator()(const Requests::VelmarRead& request,
                                                          const Responses::VelmarRead& response) const
{
    // The command is checked first, because the bytes at offset 1 count as an echoed address only
    // in a packet of the right kind.
    response.validate();
    if (request.address() != response.address()) {
        LANG_THROW(Lang::Exception(Xtl::format("VelmarRead - request address (0x%08x) != response addres (0x%08x)",
                                               request.address(), response.address())));
    }
}

} // namespace Packets::Download
