// The trace of one statement: what the evaluator evaluated, in postfix order ("2 u- 3 * "). Each
// entry is formatted with the UTF-16 format and cut to 255 UTF-16 units; the text is every entry
// followed by one blank.
#pragma once

#include "Lang/String.h"
#include "Xtl/Format.h"

#include <vector>

class EvalTrace {
public:
    static constexpr size_t maxEntry = 255;

    template<class... Args>
    void Append(const char16_t* format, const Args&... args)
    {
        AppendText(Xtl::format(format, args...));
    }

    Lang::String GetText() const;
    const std::vector<Lang::String>& GetEntries() const { return m_entries; }

private:
    void AppendText(Lang::String entry);

    std::vector<Lang::String> m_entries;
};
