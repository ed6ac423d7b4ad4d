/*
 * Converts between wide strings and UTF-8 with the Windows code page functions, each by a sizing
 * call and then a filling one.
 */
#include "tests/support/Utf8.h"

#include <windows.h>

namespace qvtest {

std::string utf8Of(const std::wstring& text)
{
    // Length -1 counts the terminator, so n - 1 characters are kept; empty text gives n = 1 and no
    // second call.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring wideOfUtf8(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

}  // namespace qvtest
