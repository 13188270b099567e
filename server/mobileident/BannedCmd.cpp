/*
 * Builds ordered sets of command triples without duplicates, merges them, and turns a stored set
 * into a list record with one entry per command.
 */
#include "BannedCmd.h"

#include "RecordExport.h"

CBannedCmd::CBannedCmd(uint32_t cmd) : CBannedCmd(cmd, 0, 0) {}

CBannedCmd::CBannedCmd(uint32_t cmd, uint32_t subsys, uint32_t subsysCmd)
{
    // The BannedCmd constructor narrows the values here, so a cmd of 0x101 is stored as 1.
    m_commands.emplace(cmd, subsys, subsysCmd);
}

CBannedCmd& CBannedCmd::merge(const CBannedCmd& other)
{
    // Commands already present are skipped, so merging the same set twice changes nothing.
    m_commands.insert(other.m_commands.begin(), other.m_commands.end());
    return *this;
}

stBannedCmdList* CBannedCmdSet::exportRecord() const
{
    return RecordExport::exportList<stBannedCmdList, stDiagCmdDefine>(m_commands, &stBannedCmdList::entries,
                                                                      [](const BannedCmd& c) {
                                                                          // Copies the three fields of one command into a
                                                                          // zero-initialized entry.
                                                                          stDiagCmdDefine out{};
                                                                          out.cmdCode = c.cmd;
                                                                          out.subsysId = c.subsys;
                                                                          out.subsysCmdCode = c.subsysCmd;
                                                                          return out;
                                                                      });
}
