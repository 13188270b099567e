// Owning copies of name-resolution results. An IpAddressInfo holds one addrinfo record with its
// own copies of the canonical name and the socket address, the record pointing at them; an
// IpAddressInfoList keeps them in resolution order, chained through ai_next in list order, so
// that first() heads a walkable addrinfo chain of the copies (a copied list chains its own).
#pragma once

#include <netdb.h>

#include <string>
#include <vector>

class IpAddressInfo {
public:
    IpAddressInfo();
    // A copy of the record, its name and address; the copy's ai_next is null.
    explicit IpAddressInfo(const addrinfo& record);
    IpAddressInfo(const IpAddressInfo& other);
    IpAddressInfo& operator=(const IpAddressInfo& other);
    IpAddressInfo& operator=(const addrinfo& record);
    virtual ~IpAddressInfo() = default;

    addrinfo& record() { return m_record; }
    const addrinfo& record() const { return m_record; }

private:
    void assign(const addrinfo& record);

    std::vector<char> m_canonicalName; // with its NUL; empty for none
    std::vector<char> m_address;       // ai_addrlen bytes; empty for none
    addrinfo m_record;
};

class IpAddressInfoList {
public:
    IpAddressInfoList() = default;
    // Copies every record of the chain, in order.
    explicit IpAddressInfoList(const addrinfo* chain);
    IpAddressInfoList(const IpAddressInfoList& other);
    IpAddressInfoList& operator=(const IpAddressInfoList& other);
    virtual ~IpAddressInfoList() = default;

    // getaddrinfo with hints holding exactly family, type, protocol and flags; appends a copy of
    // every record in order. A failure sets the thread's socket error and throws CWinSockExcp
    // kind 1 with its Windows Sockets number.
    void resolve(const char* node, const char* service, int family, int socketType, int protocol, int flags);
    // Copies each record of the chain in order and chains the list again.
    void append(const addrinfo* chain);
    // The first record, heading the chain of the copies; null for an empty list.
    const addrinfo* first() const;
    // The dotted text of the first IPv4 address that is neither 0.0.0.0 nor 127.0.0.1 (other
    // records skipped), or "0.0.0.0".
    std::string firstUsableAddressText() const;
    size_t size() const { return m_items.size(); }

private:
    void rechain();

    std::vector<IpAddressInfo> m_items;
};
