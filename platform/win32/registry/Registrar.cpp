/*
 * Runs registration scripts against the registry, either writing what they describe or taking it
 * out again, and registers type libraries. A script's text passes through Lexer and Parser, which
 * fills in the %name% replacements and builds a tree of Items under root keys; apply or remove
 * then walks that tree. The whole script is parsed before the registry is touched, and the changes
 * are made inside one transaction that is committed only when every item has succeeded. Syntax
 * errors travel as ScriptError and registry errors as Failure, and both end as a status code at
 * the public methods.
 */
#include "win32/registry/Registrar.h"

#include "win32/Unique.h"
#include "win32/modules/Resources.h"
#include "win32/text/NameCase.h"
#include "win32/text/Utf8.h"

#include <cstring>
#include <optional>
#include <string>

namespace platform {
namespace {

using Bytes = std::vector<BYTE>;

// Thrown by Lexer and Parser and caught in Registrar::run, which puts the line number in front of
// the message. It is thrown before the transaction starts, so nothing has to be undone.
struct ScriptError {
    int line;
    std::string message;
};

std::string narrow(std::u16string_view text)
{
    return toAnsi(text);
}

// ---------------------------------------------------------------------------------------------
// Tokens

struct Token {
    // End is the default, so a token that read() returns untouched at the end of the text is
    // already the right one.
    enum Kind { Word, Quoted, Open, Close, Equals, End } kind = End;
    std::u16string text;
    int line = 0;

    bool isText() const { return kind == Word || kind == Quoted; }
    // Only an unquoted word can be a keyword. A key that is really called val or NoRemove can
    // therefore be written in quotes.
    bool isKeyword(std::u16string_view word) const { return kind == Word && sameAsciiName(text, word); }
};

// Cuts the text into tokens with one token of look-ahead. It keeps only a view, so the text has to
// outlive the lexer.
class Lexer {
public:
    explicit Lexer(std::u16string_view text) : text(text) {}

    // The reference points into the look-ahead slot and is no longer good after next(), which
    // empties that slot.
    const Token& peek()
    {
        if (!ahead) {
            ahead = read();
        }
        return *ahead;
    }
    Token next()
    {
        Token t = peek();
        ahead.reset();
        return t;
    }

private:
    static bool isBlank(char16_t c)
    {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
    }

    Token read()
    {
        // Counts newlines while skipping, so that the token gets the line it starts on.
        while (pos < text.size() && isBlank(text[pos])) {
            line += text[pos] == u'\n';
            ++pos;
        }
        Token t;
        t.line = line;
        if (pos == text.size()) {
            return t;
        }
        // A quoted text may hold blanks, newlines and braces. An unclosed one is reported at the
        // line of its opening quote, not at the end of the script.
        if (text[pos] == u'\'') {
            ++pos;
            t.kind = Token::Quoted;
            while (true) {
                if (pos == text.size()) {
                    throw ScriptError{t.line, "a quoted text has no closing quote"};
                }
                char16_t q = text[pos++];
                if (q == u'\'') {
                    // Two quotes in a row stand for one: 'it''s' gives it's. A single quote ends
                    // the token, even with no blank after it.
                    if (pos < text.size() && text[pos] == u'\'') {
                        ++pos;
                    } else {
                        return t;
                    }
                }
                line += q == u'\n';
                t.text.push_back(q);
            }
        }
        // A word runs up to the next blank, so braces and equals signs count as such only when
        // they stand alone: "Key {" is two tokens, but "Key{" is one word.
        while (pos < text.size() && !isBlank(text[pos])) {
            t.text.push_back(text[pos++]);
        }
        t.kind = t.text == u"{"   ? Token::Open
                 : t.text == u"}" ? Token::Close
                 : t.text == u"=" ? Token::Equals
                                  : Token::Word;
        return t;
    }

