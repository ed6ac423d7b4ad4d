#pragma once
// Wide texts as UTF-8 and back, for failure messages, files the tests write
// and paths built from the build's folders.
#include <string>

namespace qvtest {

std::string utf8Of(const std::wstring& text);
std::wstring wideOfUtf8(const std::string& text);

}  // namespace qvtest
