/*
 * Deep-copies getaddrinfo results so that they outlive the system's own list. resolve passes the
 * system chain to append, which copies each record through IpAddressInfo::assign; rechain then
 * links the copies, so that first() can be walked like the original chain. The links are raw
 * pointers into the vector's elements, so code that adds or replaces elements must call rechain
 * afterwards.
 */
#include "TcpServer/AddrInfoList.h"

#include "TcpServer/WinSocket.h"

#include "win32/SocketErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>

// IpAddressInfo

IpAddressInfo::IpAddressInfo()
{
    std::memset(&m_record, 0, sizeof m_record);
}

IpAddressInfo::IpAddressInfo(const addrinfo& record)
{
    assign(record);
}

IpAddressInfo::IpAddressInfo(const IpAddressInfo& other)
{
    assign(other.m_record);
}

IpAddressInfo& IpAddressInfo::operator=(const IpAddressInfo& other)
{
    // Self-assignment is skipped because assign would clear ai_next and so cut a list's chain at
    // this record.
    if (this != &other) {
        assign(other.m_record);
    }
    return *this;
}

IpAddressInfo& IpAddressInfo::operator=(const addrinfo& record)
{
    if (&record != &m_record) {
        assign(record);
    }
    return *this;
}

void IpAddressInfo::assign(const addrinfo& record)
{
    // Copies first: record may point into this object's own buffers.
    std::vector<char> name;
    if (record.ai_canonname != nullptr) {
        name.assign(record.ai_canonname, record.ai_canonname + std::strlen(record.ai_canonname) + 1);
    }
    std::vector<char> address;
    if (record.ai_addr != nullptr && record.ai_addrlen > 0) {
        const char* bytes = reinterpret_cast<const char*>(record.ai_addr);
        address.assign(bytes, bytes + record.ai_addrlen);
    }
    m_record = record;
    m_canonicalName = std::move(name);
    m_address = std::move(address);
    // A name of length zero still holds its NUL (size 1) and keeps a non-null pointer; only a
    // missing name becomes null.
    m_record.ai_canonname = m_canonicalName.empty() ? nullptr : m_canonicalName.data();
    m_record.ai_addr = m_address.empty() ? nullptr : reinterpret_cast<sockaddr*>(m_address.data());
    if (m_address.empty()) {
        m_record.ai_addrlen = 0;
    }
    // The copied link points into the source's chain, which resolve frees after copying.
    m_record.ai_next = nullptr;
}

// IpAddressInfoList

IpAddressInfoList::IpAddressInfoList(const addrinfo* chain)
{
    append(chain);
}

IpAddressInfoList::IpAddressInfoList(const IpAddressInfoList& other) : m_items(other.m_items)
{
    rechain();
}

IpAddressInfoList& IpAddressInfoList::operator=(const IpAddressInfoList& other)
{
    if (this != &other) {
        m_items = other.m_items;
        rechain();
    }
    return *this;
}

void IpAddressInfoList::resolve(const char* node, const char* service, int family, int socketType, int protocol,
                                int flags)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    hints.ai_protocol = protocol;
    hints.ai_flags = flags;
    addrinfo* results = nullptr;
    const int resolved = ::getaddrinfo(node, service, &hints, &results);
    if (resolved != 0) {
        // errno goes along because getaddrinfo's EAI_SYSTEM leaves the actual cause there.
        const int error = platform::wsaErrorFromAddrInfo(resolved, errno);
        WSASetLastError(error);
        throw CWinSockExcp(CWinSockExcp::SocketCall, error, __LINE__, __FILE__);
    }
    try {
        // Copying can throw for lack of memory, so results is freed on both paths.
        append(results);
    } catch (...) {
        ::freeaddrinfo(results);
        throw;
    }
    ::freeaddrinfo(results);
}

void IpAddressInfoList::append(const addrinfo* chain)
{
    for (const addrinfo* record = chain; record != nullptr; record = record->ai_next) {
        m_items.emplace_back(*record);
    }
    // When the vector grows, its elements are copied to new storage with null links, so the older
    // records need linking again, not just the new ones.
    rechain();
}

const addrinfo* IpAddressInfoList::first() const
{
    return m_items.empty() ? nullptr : &m_items.front().record();
}

std::string IpAddressInfoList::firstUsableAddressText() const
{
    for (const addrinfo* record = first(); record != nullptr; record = record->ai_next) {
        // The length is checked first because the cast below reads a whole sockaddr_in.
        if (record->ai_family != AF_INET || record->ai_addr == nullptr || record->ai_addrlen < sizeof(sockaddr_in)) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const in_addr address = reinterpret_cast<const sockaddr_in*>(record->ai_addr)->sin_addr;
        if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
            continue;
        }
        const std::string dotted = text;
        if (dotted != "0.0.0.0" && dotted != "127.0.0.1") {
            return dotted;
        }
    }
    return "0.0.0.0";
}

void IpAddressInfoList::rechain()
{
    // Every element's record points at its own buffers (copies re-point them), so only the
    // chain itself is made again.
    for (size_t i = 0; i < m_items.size(); ++i) {
        // With three items, 0 links to 1, 1 to 2, and 2 gets null.
        m_items[i].record().ai_next = i + 1 < m_items.size() ? &m_items[i + 1].record() : nullptr;
    }
}
