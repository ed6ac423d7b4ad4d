// Shared set-up of the platform tests: the core started once, a scratch folder
// under the temporary folder that each fixture removes again, settings-file
// access, and stand-ins put in place of the platform's DirectX objects.
#pragma once

#include <string>

#include "platform/zurCore.h"
#include "platform/zurDirectX.h"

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

// One key of the section "Config" of a settings file (native path); reading
// a missing key gives "<none>", writing null removes the key.
std::wstring readSetting(const std::wstring& iniPath, const wchar_t* name);
void writeSetting(const std::wstring& iniPath, const wchar_t* name, const wchar_t* value);

// Puts a stand-in (or null) in place of one of the platform's DirectX objects
// for the length of a scope, and the old object back after it.
template <class Interface, Interface*& object>
class ObjectScope {
public:
    explicit ObjectScope(Interface* standIn) : saved_(object) { object = standIn; }
    ~ObjectScope() { object = saved_; }
    ObjectScope(const ObjectScope&) = delete;
    ObjectScope& operator=(const ObjectScope&) = delete;

private:
    Interface* saved_;
};
using FakeDirect3DScope = ObjectScope<IDirect3D9, zurMswDirect3D>;
using FakeDirectInputScope = ObjectScope<IDirectInput8W, zurMswDirectInput>;

}  // namespace qvtest
