/*
 * Copies at most 255 characters into the fixed buffer; a null text gives an empty message.
 */
#include "base/DExcept.h"

#include <cstddef>

namespace zolt {

DExcept::DExcept(const char* text)
{
    size_t i = 0;
    for (; text && text[i] && i < sizeof(m_message) - 1; ++i)
        m_message[i] = text[i];
    m_message[i] = '\0';
}

}  // namespace zolt