    std::u16string_view text;
    size_t pos = 0;
    int line = 1;
    std::optional<Token> ahead;
};

// ---------------------------------------------------------------------------------------------
// The script as a tree

struct Value {
    // The data holds the exact bytes handed to RegSetValueExW, including the NUL of a string.
    DWORD type = REG_NONE;
    Bytes data;
};

// A key or a named value. For a named value isValue is true, value is always set, and the flags
// and children stay at their defaults. For a key, value is its default value, if the script gives
// one.
struct Item {
    bool isValue = false;
    std::u16string name;
    bool noRemove = false;
    bool forceRemove = false;
    std::optional<Value> value;
    std::vector<Item> children;
};

struct RootBlock {
    HKEY root;
    std::vector<Item> items;
};

// The buffer is zeroed and one character longer than the text, which supplies the NUL that
// registry strings carry: "ab" becomes 6 bytes, an empty text 2.
Bytes stringData(std::u16string_view text)
{
    Bytes out((text.size() + 1) * 2, 0);
    if (!text.empty()) {
        std::memcpy(out.data(), text.data(), text.size() * 2);
    }
    return out;
}

// Recursive descent over the tokens: script() reads the root blocks, and items() calls itself for
// each nested brace. It refers to the caller's replacements without copying them, so they must
// outlive it.
class Parser {
public:
    Parser(std::u16string_view text, const std::vector<std::pair<std::u16string, std::u16string>>& replacements)
        : lexer(text), replacements(replacements)
    {}

    std::vector<RootBlock> script()
    {
        std::vector<RootBlock> blocks;
        // An empty script gives no blocks, and run then succeeds without changing a key.
        while (lexer.peek().kind != Token::End) {
            Token name = lexer.next();
            HKEY root = rootOf(name);
            expect(Token::Open, "'{' after the root key");
            blocks.push_back({root, items()});
        }
        return blocks;
    }

private:
    HKEY rootOf(const Token& t)
    {
        // Root names have to be unquoted, and they are not expanded, so a replacement cannot
        // choose the root.
        if (t.kind == Token::Word) {
            if (t.isKeyword(u"HKCR") || t.isKeyword(u"HKEY_CLASSES_ROOT")) {
                return HKEY_CLASSES_ROOT;
            }
            if (t.isKeyword(u"HKCU") || t.isKeyword(u"HKEY_CURRENT_USER")) {
                return HKEY_CURRENT_USER;
            }
            if (t.isKeyword(u"HKLM") || t.isKeyword(u"HKEY_LOCAL_MACHINE")) {
                return HKEY_LOCAL_MACHINE;
            }
        }
        throw ScriptError{t.line, "'" + narrow(t.text) + "' is not a root key"};
    }

    void expect(Token::Kind kind, const char* what)
    {
        Token t = lexer.next();
        if (t.kind != kind) {
            throw ScriptError{t.line, std::string("expected ") + what};
        }
    }

    // The items up to the closing brace.
    std::vector<Item> items()
    {
        std::vector<Item> list;
        while (true) {
            Token t = lexer.next();
            if (t.kind == Token::Close) {
                return list;
            }
            if (t.kind == Token::End) {
                throw ScriptError{t.line, "a '{' has no closing '}'"};
            }
            Item item;
            // Keywords are tested on the raw token, before expansion, so a replacement whose text
            // is val still gives a key name.
            if (t.isKeyword(u"val")) {
                item.isValue = true;
                // The name may be empty here: val '' means the default value of the enclosing key.
                item.name = name(lexer.next(), true);
                expect(Token::Equals, "'=' after the value name");
                item.value = value();
                list.push_back(std::move(item));
                continue;
            }
            // The flags may come in either order and may both be given. ForceRemove matters only
            // to apply and NoRemove only to remove.
            while (t.isKeyword(u"NoRemove") || t.isKeyword(u"ForceRemove")) {
                (t.isKeyword(u"NoRemove") ? item.noRemove : item.forceRemove) = true;
                t = lexer.next();
            }
            item.name = name(t, false);
            // The default value and the children are both optional, but the value has to come
            // first: Key = s 'text' { ... }.
            if (lexer.peek().kind == Token::Equals) {
                lexer.next();
                item.value = value();
            }
            if (lexer.peek().kind == Token::Open) {
                lexer.next();
                item.children = items();
            }
            list.push_back(std::move(item));
        }
    }

    std::u16string name(const Token& t, bool valueName)
    {
        if (!t.isText()) {
            throw ScriptError{t.line, valueName ? "expected a value name" : "expected a key name"};
        }
        std::u16string text = expand(t);
        // An empty name would not name a child of the parent key, yet apply and remove would pass
        // it to calls that create keys and delete trees.
        if (text.empty() && !valueName) {
            throw ScriptError{t.line, "a key name is empty"};
        }
        return text;
    }

