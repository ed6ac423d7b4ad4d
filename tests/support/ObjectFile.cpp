#include "tests/support/ObjectFile.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

namespace qvtest {

ObjectField ObjectFile::Field(const std::string& name) const
{
    auto found = fields.find(name);
    if (found == fields.end()) {
        ADD_FAILURE() << "no field " << name;
        return ObjectField{0, 0};
    }
    return found->second;
}

uint32_t ObjectFile::Get(const std::string& name) const
{
    ObjectField f = Field(name);
    uint32_t value = 0;
    for (int i = 0; i < f.width && i < 4; ++i)
        value |= uint32_t(bytes[f.at + i] ^ uint8_t((f.at + i) & 0xFF)) << (8 * i);
    return value;
}

void ObjectFile::Set(const std::string& name, uint32_t value)
{
    ObjectField f = Field(name);
    for (int i = 0; i < f.width && i < 4; ++i)
        bytes[f.at + i] = uint8_t(value >> (8 * i)) ^ uint8_t((f.at + i) & 0xFF);
}

ObjectFile ReadObjectFile(const std::string& path)
{
    ObjectFile file;
    std::ifstream data(path, std::ios::binary);
    EXPECT_TRUE(data.good()) << "cannot open " << path;
    file.bytes.assign(std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>());
    std::string fieldsPath = path.substr(0, path.rfind('.')) + ".fields";
    std::ifstream list(fieldsPath);
    EXPECT_TRUE(list.good()) << "cannot open " << fieldsPath;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line);
        std::string name;
        ObjectField field{};
        if (words >> name >> field.at >> field.width)
            file.fields.emplace(name, field);
    }
    return file;
}

Bytes ObjectScramble(Bytes bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] ^= uint8_t(i & 0xFF);
    return bytes;
}

void ObjectSplice(Bytes& stored, size_t at, size_t remove, const Bytes& insert)
{
    Bytes plain = ObjectScramble(stored);
    plain.erase(plain.begin() + ptrdiff_t(at), plain.begin() + ptrdiff_t(at + remove));
    plain.insert(plain.begin() + ptrdiff_t(at), insert.begin(), insert.end());
    stored = ObjectScramble(plain);
}

}  // namespace qvtest
