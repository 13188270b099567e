/*
 * Formats the message of each kind of definition failure. The fixed text and its values pass
 * through Limit, and the two kinds that know a file append its path afterwards, so their whole
 * text can be longer than the limit.
 */
#include "ExParsePartition.h"

#include "Xtl/Format.h"

#include <iterator>

namespace {

// The message buffer holds 400 characters, its terminator included, and one is kept spare.
constexpr size_t kLongestMessage = 398;

} // namespace

Lang::String CExParsePartition::Limit(Lang::String message)
{
    if (message.size() > kLongestMessage) {
        // Never half a surrogate pair.
        const bool pairCut = message[kLongestMessage - 1] >= 0xD800 && message[kLongestMessage - 1] <= 0xDBFF;
        // If the last unit to be kept, at index 397, is the first half of a pair, it goes too and
        // 397 units remain. The second half alone at that place needs no care, since its partner
        // is kept.
        message.resize(pairCut ? kLongestMessage - 1 : kLongestMessage);
    }
    return message;
}

Lang::String CExXMLParsePartition::GetMessage() const
{
    return Limit(
        Xtl::format(u"Xerces XML Exception: code %u, line %u, type %u, \"%ls\"", m_code, m_line, m_type, m_message));
}

Lang::String CExDOMParsePartition::GetMessage() const
{
    return Limit(Xtl::format(u"Xerces DOM Exception: code %u, \"%ls\"", m_code, m_message));
}

Lang::String CExGenParsePartition::GetMessage() const
{
    return Limit(Xtl::format(u"General Exception: %s(%u)", m_fileName, m_step));
}

const char16_t* CExDOMTraverseDef::GetElementTypeName(uint32_t typeIndex)
{
    // The position in this table is the type index the exception carries, so inserting or
    // reordering names would change the messages of existing indexes.
    static const char16_t* const names[] = {
        u"root",
        u"image",
        u"physical_partition",
        u"primary",
        u"extended",
        u"file",
        u"raw data",
        u"raw program",
        u"raw patch",
        u"build contents",
        u"builds flat",
        u"build",
        u"download file",
        u"partition file",
        u"partition patch file",
        u"flash programmer file",
        u"DLOAD boot file",
        u"zero out",
        u"build ID",
    };
    // Index 18 gives "build ID"; 19 and above would read past the table and give "unknown"
    // instead.
    return typeIndex < std::size(names) ? names[typeIndex] : u"unknown";
}

Lang::String CExDOMTraverseDef::GetMessage() const
{
    return Limit(Xtl::format(u"Document error on element type \"%s\" and name/value \"%ls\"",
                             GetElementTypeName(m_typeIndex), m_text));
}

const char16_t* CExXMLParsing::GetSeverityName(uint32_t severity)
{
    static const char16_t* const names[] = {u"warning", u"error", u"fatal error"};
    return severity < std::size(names) ? names[severity] : u"unknown";
}

Lang::String CExXMLParsing::GetMessage() const
{
    Lang::String text = Limit(Xtl::format(u"Xerces parse error: %s, line %u, col %u, \"%ls\"",
                                          GetSeverityName(m_severity), m_line, m_column, m_message));
    if (!m_file.empty()) {
        text += Xtl::format(u" in file \"%s\"", m_file);
    }
    return text;
}

Lang::String CExDefinitionBound::GetMessage() const
{
    Lang::String text = Limit(Xtl::format(u"Definition refused: %ls, line %u, col %u", m_what, m_line, m_column));
    // Appended after the cut, so a long reason cannot push the path out.
    if (!m_file.empty()) {
        text += Xtl::format(u" in file \"%s\"", m_file);
    }
    return text;
}
