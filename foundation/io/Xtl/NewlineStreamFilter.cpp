/*
 * Rewrites line ends on their way to the next stream, passing on unchanged runs of text in one
 * piece. m_last carries the last character from one write to the next, so a split CR LF is still
 * seen as one line end.
 */
#include "Xtl/NewlineStreamFilter.h"

#include "Lang/Diagnostics.h"
#include "Lang/Throw.h"

namespace Xtl {

using Filter = BasicNewlineStreamFilter<Lang::Platform::Windows1252>;

Filter::~BasicNewlineStreamFilter()
{
    Filter::close();
}

void Filter::close()
{
    if (m_next) {
        try {
            m_next->close();
        } catch (...) {
            Lang::traceDropped("NewlineStreamFilter::close: the next stream failed to close");
        }
        m_next = nullptr;
    }
}

size_t Filter::write(const char* text, size_t count)
{
    if (count == 0) {
        return 0;
    }
    if (!text) {
        LANG_THROW(Lang::NullPointerException("Input data pointer is null"));
    }
    static const char lineEnd[] = {'\r', '\n'};
    size_t written = 0;
    size_t start = 0; // the first character not yet written
    for (size_t i = 0; i < count; ++i) {
        const char c = text[i];
        // For "a\r\nb", the CR sends "a" and then CR LF, the LF only moves start to 3, and "b"
        // goes out after the loop.
        if (c == '\r' || (c == '\n' && m_last != '\r')) {
            if (i > start) {
                written += m_next->write(text + start, i - start);
            }
            written += m_next->write(lineEnd, 2);
            start = i + 1;
        } else if (c == '\n') {
            start = i + 1; // the LF of a CR LF already written
        }
        m_last = c;
    }
    if (start < count) {
        written += m_next->write(text + start, count - start);
    }
    return written;
}

int64_t Filter::seek(int64_t offset, int32_t origin)
{
    const int64_t position = m_next->seek(offset, origin);
    if (!System::Io::isPositionQuery(offset, origin)) {
        // After a move, an LF written next no longer belongs to the CR written at the old place.
        m_last = 0;
    }
    return position;
}

} // namespace Xtl
