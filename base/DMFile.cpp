/*
 * Reads a container that begins with a four-byte tag and an entry count, then holds one record per
 * entry (name length, name, offset, size), with every number a little-endian 32-bit word. Open
 * drives the parse and hands each record to _ReadEntry, which checks it against the container's
 * size and opens a window on its bytes. _Add then stores the entry in m_entries and links it into
 * one of 256 chains, picked by the byte sum of its normalised name. Find and OpenData look names
 * up in those chains under m_lock, which _Add also holds. One refused entry makes Open tear down
 * every entry already added.
 */
#include "base/DMFile.h"

#include <cstdio>
#include <cstring>

#include <ctype.h>

#include "base/DString.h"

namespace zolt {
namespace {

// Reads exactly `bytes` or throws: a short directory is a damaged container.
void ReadExact(DFile& file, void* buffer, int32_t bytes)
{
    // A short read counts as a failure, so callers never go on with part of a word or name.
    if (file.Read(buffer, bytes) != bytes)
        throw DExceptFile();
}

uint32_t ReadU32(DFile& file)
{
    unsigned char b[4];
    ReadExact(file, b, 4);
    // Bytes 01 02 00 00 give 0x0201 = 513 on any host byte order.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Normalises a copy of `name` (cut at 263 bytes) and gives its length and bucket.
uint32_t NormalizedKey(const char* name, char* key, uint8_t& bucket)
{
    // With n = kNameMax + 1 = 264, at most 263 bytes are copied and the copy is always terminated.
    DstrCopyN(key, name, DMFile::kNameMax + 1);
    DMFile::_NormalizeName(key);
    uint32_t length = uint32_t(std::strlen(key));
    unsigned sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += static_cast<unsigned char>(key[i]);
    // For "ab" the sum is 97 + 98 = 195, so the bucket is 195. "ba" lands in the same bucket,
    // which is why Find also compares length and bytes.
    bucket = uint8_t(sum);
    return length;
}

// Holds the container's lock for one scope.
class Locked {
public:
    // Leave runs in the destructor, so early returns and exceptions inside the scope still release
    // the lock.
    explicit Locked(DSection& lock) : m_lock(lock) { m_lock.Enter(); }
    ~Locked() { m_lock.Leave(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    DSection& m_lock;
};

}  // namespace

DMFile::DMFile() = default;

DMFile::~DMFile()
{
    _TearDown();
}

void DMFile::_NormalizeName(char* name)
{
    for (unsigned char* p = reinterpret_cast<unsigned char*>(name); *p;) {
        // A lead byte and its trail are skipped together, so a trail byte that falls in 'A'..'Z'
        // is not folded. A lead byte at the very end is stepped over as a single byte.
        if (isleadbyte(*p) && p[1]) {
            p += 2;
            continue;
        }
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<unsigned char>(*p + ('a' - 'A'));
        ++p;
    }
}

void DMFile::_TearDown()
{
    // Clearing m_opened first makes Find and _Add refuse at once, before the entries and buckets
    // are emptied.
    m_opened = false;
    m_entries.RemoveAll();
    std::memset(m_buckets, 0, sizeof(m_buckets));
    m_file.Close();
}

bool DMFile::Open(DFile& file)
{
    // A second Open does not reparse. It closes the current container and reports false, so the
    // caller must call Open again.
    if (m_opened) {
        _TearDown();
        return false;
    }
    m_opened = true;
    std::memset(m_buckets, 0, sizeof(m_buckets));
    // Forcing throws turns every short read into DExceptFile. The caller's own setting is put back
    // on every exit path.
    bool throwing = file.SetThrow(true);
    DstrCopyN(m_name, file.GetName(), sizeof(m_name));
    bool ok = false;
    try {
        file.Seek(0, DFile::kBegin);
        char magic[4];
        ReadExact(file, magic, 4);
        uint32_t count = ReadU32(file);
        // The count is read before the tag is checked. A wrong tag still reads both words and then
        // refuses.
        ok = std::memcmp(magic, "JQM ", 4) == 0 && m_file.OpenRange(0, -1, file);
        if (ok) {
            // The container window and every entry window take the caller's throw setting, not the
            // forced one.
            m_file.SetThrow(throwing);
            int64_t size = file.GetSize();
            for (uint32_t i = 0; ok && i < count; ++i)
                _ReadEntry(file, throwing, size, ok);
        }
    } catch (const DExceptFile&) {
        _TearDown();
        file.SetThrow(throwing);
        // Only a caller whose file was throwing sees the exception; the others get false.
        if (throwing)
            throw;
        return false;
    }
    if (!ok)
        _TearDown();
    file.SetThrow(throwing);
    return ok;
}

// One directory entry: {length, name, offset, size}. Sets `ok` to false when
// the entry cannot be taken (window outside the container, duplicate name).
void DMFile::_ReadEntry(DFile& file, bool throwing, int64_t containerSize, bool& ok)
{
    uint32_t length = ReadU32(file);
    if (length > kNameMax)
        throw DExceptFile();
    char name[kNameMax + 1];
    ReadExact(file, name, int32_t(length));
    name[length] = '\0';
    _NormalizeName(name);
    uint32_t offset = ReadU32(file);
    uint32_t size = ReadU32(file);
    // Offsets come from the file: an entry must lie wholly inside the container.
    if (uint64_t(offset) + size > uint64_t(containerSize)) {
        ok = false;
        return;
    }
    DFile window;
    if (!window.OpenRange(int32_t(offset), int32_t(size), file)) {
        ok = false;
        return;
    }
    char title[DFile::kNameMax + 1];
    // The title is cut at DFile::kNameMax bytes by snprintf.
    std::snprintf(title, sizeof(title), "%s | %s", m_name, name);
    window.SetName(title);
    window.SetThrow(throwing);
    // A false result from _Add, such as for a duplicate name, makes Open refuse the whole
    // container.
    ok = _Add(name, window);
}

bool DMFile::_Add(const char* name, DFile& window)
{
    Locked lock(m_lock);
    // Find takes m_lock again; this works because the section is recursive for the thread that
    // holds it.
    if (!m_opened || Find(name))
        return false;
    DRef<DMFileINFO> entry;
    entry.Create(1);
    entry->length = NormalizedKey(name, entry->name, entry->bucket);
    if (!entry->file.OpenRange(0, -1, window))
        return false;
    m_entries.Add(entry);
    // Appending at the tail keeps each chain in directory order.
    DMFileINFO** link = &m_buckets[entry->bucket];
    while (*link)
        link = &(*link)->next;
    *link = entry.Get();
    return true;
}

DMFile::DMFileINFO* DMFile::Find(const char* name)
{
    if (!m_opened || !name)
        return nullptr;
    char key[kNameMax + 1];
    uint8_t bucket;
    // The key is normalised into a local buffer before the lock is taken, so only the chain walk
    // runs under the lock.
    uint32_t length = NormalizedKey(name, key, bucket);
    Locked lock(m_lock);
    for (DMFileINFO* entry = m_buckets[bucket]; entry; entry = entry->next)
        if (entry->length == length && std::memcmp(entry->name, key, length) == 0)
            return entry;
    return nullptr;
}

bool DMFile::OpenData(DFile& file, const char* name)
{
    Locked lock(m_lock);
    DMFileINFO* entry = Find(name);
    return entry && file.OpenRange(0, -1, entry->file);
}

bool _lfmOpenPack(DMFile& container, const char* path)
{
    DFile file;
    if (!file.Open(DFile::kRead, path))
        return false;
    bool ok = container.Open(file);
    // The local handle is closed whether or not the parse succeeded.
    file.Close();
    return ok;
}

}  // namespace zolt
