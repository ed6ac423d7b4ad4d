#pragma once

// Tokenizer for 8-bit text in the process's double-byte code page (Shift-JIS
// in the game). Functions advance a text cursor; CR, LF and the terminating
// zero end a line and are never consumed by reading a character. Double-byte
// characters are read whole and never split when copied; when reading, a lead
// byte cut off by the end of the text ends it, so nothing reads past the
// terminator.
// Spaces are tab, space and the ideographic space 0x8140.
#include <cstddef>
#include <cstdint>

// Advances over spaces; stops before anything else or at a line end.
void ltxtSkipSpace(const char** cursor);
// Advances to the end of the line and then over every CR and LF after it.
void ltxtSkipLine(const char** cursor);
// Skips spaces and copies the next word into the buffer (at most size - 1
// bytes, always terminated; what does not fit is dropped but still read).
// Returns the word's first byte in the text; the cursor stops after the word.
const char* ltxtGetWord(const char** cursor, char* buffer, size_t size);
// Copies the source up to its line end without double quotes and backslash
// escapes, with the same fit rule as ltxtGetWord. buffer may be source.
void ltxtUnquote(char* buffer, size_t size, const char* source);
// Reads one "key = value" pair. Lengths are raw byte counts (quotes and
// backslashes included) for the caller to copy and unquote. lineEnd, which
// must not be null, is set once the line is used up; while it is set the call
// returns nothing. Any other output may be null.
void ltxtGetKeyValue(const char** cursor, const char** keyStart, uint32_t* keyLength,
                     const char** valueStart, uint32_t* valueLength, bool* lineEnd);
// Copies the text with ASCII capitals lower-cased and double-byte characters
// unchanged; a lead byte cut off by the end is copied alone. The destination
// must hold the whole text; it may be the source.
void ltxtCopyLower(const char* source, char* destination);
