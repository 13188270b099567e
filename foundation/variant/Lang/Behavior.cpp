/*
 * Implements the default way a variant works with its atom: reads, comparisons and printing go
 * straight to the atom, while typed stores meet in one routine that calls the release hook and
 * then moves a new atom in. Storing from another atom picks the typed store by that atom's type,
 * through virtual calls, so a derived behaviour can change the handling of a single type. The
 * default behaviour keeps no state of its own, so one shared instance can serve many variants.
 */
#include "Lang/Behavior.h"

#include "Lang/Throw.h"
#include "Lang/Variant.h"
#include "Xtl/StringCast.h"

#include <atomic>
#include <utility>

namespace Lang {

namespace {

// The two values of a Boolean: false, then true.
class BoolValueList : public ValueList {
public:
    int32_t count() const override { return 2; }

    Variant item(int32_t index) const override
    {
        // The index maps straight to the value: 0 gives false and 1 gives true, while -1 or 2
        // throws.
        if (index != 0 && index != 1) {
            LANG_THROW(Lang::OutOfRangeException("BoolValueList::item()", index));
        }
        return Variant(index == 1);
    }
};

const Rc::Pointer<ValueList>& boolValueList()
{
    // Built once at the first call, even when several threads arrive together. The static holds a
    // reference of its own, so the list stays alive when callers drop theirs.
    static const Rc::Pointer<ValueList> list = Rc::Heap<BoolValueList>::create();
    return list;
}

} // namespace

int32_t Behavior::newTypeId()
{
    static std::atomic<int32_t> counter{16};
    // The increment comes before the answer, so the first id is 17. It is atomic, so two threads
    // never get the same id; which one each gets depends on the order of the calls.
    return ++counter;
}

const Rc::Pointer<Behavior>& DefaultBehavior::instance()
{
    static const Rc::Pointer<Behavior> shared = Rc::Heap<DefaultBehavior>::create();
    return shared;
}

// ---- Storing ----------------------------------------------------------------------------

void DefaultBehavior::store(Atom& out, Atom&& value)
{
    // The hook runs while out still holds the old value, so an override can free what belongs to
    // it; after clear that value is gone.
    releaseValue(out);
    out.clear();
    out = std::move(value);
}

// The typed overloads from here on differ only in the Atom constructor they pick, and that sets
// the stored type: an int8_t is kept as Int8, a char as Char8.
void DefaultBehavior::assign(Atom& out, const Xtl::WString& value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, const std::string& value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, const char16_t* value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, const char* value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, double value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, float value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, char16_t value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, char value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, uint64_t value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, uint32_t value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, uint16_t value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, uint8_t value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, int64_t value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, int32_t value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, int16_t value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, int8_t value)
{
    store(out, Atom(value));
}
void DefaultBehavior::assign(Atom& out, bool value)
{
    store(out, Atom(value));
}

void DefaultBehavior::assign(Atom& out, const Atom& value)
{
    // For a typed value the hook runs here and again inside store, so an override must bear a
    // second call on the same atom.
    releaseValue(out);
    // The typed stores below go through the slots, so a derived behaviour sees each value.
    switch (value.getType()) {
    // An override of a typed store must not hand the same type back to this overload, or the two
    // would call each other without end.
    case Atom::Bool: assign(out, value.payload<Atom::Bool>()); return;
    case Atom::Int8: assign(out, value.payload<Atom::Int8>()); return;
    case Atom::Int16: assign(out, value.payload<Atom::Int16>()); return;
    case Atom::Int32: assign(out, value.payload<Atom::Int32>()); return;
    case Atom::Int64: assign(out, value.payload<Atom::Int64>()); return;
    case Atom::Uint8: assign(out, value.payload<Atom::Uint8>()); return;
    case Atom::Uint16: assign(out, value.payload<Atom::Uint16>()); return;
    case Atom::Uint32: assign(out, value.payload<Atom::Uint32>()); return;
    case Atom::Uint64: assign(out, value.payload<Atom::Uint64>()); return;
    case Atom::Char8: assign(out, value.payload<Atom::Char8>()); return;
    case Atom::Char16: assign(out, value.payload<Atom::Char16>()); return;
    case Atom::Float: assign(out, value.payload<Atom::Float>()); return;
    case Atom::Double: assign(out, value.payload<Atom::Double>()); return;
    case Atom::String8: assign(out, Xtl::safeString(value.text8())); return;
    case Atom::StringUtf16: assign(out, Xtl::safeString(value.text16())); return;
    default:
        // Empty (and any invalid code) and Blob are copied as they are.
        if (&out != &value) {
            out = value;
        }
        return;
    }
}

void DefaultBehavior::assign(Atom& out, const Variant& value)
{
    // The atom is copied whole, type included, without passing through the typed stores; copying
    // it onto itself is skipped.
    if (&out != &value.atom()) {
        out = value.atom();
    }
}

// ---- Reading ----------------------------------------------------------------------------

bool DefaultBehavior::getBool(const Atom& atom) const
{
    // What a getter answers for an atom of another type is the atom's rule; this layer adds no
    // conversion or check.
    return atom.getBool();
}
int8_t DefaultBehavior::getInt8(const Atom& atom) const
{
    return atom.getInt8();
}
int16_t DefaultBehavior::getInt16(const Atom& atom) const
{
    return atom.getInt16();
}
int32_t DefaultBehavior::getInt32(const Atom& atom) const
{
    return atom.getInt32();
}
int64_t DefaultBehavior::getInt64(const Atom& atom) const
{
    return atom.getInt64();
}
uint8_t DefaultBehavior::getUint8(const Atom& atom) const
{
    return atom.getUint8();
}
uint16_t DefaultBehavior::getUint16(const Atom& atom) const
{
    return atom.getUint16();
}
uint32_t DefaultBehavior::getUint32(const Atom& atom) const
{
    return atom.getUint32();
}
uint64_t DefaultBehavior::getUint64(const Atom& atom) const
{
    return atom.getUint64();
}
char DefaultBehavior::getChar8(const Atom& atom) const
{
    return atom.getChar8();
}
char16_t DefaultBehavior::getChar16(const Atom& atom) const
{
    return atom.getChar16();
}
float DefaultBehavior::getFloat(const Atom& atom) const
{
    return atom.getFloat();
}
double DefaultBehavior::getDouble(const Atom& atom) const
{
    return atom.getDouble();
}

String DefaultBehavior::toString(const Atom& atom) const
{
#if ZELK_WIDE_STRING
    // String is wide or narrow depending on the build, and the text form is chosen to match it.
    // toWString gives UTF-16 in both builds.
    return atom.toStringUtf16();
#else
    return atom.toString8();
#endif
}

Xtl::WString DefaultBehavior::toWString(const Atom& atom) const
{
    return atom.toStringUtf16();
}

std::wostream& DefaultBehavior::print(std::wostream& stream, const Atom& atom) const
{
    return atom.print(stream);
}
std::ostream& DefaultBehavior::print(std::ostream& stream, const Atom& atom) const
{
    return atom.print(stream);
}

bool DefaultBehavior::less(const Atom& lhs, const Atom& rhs) const
{
    return lhs < rhs;
}
bool DefaultBehavior::equal(const Atom& lhs, const Atom& rhs) const
{
    return lhs == rhs;
}

Atom::Type DefaultBehavior::getType(const Atom& atom) const
{
    return atom.getType();
}
int32_t DefaultBehavior::getTypeId(const Atom& atom) const
{
    // The default behaviour has no id of its own, so the answer changes with the type the atom
    // holds.
    return static_cast<int32_t>(atom.getType());
}

void DefaultBehavior::releaseValue(Atom&) {}

Variant DefaultBehavior::convert(const Atom& atom, Atom::Type type, const Rc::Pointer<Behavior>& behavior) const
{
    // The result carries the behaviour passed in, not this one, and the source atom stays as it
    // was.
    const Variant converted(Atom::cast(type, atom), behavior);
    return converted;
}

void DefaultBehavior::copyValue(Atom& out, const Atom& atom)
{
    if (&out != &atom) {
        out = atom;
    }
}

Rc::Pointer<ValueList> DefaultBehavior::getValueList(Atom::Type type) const
{
    // Bool alone has a list here, so callers must be ready for null with every other type.
    if (type == Atom::Bool) {
        return boolValueList();
    }
    return nullptr;
}

} // namespace Lang
