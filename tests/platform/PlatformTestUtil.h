// Shared set-up of the platform tests: the core started once, settings-file
// access and damage, and stand-ins put in place of the platform's DirectX objects.
#pragma once

#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/zurConfig.h"
#include "platform/zurCore.h"
#include "platform/zurDirectX.h"
#include "platform/zurReport.h"
#include "tests/support/Damage.h"
#include "tests/support/FakeDirect3D.h"
#include "tests/support/FakeDirectInput.h"
#include "tests/support/ReportCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WindowDriver.h"

namespace qvtest {

inline void startPlatform()
{
    zurInit();
}

// One key of the section "Config" of a settings file (native path); reading
// a missing key gives "<none>", writing null removes the key.
std::wstring readSetting(const std::wstring& iniPath, const wchar_t* name);
void writeSetting(const std::wstring& iniPath, const wchar_t* name, const wchar_t* value);

// Damaged copies of a settings file (text in the profile format): every cut
// of it, and each "key=value" line with its value set to 0, -1, huge values,
// one more and one less than its own, junk, nothing and an overlong text.
std::vector<Variant> settingsDamageOf(const std::string& whole);
// Writes each variant to a file of its own in `dir` (internal form) and runs
// `load` on that file's native path, under a gtest trace naming the variant.
// A new name for each, as the system keeps the last files it read.
void sweepSettings(const std::wstring& dir, const std::vector<Variant>& variants,
                   const std::function<void(const std::wstring& iniPath)>& load);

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

// The Windows layer started for the length of a scope, with its per-user
// folders under an application folder of their own ("qv-<owner>-<pid>",
// removed afterwards), message boxes that show nothing and questions that
// are answered No without being shown. `settings` is
// written as the settings file first when not empty.
class MswSession {
public:
    explicit MswSession(const wchar_t* owner, const std::string& settings = std::string(), bool start = true);
    ~MswSession();
    MswSession(const MswSession&) = delete;
    MswSession& operator=(const MswSession&) = delete;

    // Internal paths of the files the layer uses.
    std::wstring settingsPath() const;
    std::wstring logPath() const;
    // Both per-user folders of the application (native).
    std::wstring localFolder() const;
    std::wstring roamingFolder() const;

private:
    ZurMessageBoxFunc previousBox_;
    ZurQuestionFunc previousQuestion_;
    std::wstring appDir_;
};

// The characters of `text` that `font` draws as the box of a character it
// lacks (the box of U+FFFF, which no font has) or draws with no ink at all;
// spaces and control characters aside. Each is drawn alone into a bitmap
// section as a control or a message box draws text, linked fonts included.
std::wstring boxedCharacters(HFONT font, const std::wstring& text);

// A machine for the setup window: the setup window's module started in a
// session of its own (MswSession, without the rest of the Windows layer),
// one full graphics card, a keyboard with key names and two attached pads
// ("Fake Pad One": X and Y axes, one hat and 8 buttons, 16 elements; "Tiny
// Pad": 2 buttons), and a description with the game's 14 display modes, two
// key layouts and two pad rows. The Yes/No question is answered by
// `answer` and counted; message boxes show nothing.
class SetupStand {
public:
    explicit SetupStand(const wchar_t* owner, const std::string& settings = std::string());
    ~SetupStand();
    SetupStand(const SetupStand&) = delete;
    SetupStand& operator=(const SetupStand&) = delete;

    // The settings file (native path).
    std::wstring ini() const;
    // Instance GUID texts as the settings file stores them.
    static const wchar_t* const padOneText;
    static const wchar_t* const tinyPadText;
    static const GUID padOneGuid;
    static const GUID tinyPadGuid;

    MswSession session;
    FakeDirect3D d3d;
    FakeDirectInput dinput;
    FakeInputDevice keyboard{256};
    FakeInputDevice padOne{80};
    FakeInputDevice tinyPad{80};
    FakeDirect3DScope d3dScope{&d3d};
    FakeDirectInputScope dinputScope{&dinput};
    ZurVideoSetting video = {};
    ZurInputSetting input = {};
    ZurMswConfigInfo info = {};
    // Keeps the run's reports off the console.
    ReportCapture reports{ReportCapture::Errors::Record};

    static bool answer;
    static std::vector<std::wstring> questions;  // "caption|text", in order

private:
    ZurQuestionFunc previousQuestion_;
};

// Runs the stand's setup window shown, with the driver's steps; a step that
// never came through fails the test.
ZurResult runShown(SetupStand& stand, WindowDriver& driver);

}  // namespace qvtest
