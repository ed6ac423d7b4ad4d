// Wide-text helpers of the platform layer: bounded copies, case folding that
// includes the full-width capitals, formatting through the multibyte code page,
// UTF-8 one character at a time, and the key = value tokenizer.
// Capacities count characters including the terminator.
#pragma once

#include <cstdarg>
#include <cstdint>

void zurStrInit();
void zurStrExit();

const wchar_t* zurStrCopy(const wchar_t* source, wchar_t* destination, uint32_t capacity);
void zurStrAppend(uint32_t capacity, wchar_t* destination, const wchar_t* source);
bool zurStrEqual(const wchar_t* a, const wchar_t* b);
// n = 0xFFFFFFFF compares whole texts.
bool zurStrEqualNoCase(const wchar_t* a, const wchar_t* b, uint32_t n);
void zurStrLower(wchar_t* text);
wchar_t zurCharLower(wchar_t c);

// Formats on the multibyte form of the format, so %s takes a narrow string and
// %ls a wide one. A result that does not fit, or cannot be converted, leaves
// the empty text.
void zurStrFormat(wchar_t* destination, uint32_t capacity, const wchar_t* format, ...);
void zurStrFormatV(wchar_t* destination, uint32_t capacity, const wchar_t* format, va_list args);

// Encodes each code unit on its own into `output` (5 bytes: one character and
// the terminator); returns the bytes the whole text needs and sets `outCount`
// to the characters that fitted.
uint32_t zurUtf16ToUtf8(uint8_t* output, uint32_t* outCount, const wchar_t* text);
// Decodes the first character; a 4-byte sequence becomes '?'. Returns 1, or 0
// when the first sequence is cut short by the terminator (or the text is empty);
// `outBytes` receives the length of the first sequence.
uint32_t zurUtf8ToUtf16(wchar_t* output, uint32_t* outBytes, const uint8_t* text);

const wchar_t* zurStrSkipBlank(const wchar_t* text);
// Reads one token (quotes, escapes, optional stop at '=' or U+FF1D) into
// `output` (may be null) and returns the position of the character that ended it.
const wchar_t* zurStrReadToken(const wchar_t* text, wchar_t* output, uint32_t capacity,
                               bool stopAtEquals);
const wchar_t* zurStrNextItem(const wchar_t* text);

const wchar_t* zurPathFindSep(const wchar_t* text);
const wchar_t* zurPathFindLastSep(const wchar_t* text);
uint64_t zurSwap64(uint64_t value);

bool zurCharIsDigit(wchar_t c);
bool zurCharIsSpace(wchar_t c);
bool zurCharIsControl(wchar_t c);
