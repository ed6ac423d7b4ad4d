/*
 * Copies a name view into the caller's buffer, stopping at its length, at 263 bytes or at a zero
 * byte, then unquotes the copy in place.
 */
#include "graphics3d/L3DNameRef.h"

#include "base/ltxt.h"

void ltxtCopyUnquoted(char* buffer, const L3D_NAMEREF& name)
{
    uint32_t n = 0;
    if (name.text) {
        while (n < name.length && n < 263 && name.text[n] != 0) {
            buffer[n] = name.text[n];
            ++n;
        }
    }
    buffer[n] = 0;
    ltxtUnquote(buffer, 264, buffer);
}
