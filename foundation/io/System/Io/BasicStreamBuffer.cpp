/*
 * Compiles the byte version once, matching the header's extern template declaration.
 */
#include "System/Io/BasicStreamBuffer.h"

namespace System::Io {

template class BasicStreamBuffer<unsigned char>;

} // namespace System::Io
