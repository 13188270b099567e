// The XML attributes of a property and the rules by which a file is merged into a tree.
#include "App/Property.h"

#include "Lang/ParsedNumber.h"
#include "Lang/Throw.h"
#include "Xtl/OpenMode.h"
#include "Xtl/StringCast.h"
#include "Xtl/StringStream.h"

#include <cstdint>
#include <optional>
#include <string>

namespace App {

namespace {

const Lang::String& attributeName()
{
    static const Lang::String text = Xtl::string_cast<Lang::String>("_name");
    return text;
}
const Lang::String& attributeDefaultValue()
{
    static const Lang::String text = Xtl::string_cast<Lang::String>("defaultValue");
    return text;
}
const Lang::String& attributeReadOnly()
{
    static const Lang::String text = Xtl::string_cast<Lang::String>("readOnly");
    return text;
}
const Lang::String& attributeType()
{
    static const Lang::String text = Xtl::string_cast<Lang::String>("type");
    return text;
}
const Lang::String& attributeValue()
{
    static const Lang::String text = Xtl::string_cast<Lang::String>("value");
    return text;
}

// Puts the remembered read-only flag back however the attribute's application ends.
class ReadOnlyRestorer {
public:
    ReadOnlyRestorer(bool& flag, bool remembered) : m_flag(flag), m_remembered(remembered) {}
    ~ReadOnlyRestorer() { m_flag = m_remembered; }
    ReadOnlyRestorer(const ReadOnlyRestorer&) = delete;
    ReadOnlyRestorer& operator=(const ReadOnlyRestorer&) = delete;

    void remember(bool value) { m_remembered = value; }
    bool remembered() const { return m_remembered; }

private:
    bool& m_flag;
    bool m_remembered;
};

constexpr int32_t char16Type = static_cast<int32_t>(Lang::AtomType::Char16);
constexpr int32_t string8Type = static_cast<int32_t>(Lang::AtomType::String8);
constexpr int32_t blobType = static_cast<int32_t>(Lang::AtomType::Blob);
constexpr int32_t uint32Type = static_cast<int32_t>(Lang::AtomType::Uint32);
constexpr int32_t emptyTypeId = static_cast<int32_t>(Lang::Atom::Empty);

// The type codes whose conversion makes a narrow text.
bool isTextType(int32_t code)
{
    return code == string8Type || code == 17 || code == 21;
}

// A Char16 character as a file holds it: the decimal number of its code unit, as the typed
// writers print it ("0" for NUL). Files written before may hold the empty text for NUL. Any
// other text (written by hand) is read as its first character, as a wide text converts.
char16_t char16OfText(const std::string& text)
{
    uint32_t unit = 0;
    bool number = !text.empty();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            number = false;
            break;
        }
        unit = unit * 10 + static_cast<uint32_t>(c - '0');
        if (unit > 0xFFFF) {
            number = false;
            break;
        }
    }
    if (number) {
        return static_cast<char16_t>(unit);
    }
    const Xtl::WString wide = Xtl::string_cast<Xtl::WString>(text);
    return wide.empty() ? u'\0' : wide[0];
}

// The number of an enumeration code's text (codes 18 to 20, whose values are Uint32) when it
// reads whole as an integer that a Uint32 cannot hold: negative, or above 0xFFFFFFFF. The
// property held it at that width when it was saved (an integer is kept as it is when the type
// becomes such a code), so it reads back at that width, as the same number, instead of wrapping
// into a Uint32. Nothing otherwise.
std::optional<Lang::Variant> wideIntegerOfText(const std::string& text, const Rc::Pointer<Lang::Behavior>& behavior)
{
    if (text.empty() || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    Lang::ParsedNumber number;
    const char* end = nullptr;
    const char* last = text.c_str() + text.size();
    Lang::parseNumber(text.c_str(), last, number, &end);
    if (number.getKind() != Lang::AtomType::Int64 || end != last) {
        return std::nullopt;
    }
    const size_t first = text.find_first_not_of(" \t");
    if (first != std::string::npos && text[first] == '-') {
        const int64_t value = number.toInt64();
        return value < 0 ? std::optional<Lang::Variant>(Lang::Variant(value, behavior)) : std::nullopt;
    }
    // Without a sign the reading wraps modulo 2^64: it is read as unsigned.
    const uint64_t value = number.toUint64();
    return value > UINT32_MAX ? std::optional<Lang::Variant>(Lang::Variant(value, behavior)) : std::nullopt;
}

} // namespace

Lang::Variant Property::variantOfText(const std::string& text, const Lang::Variant& target) const
{
    // Storing converts to Char16 when the property's type or the value it replaces says so; a
    // text would not convert, so its character is read here.
    if (m_type == char16Type || target.getTypeId() == char16Type) {
        return Lang::Variant(char16OfText(text), m_behavior);
    }
    const Lang::Variant asText(text, m_behavior);
    Lang::Variant value = asText;
    const int32_t typeId = target.getTypeId();
    const bool convertsAsType =
        m_type != -1 && (typeId == emptyTypeId || (typeId == string8Type && !isTextType(m_type)));
    // Under an enumeration code the value is a Uint32 unless it held another integer: a number
    // that only another integer holds is taken at its own width, as it was written.
    if (m_type >= 18 && m_type <= 20 && (convertsAsType || typeId == uint32Type)) {
        if (std::optional<Lang::Variant> wide = wideIntegerOfText(text, m_behavior)) {
            return *wide;
        }
    }
    if (convertsAsType) {
        // The value replaced holds nothing of the property's type (a Bool or a Blob that the
        // element's type made of nothing, or a text kept below): the text converts as the
        // type code says, as it does when the element's type comes after it.
        convertToType(value);
    } else if (typeId >= 0 && typeId <= blobType) {
        value = value.convert(static_cast<Lang::AtomType>(typeId), m_behavior);
    }
    // A text that the type cannot hold (for a Bool a text that is no truth word and no
    // number, any text for a Blob or a code without values) stays the text: the file keeps it.
    if (value.isEmpty() && !text.empty()) {
        return asText;
    }
    return value;
}

