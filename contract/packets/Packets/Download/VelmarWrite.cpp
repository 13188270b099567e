/*
 * Builds the row write request from its public words and checks the command and echoed address of
 * the answer. Unlike the read request, it keeps its fields outside the packet bytes until bytes()
 * is called.
 */
#include "Packets/Download/VelmarWrite.h"

#include "Packets/Download/Fields.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "Xtl/Format.h"

namespace Packets::Download {

using Detail::getWord;
using Detail::putWord;

const BYTE* Requests::VelmarWrite::bytes() const
{
    // Every call rebuilds the packet, so a field changed after an earlier call is still picked up.
    // The returned pointer refers to the object's own mutable array: it lasts as long as the
    // object, and the next call rewrites its contents.
    m_bytes.fill(0);
    m_bytes[0] = VELMAR_WRITE_REQUEST_COMMAND;
    putWord(&m_bytes[1], address);
    putWord(&m_bytes[5], msb);
    putWord(&m_bytes[9], lsb);
    return m_bytes.data();
}

uint32_t Responses::VelmarWrite::address() const
{
    return getWord(&m_bytes[1]);
}

void Responses::VelmarWrite::validate() const
{
    if (command() != VELMAR_WRITE_RESPONSE_COMMAND) {
        LANG_THROW(Lang::Exception(Xtl::format("VelmarWrite - response command field (0x%x) not equal to 0x%x",
                                               unsigned(command()), unsigned(VELMAR_WRITE_RESPONSE_COMMAND))));
    }
}

void ValidateVelmarWriteRequestResponseFunctor::operator()(const Requests::VelmarWrite& request,
                                                           const Responses::VelmarWrite& response) const
{
    response.validate();
    if (request.address != response.address()) {
        LANG_THROW(Lang::Exception(Xtl::format("VelmarWrite - request address (0x%08x) != response addres (0x%08x)",
                                               request.address, response.address())));
    }
}

} // namespace Packets::Download
