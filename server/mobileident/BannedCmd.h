// Banned diagnostic commands: one command (BannedCmd), the set a row is assembled from
// (CBannedCmd) and the set a row stores and exports (CBannedCmdSet).
#pragma once

#include "contract/Records.h"

#include <compare>
#include <cstdint>
#include <set>

// One diagnostic command: the command code, the subsystem id and the subsystem command code.
// The three form one 32-bit key (cmd in the low byte, subsys next, subsysCmd in the high 16
// bits), the same four bytes as an exported stDiagCmdDefine. Ordered by cmd, then subsys, then
// subsysCmd.
class BannedCmd {
public:
    BannedCmd() = default;
    // Keeps the low 8, 8 and 16 bits.
    BannedCmd(uint32_t cmd, uint32_t subsys, uint32_t subsysCmd)
        : cmd(static_cast<uint8_t>(cmd)),
          subsys(static_cast<uint8_t>(subsys)),
          subsysCmd(static_cast<uint16_t>(subsysCmd))
    {}
    virtual ~BannedCmd() = default;
    BannedCmd(const BannedCmd&) = default;
    BannedCmd& operator=(const BannedCmd&) = default;

    uint32_t key() const { return cmd | (uint32_t(subsys) << 8) | (uint32_t(subsysCmd) << 16); }

    friend bool operator==(const BannedCmd& a, const BannedCmd& b)
    {
        return a.cmd == b.cmd && a.subsys == b.subsys && a.subsysCmd == b.subsysCmd;
    }
    friend std::strong_ordering operator<=>(const BannedCmd& a, const BannedCmd& b)
    {
        if (auto c = a.cmd <=> b.cmd; c != 0) {
            return c;
        }
        if (auto c = a.subsys <=> b.subsys; c != 0) {
            return c;
        }
        return a.subsysCmd <=> b.subsysCmd;
    }

    uint8_t cmd = 0;
    uint8_t subsys = 0;
    uint16_t subsysCmd = 0;
};

// An ordered set of commands from which a row's banned command set is assembled.
class CBannedCmd {
public:
    CBannedCmd() = default;
    // The command (cmd, 0, 0).
    explicit CBannedCmd(uint32_t cmd);
    CBannedCmd(uint32_t cmd, uint32_t subsys, uint32_t subsysCmd);
    CBannedCmd(const CBannedCmd&) = default;
    CBannedCmd& operator=(const CBannedCmd&) = default;
    virtual ~CBannedCmd() = default;

    // Inserts every command of `other`; answers this set.
    CBannedCmd& merge(const CBannedCmd& other);

    const std::set<BannedCmd>& commands() const { return m_commands; }

private:
    std::set<BannedCmd> m_commands;
};

// The banned command set a row stores.
class CBannedCmdSet {
public:
    CBannedCmdSet() = default;
    explicit CBannedCmdSet(const CBannedCmd& commands) : m_commands(commands.commands()) {}
    CBannedCmdSet(const CBannedCmdSet&) = default;
    CBannedCmdSet& operator=(const CBannedCmdSet&) = default;
    virtual ~CBannedCmdSet() = default;

    const std::set<BannedCmd>& commands() const { return m_commands; }

    // A new record from the task allocator with the commands in ascending order; null when the
    // set is empty or the allocator is exhausted (nothing is then left allocated).
    stBannedCmdList* exportRecord() const;

private:
    std::set<BannedCmd> m_commands;
};
