// Windows paths: the input's lines (a line feed can never be part of a path) are path texts in
// narrow Windows-1252 text; the first is also read as UTF-16 units. Each is parsed, and the
// first is taken apart (root, parent, name, extension), compared, and edited with the others
// (setName, setExtension, +=).
//
// Checked besides the sanitizers:
//   - a text is a path or is refused with System::Path::Exception (a lone surrogate in the
//     UTF-16 form of the text: std::invalid_argument, by name); an edit succeeds or is refused
//     with Lang::Exception and leaves the path as it was;
//   - every parsed or joined path keeps the invariants of the canonical form: no NUL, backslashes
//     only, no empty or "." component, ".." only as one run right after the root, no closing
//     backslash except on a bare root, and a root kind and length that describe the text;
//   - the canonical text parses again to itself, and the parent joined with the name gives the
//     path back (where trimming, quotes or character references do not change the text);
//   - the comparison is reflexive and antisymmetric, and blind to letter case.
#include "FuzzSupport.h"

#include "System/Path.h"
#include "Xtl/StringCast.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using System::Path;

namespace {

std::string show(const Path& path)
{
    return Xtl::narrow(path.c_str());
}

bool isLoneSurrogateError(const std::invalid_argument& e)
{
    const std::string message = e.what();
    return message == "Unpaired UTF-16 low-surrogate" || message == "Unpaired UTF-16 high-surrogate" ||
           message == "Incomplete UTF-16 surrogate pair";
}

// The path the text makes, or nothing when it is refused as it may be.
template<class Text>
std::optional<Path> parse(const Text& text)
{
    try {
        return Path(text);
    } catch (const Path::Exception&) {
    } catch (const std::invalid_argument& e) {
        Fuzz::check(isLoneSurrogateError(e), "an unexpected refusal of a path", e.what());
    }
    return std::nullopt;
}

bool sameValue(const Path& a, const Path& b)
{
    return std::u16string(a.c_str()) == std::u16string(b.c_str()) && a.getRootKind() == b.getRootKind() &&
           a.getRootLength() == b.getRootLength();
}

// The canonical form, as the class promises it.
void checkInvariants(const Path& path, const char* what)
{
    const std::u16string text = path.c_str();
    Fuzz::check(path.toString().find('\0') == std::string::npos, what,
                [&] { return "a NUL in the text: " + show(path); });
    const uint32_t root = path.getRootLength();
    Fuzz::check(root <= text.size(), what, [&] { return "root longer than the text: " + show(path); });
    switch (path.getRootKind()) {
    case Path::Relative:
        Fuzz::check(root == 0, what, [&] { return "relative path with a root: " + show(path); });
        break;
    case Path::Rooted:
        Fuzz::check(root == 1 && text[0] == u'\\' && (text.size() == 1 || text[1] != u'\\'), what,
                    [&] { return "bad rooted root: " + show(path); });
        break;
    case Path::Volume:
        // A letter of one or two units, a colon and a backslash.
        Fuzz::check((root == 3 || root == 4) && text[root - 2] == u':' && text[root - 1] == u'\\', what,
                    [&] { return "bad volume root: " + show(path); });
        break;
    case Path::Unc: {
        Fuzz::check(root >= 4 && text[0] == u'\\' && text[1] == u'\\' && text[root - 1] == u'\\', what,
                    [&] { return "bad UNC root: " + show(path); });
        const size_t serverEnd = text.find(u'\\', 2);
        Fuzz::check(serverEnd != std::u16string::npos && serverEnd < root - 1 &&
                        text.find(u'\\', serverEnd + 1) == root - 1,
                    what, [&] { return "bad UNC root: " + show(path); });
        break;
    }
    default: Fuzz::check(false, what, "unknown root kind");
    }
    Fuzz::check(text.find(u'/') == std::u16string::npos, what, [&] { return "a slash in the text: " + show(path); });
    if (text.size() > root) {
        Fuzz::check(text.back() != u'\\', what, [&] { return "a closing backslash: " + show(path); });
    }
    bool dotsAllowed = true; // ".." only while every component so far was ".."
    size_t start = root;
    while (start < text.size()) {
        size_t end = text.find(u'\\', start);
        if (end == std::u16string::npos) {
            end = text.size();
        }
        const std::u16string component = text.substr(start, end - start);
        Fuzz::check(!component.empty(), what, [&] { return "an empty component: " + show(path); });
        Fuzz::check(component != u".", what, [&] { return "a \".\" component: " + show(path); });
        if (component == u"..") {
            Fuzz::check(dotsAllowed, what, [&] { return "a \"..\" after a name: " + show(path); });
        } else {
            dotsAllowed = false;
        }
        start = end + 1;
    }
}

// Trimming, unquoting and character references make a canonical text parse to another one;
// any other canonical text parses to itself.
bool reparsesAsIs(const std::u16string& text)
{
    if (text.empty()) {
        return true;
    }
    const auto loose = [](char16_t c) {
        return c == u'\'' || c == u'"' || c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0xA0 ||
               c >= 0x1680;
    };
    return !loose(text.front()) && !loose(text.back()) && text.find(u'&') == std::u16string::npos;
}

// Applies an edit to a copy of the path; a refused edit (Lang::Exception) leaves the copy as
// it was. Answers whether the edit was made, and the path becomes the edited copy.
template<class Edit>
bool edited(Path& path, const char* what, Edit edit)
{
    Path copy = path;
    try {
        edit(copy);
    } catch (const Lang::Exception&) {
        Fuzz::check(sameValue(copy, path), what, [&] { return "a refused edit changed the path: " + show(copy); });
        return false;
    }
    path = copy;
    return true;
}

void takeApart(const Path& path)
{
    checkInvariants(path, "a parsed path");
    const std::u16string text = path.c_str();
    if (reparsesAsIs(text)) {
        const std::optional<Path> again = parse(text);
        Fuzz::check(again && sameValue(*again, path), "the canonical text parses to another path",
                    [&] { return show(path); });
    }
    Fuzz::check(path.compare(path) == 0, "a path differs from itself", [&] { return show(path); });
    (void)path.toString();
    std::ostringstream out;
    out << path;

    std::optional<Path> root, parent, name;
    try {
        root = path.getRoot();
        parent = path.getParent();
        name = path.getName();
        (void)path.getExtension();
    } catch (const Path::Exception&) {
        return; // a piece that trims or unquotes into a refused text
    }
    if (!path.isRooted() || path.getRootLength() < text.size()) {
        // The pieces as the text holds them; trimming and unquoting may change them.
        const size_t last = text.rfind(u'\\');
        const size_t root = path.getRootLength();
        const size_t from = last == std::u16string::npos ? 0 : std::max<size_t>(last + 1, root);
        const size_t parentEnd = last == std::u16string::npos ? 0 : std::max<size_t>(last, root);
        if (name->c_str() == text.substr(from) && parent->c_str() == text.substr(0, parentEnd)) {
            Path joined = *parent;
            joined += *name;
            Fuzz::check(joined == path, "parent and name do not join to the path",
                        [&] { return show(path) + " -> " + show(*parent) + " + " + show(*name); });
        }
    }
}

void edit(const Path& path, const Path& argument)
{
    const int difference = path.compare(argument);
    const int back = argument.compare(path);
    Fuzz::check((difference < 0 && back > 0) || (difference > 0 && back < 0) || (difference == 0 && back == 0),
                "the comparison is not antisymmetric", [&] { return show(path) + " / " + show(argument); });

    Path named = path;
    edited(named, "setName", [&](Path& p) { p.setName(argument); });
    Path extended = path;
    edited(extended, "setExtension", [&](Path& p) { p.setExtension(argument); });
    Path joined = path;
    const bool refused = !edited(joined, "+=", [&](Path& p) { p += argument; });
    if (!refused) {
        checkInvariants(joined, "a joined path");
        Fuzz::check(joined.getRootKind() == path.getRootKind() && joined.getRootLength() == path.getRootLength(),
                    "a join changed the root", [&] { return show(joined); });
    }
}

std::u16string upperAscii(std::u16string text)
{
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines;
    std::string input = Fuzz::bytes(data, size);
    for (size_t start = 0; lines.size() < 3;) {
        const size_t end = input.find('\n', start);
        lines.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }

    std::vector<Path> paths;
    for (const std::string& line : lines) {
        if (std::optional<Path> path = parse(line)) {
            paths.push_back(*path);
        }
    }
    if (std::optional<Path> wide = parse(Fuzz::units(data, size))) {
        takeApart(*wide);
    }
    if (paths.empty()) {
        return 0;
    }

    const Path& first = paths[0];
    takeApart(first);
    const std::u16string upper = upperAscii(first.c_str());
    if (reparsesAsIs(upper)) {
        if (std::optional<Path> shouted = parse(upper)) {
            Fuzz::check(*shouted == first, "paths differ by letter case", [&] { return show(first); });
        }
    }
    for (size_t i = 1; i < paths.size(); ++i) {
        takeApart(paths[i]);
        edit(first, paths[i]);
    }
    edit(first, first);
    return 0;
}
