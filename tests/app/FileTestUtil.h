// Files for the app tests, made at test time: loose files and VRCH archives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ScratchDir.h"

namespace qvtest {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text);
// The archive's bytes: header, directory, members, every byte scrambled.
Bytes vrchArchive(const std::vector<std::pair<std::wstring, Bytes>>& members);

}  // namespace qvtest
