#pragma once
// Whole contents of a file named by its native path, read with the C runtime
// so that no code under test is involved. A missing file reads empty.
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

std::vector<uint8_t> readFile(const std::string& nativePath);

}  // namespace qvtest
