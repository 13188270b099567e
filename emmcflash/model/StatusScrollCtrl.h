// The status log: lines appended to a rich edit control, with the newest line kept as the
// bottom visible one. How many lines fit is measured once two lines can be compared (until
// then the log scrolls by the lines below the first visible one).
//
// A formatted line longer than 255 characters is dropped whole, without a trace; AddLine
// takes any length.
#pragma once

#include "Lang/String.h"
#include "Xtl/Format.h"

#include <cstdint>

class CRichEditCtrl;

class CStatusScrollCtrl {
public:
    static constexpr size_t maxFormattedLength = 255;

    // edit is not owned and must outlive the log; null: a log that shows nothing.
    explicit CStatusScrollCtrl(CRichEditCtrl* edit = nullptr) : m_edit(edit) {}
    virtual ~CStatusScrollCtrl();

    void AddLine(const Lang::String& text);

    template<class... Args>
    void AddLineF(const char16_t* format, const Args&... args)
    {
        AddFormatted(Xtl::format(format, args...));
    }

    // Appends a formatted line unless it is longer than maxFormattedLength; answers whether
    // it was appended.
    bool AddFormatted(const Lang::String& line);

private:
    void Measure();

    CRichEditCtrl* m_edit;
    int32_t m_lineCount = 0; // lines that fit in the control; 0 until measured
};
