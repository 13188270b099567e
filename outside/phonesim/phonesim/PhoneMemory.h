// What a simulated phone keeps for its NV and download modules (packet/PhoneProtocol.h): its NV
// items (128 bytes each), a device id, the programming code that guards NV writes, and the
// images a download sent it. It answers the module requests: device id, NV read, write and list
// in the diagnostic kind; image blocks and finish in the download kind (the simulated phone
// passes each on only in a mode of its kind).
//
// An NV write with a wrong code changes nothing and answers status 6; one for an item the phone
// does not hold adds it. Tests read back what the phone holds and received: the items, the
// writes it took and refused, the images in the order they began, the finishes.
#pragma once

#include "win32/sync/Lock.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Zelk::Outside {

class PhoneMemory {
public:
    using Item = std::array<uint8_t, 128>;
    struct Image {
        uint8_t kind = 0;
        std::vector<uint8_t> bytes;
    };

    // The item's 128 bytes: the given ones, then zeros (longer input is cut).
    static Item makeItem(const std::vector<uint8_t>& bytes);

    void setItem(uint16_t id, const Item& item);
    void removeItem(uint16_t id);
    std::map<uint16_t, Item> items() const;
    void setDeviceId(uint16_t id);
    uint16_t deviceId() const;
    void setProgrammingCode(const std::string& code);

    // The ids of the NV writes taken, in order, and the number refused for their code.
    std::vector<uint16_t> writes() const;
    uint64_t refusedWrites() const;
    std::vector<Image> images() const;
    uint64_t finishes() const;

    // The answer to a request of kind 1 or 5; nothing when it is none of this module's.
    std::optional<std::vector<uint8_t>> answer(int32_t kind, const std::vector<uint8_t>& request);

private:
    std::optional<std::vector<uint8_t>> diagnostic(const std::vector<uint8_t>& request) ZELK_REQUIRES(m_lock);
    std::optional<std::vector<uint8_t>> download(const std::vector<uint8_t>& request) ZELK_REQUIRES(m_lock);

    mutable platform::Lock m_lock{"the simulated phone memory's lock"};
    std::map<uint16_t, Item> m_items ZELK_GUARDED_BY(m_lock);
    uint16_t m_deviceId ZELK_GUARDED_BY(m_lock) = 0x2A51;
    std::string m_code ZELK_GUARDED_BY(m_lock) = "472619";
    std::vector<uint16_t> m_writes ZELK_GUARDED_BY(m_lock);
    uint64_t m_refused ZELK_GUARDED_BY(m_lock) = 0;
    std::vector<Image> m_images ZELK_GUARDED_BY(m_lock);
    uint64_t m_finishes ZELK_GUARDED_BY(m_lock) = 0;
};

} // namespace Zelk::Outside
