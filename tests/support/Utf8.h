#pragma once
// Wide texts as UTF-8, for failure messages and files the tests write.
#include <string>

namespace qvtest {

std::string utf8Of(const std::wstring& text);

}  // namespace qvtest