    Value value()
    {
        // Both tokens are taken before either is judged, so a missing text is reported ahead of an
        // unknown type letter.
        Token type = lexer.next();
        Token data = lexer.next();
        if (!data.isText()) {
            throw ScriptError{data.line, "expected the data of a value"};
        }
        std::u16string text = expand(data);
        if (type.isKeyword(u"s") || type.isKeyword(u"e")) {
            return {type.isKeyword(u"s") ? REG_SZ : REG_EXPAND_SZ, stringData(text)};
        }
        if (type.isKeyword(u"d")) {
            DWORD number = 0;
            if (!parseNumber(text, number)) {
                throw ScriptError{data.line, "'" + narrow(text) + "' is not a 32-bit number"};
            }
            // The four bytes are stored in the machine's own order.
            Bytes bytes(4);
            std::memcpy(bytes.data(), &number, 4);
            return {REG_DWORD, bytes};
        }
        if (type.isKeyword(u"b")) {
            Bytes bytes;
            if (!parseHex(text, bytes)) {
                throw ScriptError{data.line, "'" + narrow(text) + "' is not pairs of hexadecimal digits"};
            }
            return {REG_BINARY, bytes};
        }
        throw ScriptError{type.line, "'" + narrow(type.text) + "' is not a value type (s, e, d or b)"};
    }

    // Answers -1 for a character that is not a digit in this base: f is 15 in base 16 but -1 in
    // base 10, because 15 is not below 10.
    static int digit(char16_t c, int base)
    {
        int v = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                         : 99;
        return v < base ? v : -1;
    }

    static bool parseNumber(std::u16string_view text, DWORD& out)
    {
        int base = 10;
        // The length test leaves a bare 0x to the decimal branch, where the x is refused. 0x1F
        // gives 31.
        if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        if (text.empty()) {
            return false;
        }
        uint64_t n = 0;
        for (char16_t c : text) {
            int d = digit(c, base);
            if (d < 0) {
                return false;
            }
            n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            // Checking after each digit keeps n within 32 bits before the next multiplication, so
            // the 64-bit sum cannot overflow however long the text is. 4294967295 passes and
            // 4294967296 fails.
            if (n > 0xFFFFFFFFull) {
                return false;
            }
        }
        out = static_cast<DWORD>(n);
        return true;
    }

    // 0aFF gives the bytes 10 and 255, and an empty text gives empty data, which is accepted. On
    // failure out may already hold some bytes; value() throws and drops them.
    static bool parseHex(std::u16string_view text, Bytes& out)
    {
        if (text.size() % 2) {
            return false;
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            int hi = digit(text[i], 16), lo = digit(text[i + 1], 16);
            if (hi < 0 || lo < 0) {
                return false;
            }
            out.push_back(static_cast<BYTE>(hi * 16 + lo));
        }
        return true;
    }

    // Works on a finished token, so quotes, blanks or braces in a replacement cannot change how
    // the script is split. The inserted text is not searched for further % signs.
    std::u16string expand(const Token& t)
    {
        std::u16string out;
        const std::u16string& in = t.text;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] != u'%') {
                out.push_back(in[i]);
                continue;
            }
            size_t end = in.find(u'%', i + 1);
            if (end == std::u16string::npos) {
                throw ScriptError{t.line, "a '%' has no closing '%'"};
            }
            std::u16string_view name(in.data() + i + 1, end - i - 1);
            // Two percent signs stand for one: 50%% gives 50%.
            if (name.empty()) {
                out.push_back(u'%');
            } else {
                bool found = false;
                for (const auto& [key, value] : replacements) {
                    if (sameAsciiName(key, name)) {
                        out += value;
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    throw ScriptError{t.line, "%" + narrow(name) + "% has no replacement"};
                }
            }
            // Continues after the closing percent sign; without this it would be taken for the
            // start of another name.
            i = end;
        }
        return out;
    }

    Lexer lexer;
    const std::vector<std::pair<std::u16string, std::u16string>>& replacements;
};

// ---------------------------------------------------------------------------------------------
// Applying and removing

struct Failure {
    LSTATUS code;
    std::string message;
};

std::string describe(const char* action, const std::u16string& name, LSTATUS code)
{
    return std::string(action) + " '" + narrow(name) + "' failed with error " + std::to_string(code);
}

