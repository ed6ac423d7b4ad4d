#pragma once
// Object files written by tools/make-vqo, with the list of where each named
// field sits, so that tests can read and damage fields by name. The bytes are
// kept as stored (each byte XORed with the low 8 bits of its offset); Get and
// Set work on the values before that step.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

struct ObjectField {
    size_t at;
    int width;
};

struct ObjectFile {
    Bytes bytes;
    std::map<std::string, ObjectField> fields;

    bool Has(const std::string& name) const { return fields.count(name) != 0; }
    ObjectField Field(const std::string& name) const;  // a missing name fails the test
    uint32_t Get(const std::string& name) const;
    void Set(const std::string& name, uint32_t value);
};

// Reads `path` (a ".vqo" file) and the field list beside it (".fields").
ObjectFile ReadObjectFile(const std::string& path);

// Stored bytes <-> plain bytes (the step is its own inverse).
Bytes ObjectScramble(Bytes bytes);
// Replaces `remove` plain bytes at `at` by `insert`, keeping the stored
// form correct for every byte after the change.
void ObjectSplice(Bytes& stored, size_t at, size_t remove, const Bytes& insert);

// Plain bytes of a bone list nested `depth` levels deep, one bone per level:
// the bone at level k (1-based, also its number in pre-order) is named
// `prefix` followed by k and has its pivot at `pivot`.
Bytes ObjectBoneChain(uint32_t depth, const std::string& prefix, const float pivot[3]);
// Replaces the bone list of part `part` (from its count up to the part's
// shader options) by `list`, plain bytes. Fields behind the list move with
// it; fields inside the old list are gone.
void ObjectReplaceBones(ObjectFile& file, uint32_t part, const Bytes& list);

}  // namespace qvtest
