// Shared set-up of the platform tests: the core started once, a scratch folder
// under the temporary folder that each fixture removes again.
#pragma once

#include <string>

#include "platform/zurCore.h"

namespace qvtest {

inline void startPlatform()
{
    zurInit();
}

// A fresh folder "//<tmp>/qv-platform-<pid>-<n>/" (internal form, ending with
// '/'); removeScratch deletes it with everything in it.
std::wstring makeScratch();
void removeScratch(const std::wstring& internalDir);
std::wstring nativeOf(const std::wstring& internalPath);
// Whole file contents read around the platform layer.
std::string readNative(const std::wstring& internalPath);
void writeNative(const std::wstring& internalPath, const std::string& bytes);

}  // namespace qvtest
