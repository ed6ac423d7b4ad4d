#pragma once
// Squirrel source text compiled at test time with the project's Squirrel
// (16-bit characters, 64-bit integers) into the bytes of a compiled script
// file, exactly as the game's .cnut files are written, and such bytes read
// back onto a machine. The engine itself only ever loads compiled closures.
#include <cstdint>
#include <vector>

#include <squirrel.h>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// The compiled closure stream of the source (sq_writeclosure); empty when the
// source does not compile. The source name is what error reports show.
Bytes CompileScript(const wchar_t* source, const wchar_t* sourceName = L"test");

// Reads compiled bytes onto the machine (sq_readclosure) and pushes the
// closure; false, with the stack as it was, when the machine refuses them.
bool PushClosure(HSQUIRRELVM vm, const Bytes& compiled);

}  // namespace qvtest
