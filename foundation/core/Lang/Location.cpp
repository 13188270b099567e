#include "Lang/Location.h"

#include <utility>
#include <vector>

namespace Lang {
namespace {

bool isIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// This file's own path tells where the source root is.
std::string_view sourceRoot()
{
    constexpr std::string_view self = __FILE__;
    constexpr std::string_view tail = "foundation/core/Lang/Location.cpp";
    if (endsWith(self, tail)) {
        return self.substr(0, self.size() - tail.size());
    }
    return {};
}

// "T = App::Property; U = int" -> pairs. Values may hold "; " only inside brackets.
std::vector<std::pair<std::string_view, std::string_view>> parseWith(std::string_view with)
{
    std::vector<std::pair<std::string_view, std::string_view>> out;
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i <= with.size(); ++i) {
        char c = i < with.size() ? with[i] : ';';
        if (c == '<' || c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if ((c == '>' || c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ';' && depth == 0) {
            std::string_view item = with.substr(start, i - start);
            while (!item.empty() && item.front() == ' ') {
                item.remove_prefix(1);
            }
            size_t eq = item.find(" = ");
            if (eq != std::string_view::npos) {
                out.emplace_back(item.substr(0, eq), item.substr(eq + 3));
            }
            start = i + 1;
        }
    }
    return out;
}

// Replaces each whole identifier `name` (not after "::") by `value`.
std::string substitute(const std::string& text, std::string_view name, std::string_view value)
{
    if (name.empty()) {
        return text;
    }
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, name.size(), name) == 0 &&
            (i == 0 || (!isIdentifierChar(text[i - 1]) && text[i - 1] != ':')) &&
            (i + name.size() == text.size() || !isIdentifierChar(text[i + name.size()]))) {
            out.append(value);
            i += name.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

bool isOperatorAt(std::string_view s, size_t i)
{
    static constexpr std::string_view op = "operator";
    return s.compare(i, op.size(), op) == 0 && (i == 0 || !isIdentifierChar(s[i - 1])) &&
           (i + op.size() == s.size() || !isIdentifierChar(s[i + op.size()]));
}

} // namespace

Location::Location(const char* file, int line, const char* prettyFunction)
{
    m_text.append(relativeFile(file ? file : ""));
    m_text.push_back('(');
    m_text.append(std::to_string(line));
    m_text.append(") : ");
    m_text.append(functionName(prettyFunction ? prettyFunction : ""));
}

std::string_view Location::relativeFile(std::string_view file)
{
    std::string_view root = sourceRoot();
    if (!root.empty() && file.size() > root.size() && file.substr(0, root.size()) == root) {
        file.remove_prefix(root.size());
    }
    // A compiler handed a path relative to its build folder (a compiler cache with a base
    // folder does that) names the source as "../foundation/...": the climb is not part of
    // the name.
    if (!file.empty() && file.front() != '/') {
        while (file.starts_with("../") || file.starts_with("./")) {
            file.remove_prefix(file.starts_with("./") ? 2 : 3);
        }
    }
    return file;
}

std::string Location::functionName(std::string_view s)
{
    // The template arguments: "... [with T = App::Property; U = int]".
    std::vector<std::pair<std::string_view, std::string_view>> with;
    if (endsWith(s, "]")) {
        size_t at = s.rfind(" [with ");
        if (at != std::string_view::npos) {
            with = parseWith(s.substr(at + 7, s.size() - at - 8));
            s = s.substr(0, at);
        }
    }
    // Qualifiers after the parameter list.
    for (bool again = true; again;) {
        again = false;
        for (std::string_view q : {" const", " volatile", " &&", " &", " noexcept"}) {
            if (endsWith(s, q)) {
                s.remove_suffix(q.size());
                again = true;
            }
        }
    }
    // The parameter list.
    if (endsWith(s, ")")) {
        int depth = 0;
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ')') {
                ++depth;
            } else if (s[i] == '(' && --depth == 0) {
                s = s.substr(0, i);
                break;
            }
        }
    }
    // The return type and specifiers end at the last blank outside brackets before the
    // name; an operator's name may hold blanks and brackets of its own.
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (depth == 0 && isOperatorAt(s, i)) {
            break;
        }
        char c = s[i];
        if (c == '<' || c == '(' || c == '[') {
            ++depth;
        } else if ((c == '>' || c == ')' || c == ']') && depth > 0) {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
        }
    }
    std::string name(s.substr(start));
    for (const auto& [param, value] : with) {
        name = substitute(name, param, value);
    }
    return name;
}

} // namespace Lang
