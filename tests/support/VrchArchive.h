// Resource archives made at test time: the VRCH layout of the platform's
// archive reader, with loose bytes for members.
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
