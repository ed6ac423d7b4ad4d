/*
 * Reads a generated object file with its field list, and reads and writes little-endian fields
 * through the per-offset XOR in place. Bone lists are rebuilt by descrambling, editing plain bytes
 * and scrambling again. Field offsets are plain-byte offsets, so a splice that shifts bytes must
 * also move the map.
 */
#include "tests/support/ObjectFile.h"

#include <cstring>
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
        // A missing field records a failure but lets the test go on; the zero-width field makes
        // Get return 0 and Set change nothing.
        return ObjectField{0, 0};
    }
    return found->second;
}

uint32_t ObjectFile::Get(const std::string& name) const
{
    ObjectField f = Field(name);
    uint32_t value = 0;
    // Each byte is unscrambled with its own offset before joining little-endian, and widths above
    // 4 stop at 4 bytes. For example, a 2-byte field at 0x100 stored as 0x34 0x13 reads 0x34 ^
    // 0x00 and 0x13 ^ 0x01, giving 0x1234.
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
    // The field list sits beside the object with the extension swapped, so a/b.vqo gives
    // a/b.fields. Lines that don't parse as name, offset and width are skipped.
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
    // The edit is made on plain bytes because the scramble depends on position: every byte after
    // the change moves and must be scrambled again with its new offset.
    plain.erase(plain.begin() + ptrdiff_t(at), plain.begin() + ptrdiff_t(at + remove));
    plain.insert(plain.begin() + ptrdiff_t(at), insert.begin(), insert.end());
    stored = ObjectScramble(plain);
}

namespace {

void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutFloat(Bytes& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(out, v);
}

}  // namespace

Bytes ObjectBoneChain(uint32_t depth, const std::string& prefix, const float pivot[3])
{
    Bytes out;
    PutU32(out, depth != 0 ? 1 : 0);  // the list of the top bone
    for (uint32_t level = 1; level <= depth; ++level) {
        const std::string name = prefix + std::to_string(level);
        PutU32(out, uint32_t(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        PutU32(out, 0);  // no weight map
        for (int k = 0; k < 3; ++k)
            PutFloat(out, pivot[k]);
        for (int k = 0; k < 3; ++k)
            PutFloat(out, 0);  // vector2
        PutU32(out, level < depth ? 1 : 0);  // the list one level down
    }
    return out;
}

void ObjectReplaceBones(ObjectFile& file, uint32_t part, const Bytes& list)
{
    const std::string stem = "parts[" + std::to_string(part) + "].";
    const size_t at = file.Field(stem + "bones.count").at;
    const size_t end = file.Field(stem + "shaderOpts.count").at;
    ObjectSplice(file.bytes, at, end - at, list);
    std::map<std::string, ObjectField> moved;
    for (const auto& named : file.fields) {
        ObjectField field = named.second;
        if (field.at >= end)
            field.at = field.at - end + at + list.size();
        else if (field.at > at || (field.at == at && named.first != stem + "bones.count"))
            continue;
        moved.emplace(named.first, field);
    }
    file.fields = moved;
}

}  // namespace qvtest
