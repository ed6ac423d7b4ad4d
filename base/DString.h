#pragma once
// 8-bit text in the process's ANSI code page (Shift-JIS in the game), and the
// helpers that compare, convert and split it. Every helper steps over a
// double-byte character (isleadbyte) as one unit, so a trail byte is never
// taken for a separator, a dot or a letter. Texts are zero-terminated; a null
// text reads as "". Paths are cut to 263 characters, never refused.
#include <cstdint>
#include <string>

#include "base/DObject.h"
#include "base/DRef.h"

namespace zolt {

// Counted string. The capacity grows in steps of 32 bytes; a string that never
// held text has no buffer and reads as "".
class DString : public DObject {
public:
    DString() = default;
    DString(const char* text);
    DString(const DString& other);  // copies the text; buffers are never shared between strings
    DString& operator=(const DString& other);
    ~DString() override;

    void Reserve(uint32_t n);
    DRef<char> GetRef() const;  // shares the buffer (count + 1); without one, an uncounted ""
    // Replaces the first m characters with the first n of the text; a null
    // text or n = 0 empties the string instead.
    void Replace(uint32_t m, const char* text, uint32_t n);
    void Assign(const char* text);
    void Append(const char* text);
    void UpdateLength();  // after the buffer was written directly
    bool Equals(const char* text) const;

    const char* Get() const { return m_buffer.IsEmpty() ? "" : m_buffer.Get(); }
    char* GetBuffer() const { return m_buffer.Get(); }  // null without a buffer
    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }

private:
    void _Move(uint32_t to, uint32_t from, uint32_t count);

    DRef<char> m_buffer;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
};

// --- comparison: 0 for equal, 1 for different; none gives an order -----------
int DstrCompareN(const char* a, const char* b, uint32_t n);
int DstrCompare(const char* a, const char* b);
// ASCII letters fold; double-byte characters and bytes from 0x80 compare exactly.
int DstrCompareNoCaseN(const char* a, const char* b, uint32_t n);
int DstrCompareNoCase(const char* a, const char* b);

// --- copying ------------------------------------------------------------------
void DstrCopyN(char* destination, const char* text, uint32_t n);  // at most n - 1 characters, terminated
void DstrCopy(char* destination, const char* text);
void DstrCat(char* destination, const char* text);

// --- 16-bit character codes (lead x 256 + trail, not Unicode) ---------------------
uint32_t DstrToCodesN(uint16_t* destination, const char* text, uint32_t n);  // codes written
uint32_t DstrToCodes(const char* text, uint16_t* destination);
uint32_t DstrFromCodesN(char* destination, const uint16_t* codes, uint32_t n);  // bytes written + 1
uint32_t DstrFromCodes(char* destination, const uint16_t* codes);
// The character at the cursor, advancing past it; 0 without advancing at the
// end of the text, at CR and at LF.
uint32_t DstrGetChar(const char** cursor);

// --- wide text for Windows -----------------------------------------------------
// The program's 8-bit text is Shift-JIS (code page 932) whatever the system's
// ANSI code page, so it meets Windows through the "W" functions, converted
// here; an "A" function would read it in the ANSI code page. A null text
// reads as "". Bytes that make no character, and characters that Shift-JIS
// lacks, become the code page's default character.
std::wstring DstrToWide(const char* text);
std::string DstrFromWide(const wchar_t* text);
// For names that must lead Windows back to the same file: no look-alike is
// ever put in place of a character ("e" for "\u00e9"). False when a character
// has no Shift-JIS form; *narrow then holds the default character in its
// place and serves only to show the name.
bool DstrFromWideExact(const wchar_t* text, std::string* narrow);

// --- paths: buffers of DpathBufferSize characters ------------------------------------
constexpr uint32_t DpathBufferSize = 264;

// Directory with forward slashes and a closing slash (empty without a
// separator), name without extension, extension without the dot. Any output
// may be null.
void DpathSplit(const char* path, char* directory, char* name, char* extension);
void DpathSplitDrive(const char* path, char* drive, char* directory, char* name);
void DpathJoin(const char* directory, char* result, const char* name, const char* extension);
void DpathAppend(const char* prefix, char* buffer);  // buffer becomes prefix + buffer
// Makes a path relative to the base directory absolute; drive-qualified and
// rooted paths keep their own folder.
DString DpathResolve(const char* path, const char* base);
void DpathToSlash(char* text);
bool DpathIsFile(const char* path);

}  // namespace zolt
