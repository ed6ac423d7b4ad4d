#pragma once
// "JQM " multi-file containers: one file holding named entries back to back
// behind a little-endian directory. Each entry opens as a file-object window
// on the container's handle. Entry names compare without regard to ASCII case
// (double-byte characters compare exactly); names are only ever matched,
// never used as paths.
#include <cstdint>

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DSection.h"

namespace zolt {

class DMFile : public DObject {
public:
    static constexpr uint32_t kNameMax = 263;

    struct DMFileINFO {
        uint32_t length = 0;              // of the normalised name
        char name[kNameMax + 1] = {};     // normalised
        uint8_t bucket = 0;               // byte sum of the name, modulo 256
        DFile file;                       // the entry's data; named "container | entry"
        DMFileINFO* next = nullptr;       // next entry of the same bucket
    };

    DMFile();
    ~DMFile() override;
    DMFile(const DMFile&) = delete;
    DMFile& operator=(const DMFile&) = delete;

    // Parses the container that `file` holds (offsets count from its first
    // byte). A bad or truncated directory, a name above 263 bytes, a duplicate
    // name or an entry reaching past the end refuses the whole container.
    // Truncation and over-long names throw DExceptFile when `file` throws,
    // else give false. On an already opened container: closes it, false.
    bool Open(DFile& file);
    DMFileINFO* Find(const char* name);
    // Opens the closed `file` as a window on the entry.
    bool OpenData(DFile& file, const char* name);
    bool IsOpened() const { return m_opened; }

    // Folds 'A' to 'Z' in place, stepping over double-byte characters whole.
    static void _NormalizeName(char* name);

private:
    void _ReadEntry(DFile& file, bool throwing, int64_t containerSize, bool& ok);
    bool _Add(const char* name, DFile& window);
    void _TearDown();

    bool m_opened = false;
    DFile m_file;
    DSection m_lock;
    DList<DMFileINFO> m_entries;
    DMFileINFO* m_buckets[256] = {};
    char m_name[DFile::kNameMax + 1] = {};
};

// Opens `path` for reading and parses it into `container`, which keeps its
// own window on the handle. False when the file cannot be opened or parsed.
bool _lfmOpenPack(DMFile& container, const char* path);

}  // namespace zolt