void writeValue(HKEY key, const std::u16string& name, const Value& value)
{
    // A null name addresses the key's default value; an empty name in the tree means the same.
    if (LSTATUS e = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, value.type, value.data.data(),
                                   static_cast<DWORD>(value.data.size()))) {
        throw Failure{e, describe("Writing the value", name, e)};
    }
}

// Creates the key, then its default value, then its children, each under the handle of its parent.
// That handle stays open during the recursion and is closed by UniqueRegKey even when a child
// throws.
void apply(HKEY parent, const Item& item)
{
    if (item.isValue) {
        writeValue(parent, item.name, *item.value);
        return;
    }
    if (item.forceRemove) {
        LSTATUS e = RegDeleteTreeW(parent, item.name.c_str());
        // A missing key is no failure here, since ForceRemove only asks that no old content is
        // left before the key is made anew.
        if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) {
            throw Failure{e, describe("Deleting the key", item.name, e)};
        }
    }
    HKEY created = nullptr;
    // A key that already exists is opened and keeps its other contents.
    if (LSTATUS e = RegCreateKeyExW(parent, item.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                    nullptr, &created, nullptr)) {
        throw Failure{e, describe("Creating the key", item.name, e)};
    }
    UniqueRegKey key(created);
    if (item.value) {
        writeValue(key.get(), {}, *item.value);
    }
    for (const Item& child : item.children) {
        apply(key.get(), child);
    }
}

// The counterpart of apply for unregistering. Things already gone count as removed, so a script
// can be taken out twice or after a partial loss.
void remove(HKEY parent, const Item& item)
{
    if (item.isValue) {
        LSTATUS e = RegDeleteValueW(parent, item.name.empty() ? nullptr : item.name.c_str());
        if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) {
            throw Failure{e, describe("Deleting the value", item.name, e)};
        }
        return;
    }
    // A key without NoRemove goes with everything below it, including entries the script does not
    // list, so its children need no visit. To spare a shared key, every key on the path to it must
    // carry NoRemove.
    if (!item.noRemove) {
        LSTATUS e = RegDeleteTreeW(parent, item.name.c_str());
        if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) {
            throw Failure{e, describe("Deleting the key", item.name, e)};
        }
        return;
    }
    HKEY opened = nullptr;
    LSTATUS e = RegOpenKeyExW(parent, item.name.c_str(), 0, KEY_ALL_ACCESS, &opened);
    // Takes ownership before the checks below, and holds null when the open failed.
    UniqueRegKey key(e == ERROR_SUCCESS ? opened : nullptr);
    if (e == ERROR_FILE_NOT_FOUND) {
        return;
    }
    if (e != ERROR_SUCCESS) {
        throw Failure{e, describe("Opening the key", item.name, e)};
    }
    for (const Item& child : item.children) {
        remove(key.get(), child);
    }
}

// Writes the key's default value as REG_SZ. On failure the message names the text being written,
// not the key.
void setDefault(HKEY key, const std::u16string& text)
{
    Bytes data = stringData(text);
    if (LSTATUS e = RegSetValueExW(key, nullptr, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()))) {
        throw Failure{e, describe("Writing the default value of", text, e)};
    }
}

// The path may have several levels, and RegCreateKeyExW makes those that are missing. The caller
// owns the handle and must keep the result for as long as it uses the key.
UniqueRegKey createOwnedKey(HKEY parent, const std::u16string& path)
{
    HKEY created = nullptr;
    if (LSTATUS e = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                    &created, nullptr)) {
        throw Failure{e, describe("Creating the key", path, e)};
    }
    return UniqueRegKey(created);
}

std::u16string hex(DWORD n)
{
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    // Digits come out lowest first and are put in front: 1033 gives 9, then 0, then 4, so 409. The
    // loop runs at least once, so 0 gives 0 and not an empty text.
    do {
        out.insert(out.begin(), digits[n % 16]);
        n /= 16;
    } while (n);
    return out;
}

std::u16string decimal(DWORD n)
{
    std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

} // namespace

Registrar::Registrar(HINSTANCE module) : module(module)
{
    std::string path = resources::modulePath(module);
    // Without a path neither name is defined, and a script that uses %MODULE% is then refused for
    // want of a replacement.
    if (!path.empty()) {
        std::u16string raw = fromUtf8(path);
        // MODULE carries double quotes around the path, for command lines with blanks in it;
        // MODULE_RAW is the bare path.
        addReplacement(u"MODULE", u"\"" + raw + u"\"");
        addReplacement(u"MODULE_RAW", raw);
    }
}

