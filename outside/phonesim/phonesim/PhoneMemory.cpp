/*
 * Plays the storage side of a simulated phone: a test plants items, a device id and a code, then
 * reads back what the requests did to them. A request enters through answer, which takes the lock
 * once and hands it on by kind, 1 to the diagnostic half and 5 to the download half. Both halves
 * change the same locked state that the getters copy out, so a test can look at it while the
 * phone's thread goes on answering.
 */
#include "phonesim/PhoneMemory.h"

#include "packet/PhoneProtocol.h"

#include <algorithm>

namespace Zelk::Outside {

namespace P = PhoneProtocol;

PhoneMemory::Item PhoneMemory::makeItem(const std::vector<uint8_t>& bytes)
{
    Item item{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), item.size()), item.begin());
    return item;
}

void PhoneMemory::setItem(uint16_t id, const Item& item)
{
    platform::LockGuard guard(m_lock);
    m_items[id] = item;
}

void PhoneMemory::removeItem(uint16_t id)
{
    platform::LockGuard guard(m_lock);
    m_items.erase(id);
}

std::map<uint16_t, PhoneMemory::Item> PhoneMemory::items() const
{
    platform::LockGuard guard(m_lock);
    return m_items;
}

void PhoneMemory::setDeviceId(uint16_t id)
{
    platform::LockGuard guard(m_lock);
    m_deviceId = id;
}

uint16_t PhoneMemory::deviceId() const
{
    platform::LockGuard guard(m_lock);
    return m_deviceId;
}

void PhoneMemory::setProgrammingCode(const std::string& code)
{
    platform::LockGuard guard(m_lock);
    m_code = code;
}

std::vector<uint16_t> PhoneMemory::writes() const
{
    platform::LockGuard guard(m_lock);
    return m_writes;
}

uint64_t PhoneMemory::refusedWrites() const
{
    platform::LockGuard guard(m_lock);
    return m_refused;
}

std::vector<PhoneMemory::Image> PhoneMemory::images() const
{
    platform::LockGuard guard(m_lock);
    return m_images;
}

uint64_t PhoneMemory::finishes() const
{
    platform::LockGuard guard(m_lock);
    return m_finishes;
}

std::optional<std::vector<uint8_t>> PhoneMemory::answer(int32_t kind, const std::vector<uint8_t>& request)
{
    // Both halves read the command from byte 0 without a check of their own, so an empty request
    // must end here.
    if (request.empty()) {
        return std::nullopt;
    }
    platform::LockGuard guard(m_lock);
    return kind == 1 ? diagnostic(request) : kind == 5 ? download(request) : std::nullopt;
}

std::optional<std::vector<uint8_t>> PhoneMemory::diagnostic(const std::vector<uint8_t>& request)
{
    const uint8_t command = request[0];
    if (command == P::commandDeviceId) {
        // The fill sets the command byte; the other two bytes are then overwritten with the id.
        std::vector<uint8_t> response(3, P::commandDeviceId);
        P::putUint16(&response[1], m_deviceId);
        return response;
    }
    if (command == P::commandNvRead && request.size() == 3) {
        const uint16_t id = P::getUint16(&request[1]);
        // The answer has its full length even for an item that is not held: status 5 and zeros
        // where the data would be.
        std::vector<uint8_t> response(5 + P::nvItemSize, 0);
        response[0] = command;
        P::putUint16(&response[1], id);
        const auto found = m_items.find(id);
        P::putUint16(&response[3], found != m_items.end() ? 0 : 5);
        if (found != m_items.end()) {
            std::copy(found->second.begin(), found->second.end(), response.begin() + 5);
        }
        return response;
    }
    if (command == P::commandNvWrite && request.size() == 3 + P::nvCodeSize + P::nvItemSize) {
        const uint16_t id = P::getUint16(&request[1]);
        // Exactly nvCodeSize bytes are compared, so a code set with another length matches no
        // write.
        const std::string code(request.begin() + 3, request.begin() + 3 + P::nvCodeSize);
        uint16_t status = 6;
        if (code == m_code) {
            Item item{};
            std::copy_n(request.begin() + 3 + P::nvCodeSize, P::nvItemSize, item.begin());
            m_items[id] = item;
            m_writes.push_back(id);
            status = 0;
        } else {
            ++m_refused;
        }
        std::vector<uint8_t> response(5, command);
        P::putUint16(&response[1], id);
        P::putUint16(&response[3], status);
        return response;
    }
    if (command == P::commandNvList && request.size() == 3) {
        // The request names how many items to skip, not an id. The map is sorted by id, so pages
        // stay in order: with items 10, 20 and 30 and a first of 2, the answer holds total 3,
        // count 1 and the id 30. A first past the end gives the total and a count of 0.
        const size_t first = P::getUint16(&request[1]);
        std::vector<uint8_t> response = {command, 0, 0, 0};
        P::putUint16(&response[1], static_cast<uint16_t>(m_items.size()));
        size_t index = 0;
        for (const auto& [id, item] : m_items) {
            if (index++ < first) {
                continue;
            }
            // Byte 3 counts the ids put in so far and so doubles as the page limit.
            if (response[3] == P::nvListMax) {
                break;
            }
            response.push_back(static_cast<uint8_t>(id));
            response.push_back(static_cast<uint8_t>(id >> 8));
            ++response[3];
        }
        return response;
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> PhoneMemory::download(const std::vector<uint8_t>& request)
{
    const uint8_t command = request[0];
    if (command == P::commandFinish) {
        ++m_finishes;
        return std::vector<uint8_t>{command, 0};
    }
    if (command != P::commandImageBlock || request.size() < 6) {
        return std::nullopt;
    }
    const uint8_t kind = request[1];
    const uint32_t offset = P::getUint32(&request[2]);
    const auto data = request.begin() + 6;
    // Offset 0 begins a new image, even when the last one has the same kind.
    if (offset == 0) {
        m_images.push_back(Image{kind, std::vector<uint8_t>(data, request.end())});
        return std::vector<uint8_t>{command, 0};
    }
    // Blocks must join without gap or overlap: after 100 bytes the next offset is 100. Another
    // offset or kind answers status 1 and stores nothing, so the sender can still go on from the
    // old end.
    if (m_images.empty() || m_images.back().kind != kind || m_images.back().bytes.size() != offset) {
        return std::vector<uint8_t>{command, 1};
    }
    m_images.back().bytes.insert(m_images.back().bytes.end(), data, request.end());
    return std::vector<uint8_t>{command, 0};
}

} // namespace Zelk::Outside