void Property::readTextsUnderType(const Lang::Variant& valueBefore, const Lang::Variant& defaultBefore)
{
    const struct {
        Lang::Variant* target;
        const Lang::Variant* before;
        const std::optional<ElementText>* given;
    } targets[] = {{&m_value, &valueBefore, &m_valueText}, {&m_defaultValue, &defaultBefore, &m_defaultText}};
    for (const auto& [target, before, given] : targets) {
        if (*given && (*given)->made.getTypeId() == before->getTypeId() && (*given)->made == *before) {
            // The element's own text, read as if it came after the type.
            *target = variantOfText((*given)->text, *target);
            continue;
        }
        if (before->getType() != Lang::Atom::String8) {
            continue;
        }
        const char* text = before->atom().text8();
        if (m_type == char16Type) {
            // A file's text of a character: the character it prints.
            *target = Lang::Variant(char16OfText(text ? text : ""), m_behavior);
        } else if (target->isEmpty() && text && *text) {
            // The conversion made nothing of it: it stays the text.
            *target = *before;
        }
    }
}

void Property::storeText(Lang::Variant& target, const std::string& text, Notification notification,
                         std::optional<ElementText>& given)
{
    const Lang::Variant value = variantOfText(text, target);
    if (value.getTypeId() != target.getTypeId() || !(value == target)) {
        target = value;
        notify(notification);
    }
    given = ElementText{text, target};
}

void Property::forgetElementTexts()
{
    m_valueText.reset();
    m_defaultText.reset();
}

Lang::String Property::printValue(const Lang::Variant& value) const
{
    Lang::FormatSpec<char> spec = m_formatSpec;
    // Binary: the text is the value's own, line ends and all (a file keeps them as
    // character references).
    Xtl::OstringStream8 stream(Xtl::Ios::out | Xtl::Ios::binary);
    spec.stream = &stream;
    value.print(spec);
    return Xtl::string_cast<Lang::String>(stream.str());
}

Lang::String Property::getNodeAttributeByName(const Lang::String& name) const
{
    if (name == attributeName()) {
        return m_name;
    }
    if (name == attributeDefaultValue()) {
        return printValue(m_defaultValue);
    }
    if (name == attributeReadOnly()) {
        return Lang::Variant(m_readOnly).toString();
    }
    if (name == attributeType()) {
        return Lang::Variant(m_type).toString();
    }
    if (name == attributeValue()) {
        return printValue(m_value);
    }
    LANG_THROW(Lang::Exception(Xtl::string_cast<std::string>("Did not find node attribute: ") +
                               Xtl::string_cast<std::string>(name)));
}

void Property::getNodeAttributes(AttributeMap& out) const
{
    out[attributeName()] = m_name;
    out[attributeDefaultValue()] = printValue(m_defaultValue);
    out[attributeReadOnly()] = Lang::Variant(m_readOnly).toString();
    out[attributeType()] = Lang::Variant(m_type).toString();
    out[attributeValue()] = printValue(m_value);
}

Rc::Pointer<Xml::INode> Property::setNodeAttributeByName(const Lang::String& name, const Lang::String& text)
{
    // Alive to the end even when the merge takes it out of its parent's list.
    const Pointer self(this);
    ReadOnlyRestorer restorer(m_readOnly, m_readOnly);
    m_readOnly = false;

    const std::string narrowText = Xtl::string_cast<std::string>(text);
    if (name == attributeDefaultValue()) {
        storeText(m_defaultValue, narrowText, &PropertyListener::onDefaultValueChanged, m_defaultText);
    } else if (name == attributeValue()) {
        storeText(m_value, narrowText, &PropertyListener::onValueChanged, m_valueText);
    } else if (name == attributeReadOnly()) {
        const bool readOnly = Lang::Variant(narrowText).getBool();
        // Judged against the flag the property had, so listeners hear of real changes only.
        m_readOnly = restorer.remembered();
        setReadOnly(readOnly);
        restorer.remember(readOnly);
        m_readOnly = false;
    } else if (name == attributeType()) {
        const int32_t type = Lang::Variant(narrowText).getInt32();
        if (type != m_type) {
            // The texts the element gave before its type read as they would after it.
            const Lang::Variant valueBefore = m_value;
            const Lang::Variant defaultBefore = m_defaultValue;
            setType(type);
            readTextsUnderType(valueBefore, defaultBefore);
        }
        forgetElementTexts();
    } else if (name == attributeName()) {
        if (m_parent) {
            Property* parent = m_parent;
            // The node itself is found when the name is empty and no earlier child is
            // unnamed: that is no other child to merge into, so the node stays.
            if (Pointer found = parent->getPropertyByName(text); found && found.get() != this) {
                // The element belongs to the existing child of that name.
                found->forgetElementTexts();
                parent->removeProperty(self);
                return found;
            }
            if (!parent->m_extensible) {
                // Not taken into a parent that does not grow: what follows is dropped.
                parent->removeProperty(self);
                return self;
            }
        }
        setName(text);
    }
    return self;
}

} // namespace App