void Registrar::addReplacement(std::u16string_view name, std::u16string_view value)
{
    // A name given again gets the new value, so a caller can override MODULE as well. The search
    // in expand() stops at the first match, so a second entry would never be reached.
    for (auto& [key, text] : replacements) {
        if (sameAsciiName(key, name)) {
            text = value;
            return;
        }
    }
    replacements.emplace_back(name, value);
}

LSTATUS Registrar::registerScript(std::string_view script)
{
    return run(script, true);
}

LSTATUS Registrar::unregisterScript(std::string_view script)
{
    return run(script, false);
}

LSTATUS Registrar::registerResource(UINT id)
{
    auto script = resources::findData(module, u"REGISTRY", id);
    if (!script) {
        // run is not reached on this path, so the message is set here and replaces the one from an
        // earlier call.
        error = "The module has no registration script " + std::to_string(id);
        return ERROR_RESOURCE_NAME_NOT_FOUND;
    }
    return run(*script, true);
}

LSTATUS Registrar::unregisterResource(UINT id)
{
    auto script = resources::findData(module, u"REGISTRY", id);
    if (!script) {
        error = "The module has no registration script " + std::to_string(id);
        return ERROR_RESOURCE_NAME_NOT_FOUND;
    }
    return run(*script, false);
}

LSTATUS Registrar::run(std::string_view script, bool install)
{
    error.clear();
    std::vector<RootBlock> blocks;
    try {
        // The converted text is a temporary that lives to the end of this statement, and the lexer
        // only views it. The blocks hold copies of their texts and may be used afterwards.
        blocks = Parser(fromAnsi(script), replacements).script();
    } catch (const ScriptError& e) {
        error = "Line " + std::to_string(e.line) + " of the registration script: " + e.message;
        return ERROR_INVALID_DATA;
    }
    // Declared outside the try block, so it is still open when a Failure is caught and ends,
    // uncommitted, as run returns.
    registry::Transaction transaction;
    if (LSTATUS e = transaction.status()) {
        error = "The registry cannot be changed: error " + std::to_string(e);
        return e;
    }
    try {
        for (const RootBlock& block : blocks) {
            for (const Item& item : block.items) {
                install ? apply(block.root, item) : remove(block.root, item);
            }
        }
    } catch (const Failure& f) {
        error = f.message;
        return f.code; // the transaction undoes what was done
    }
    if (LSTATUS e = transaction.commit()) {
        error = "The registry cannot be changed: error " + std::to_string(e);
        return e;
    }
    return ERROR_SUCCESS;
}

LSTATUS registerTypeLibrary(const TypeLibraryRegistration& library)
{
    // The id becomes one level of a key path. A backslash in it would add levels, and an empty id
    // would leave that level without a name.
    if (library.libid.empty() || library.libid.find(u'\\') != std::u16string::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    registry::Transaction transaction;
    if (LSTATUS e = transaction.status()) {
        return e;
    }
    try {
        // Version numbers are written in hexadecimal, so 10.11 becomes the key a.b. This handle is
        // the parent of the three keys below and has to stay open until they are written.
        const UniqueRegKey version =
            createOwnedKey(HKEY_CLASSES_ROOT, u"TypeLib\\" + library.libid + u"\\" + hex(library.majorVersion) + u"." +
                                                  hex(library.minorVersion));
        setDefault(version.get(), library.helpString);
        // The locale is hexadecimal as well, 1033 giving 409\win32, whereas the flags below are
        // decimal. Each temporary key stays open until its setDefault call has finished.
        setDefault(createOwnedKey(version.get(), hex(library.locale) + u"\\win32").get(), library.path);
        setDefault(createOwnedKey(version.get(), u"FLAGS").get(), decimal(library.flags));
        setDefault(createOwnedKey(version.get(), u"HELPDIR").get(), library.helpDirectory);
    } catch (const Failure& f) {
        // Only the code goes back to the caller; the message in the Failure is dropped. The return
        // also skips the commit, so no half-written library entry is kept.
        return f.code;
    }
    return transaction.commit();
}

} // namespace platform
