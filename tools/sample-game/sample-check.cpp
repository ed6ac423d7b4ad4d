// sample_check: reads the sample game's data the way the game reads it, with
// the engine's own readers, so that a sample the game would refuse fails the
// build instead of the player. A console program for the build machine, run
// under Wine by tools/make-sample-game.
//   sample_check FOLDER
// FOLDER holds system.dat, res.dat and ver. Every member of both archives is
// opened through the mounted archives and the pack layer, as the game opens
// it, and read by its extension: compiled scripts (.cnut) by the script
// loader's closure reader, images (.png) by the image loader, sounds (.wav,
// .ogg, .mp3) by the sound decoder to their end, models (.vqo) by the 3D
// object loader, sound-effect groups (.prp) for their rows' wave files.
// Effect files are not read here: their data sets are checked against the
// definition, whose texture pages need a device.
// Exit code 0 when everything reads; 1 after naming the first member that
// does not; 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include <squirrel.h>

#include "app/LFmZurvo.h"
#include "app/ScriptContext.h"
#include "base/DExcept.h"
#include "base/DFile.h"
#include "base/DRef.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DObjectData.h"
#include "image/DImage.h"
#include "image/DimgLoad.h"
#include "platform/zurArchive.h"
#include "platform/zurCore.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "sound/DWave.h"

namespace {

std::wstring g_lastReport;

void printLine(const std::wstring& text)
{
    std::wstring line = L"sample_check: " + text + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), &utf8[0], n, nullptr, nullptr);
    std::fputs(utf8.c_str(), stderr);
}

void keepReport(int kind, const wchar_t* text)
{
    if (kind <= ZUR_REPORT_WARNING)
        g_lastReport = text;
}

// Errors end the check of the member at hand, as they end the game.
int throwOnError(int kind)
{
    if (kind == ZUR_REPORT_ERROR)
        throw LExceptGame();
    return 0;
}

bool endsWith(const std::string& name, const char* tail)
{
    size_t n = std::strlen(tail);
    return name.size() >= n && _stricmp(name.c_str() + name.size() - n, tail) == 0;
}

// The member names of a VRCH archive from its directory (the archive layer
// itself only answers requests by name).
std::vector<std::string> memberNames(const std::wstring& path)
{
    std::vector<std::string> names;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return names;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] ^= static_cast<unsigned char>(i & 0xFF);
    auto be32 = [&](size_t at) {
        return at + 4 <= bytes.size() ? uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                                            uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3])
                                      : 0u;
    };
    uint32_t count = be32(16);
    size_t at = 20;
    for (uint32_t i = 0; i < count && at + 4 <= bytes.size(); ++i) {
        uint32_t units = be32(at);
        at += 4;
        std::string name;
        for (uint32_t u = 0; u < units && at + 1 < bytes.size(); ++u, at += 2)
            name += char(bytes[at + 1]);  // the sample's names are ASCII
        at += 8;
        names.push_back(name);
    }
    return names;
}

void checkScript(const std::string& name)
{
    zolt::DFile file;
    lfmOpenPackData(0, file, name.c_str());
    int32_t size = file.GetSize();
    std::vector<unsigned char> data(size_t(size > 0 ? size : 0));
    if (size <= 0 || file.Read(data.data(), size) != size)
        throw std::string("cannot be read");
    HSQUIRRELVM vm = sq_open(1024);
    ScriptObject closure = scriptReadClosure(data.data(), data.size(), vm);
    bool ok = !closure.isNull();
    closure = ScriptObject();
    sq_close(vm);
    if (!ok)
        throw std::string("is not a compiled script");
}

void checkImage(const std::string& name)
{
    zolt::DFile file;
    lfmOpenPackData(0, file, name.c_str());
    zolt::DImage image;
    if (!DimgLoad(file, image))
        throw std::string("is not an image the loader reads");
}

void checkSound(const std::string& name)
{
    zolt::DFile file;
    lfmOpenPackData(0, file, name.c_str());
    zolt::DWave wave;
    if (!wave.Open(file) || !wave.BeginDecode())
        throw std::string("is not a sound the decoder opens");
    std::vector<char> pcm(65536);
    uint64_t total = 0;
    int32_t n;
    while ((n = wave.Read(pcm.data(), int32_t(pcm.size()))) > 0)
        total += uint64_t(n);
    wave.EndDecode();
    wave.Close();
    if (n < 0 || total == 0)
        throw std::string("does not decode to its end");
}

void checkModel(const std::string& name)
{
    zolt::DFile file;
    lfmOpenPackData(0, file, name.c_str());
    L3DObjectData data;
    data.Load(file);
}

// Every row's wave file must be in the archives, beside the group file.
void checkGroup(const std::string& name)
{
    zolt::DFile file;
    lfmOpenPackData(0, file, name.c_str());
    int32_t size = file.GetSize();
    std::string text(size_t(size > 0 ? size : 0), '\0');
    if (size > 0 && file.Read(&text[0], size) != size)
        throw std::string("cannot be read");
    std::string folder = name.substr(0, name.find_last_of('/') + 1);
    for (size_t at = text.find("name="); at != std::string::npos; at = text.find("name=", at + 5)) {
        size_t end = text.find_first_of(" \t\r\n", at);
        std::string wave = folder + text.substr(at + 5, end == std::string::npos ? end : end - at - 5) + ".wav";
        if (!lfmIsPackDataExist(0, wave.c_str()))
            throw std::string("names the missing sound ") + wave;
    }
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) {
        printLine(L"usage: sample_check FOLDER");
        return 2;
    }
    std::wstring folder = argv[1];
    LocalFree(argv);
    if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\')
        folder += L'/';

    zurInit();
    zurSetReportCallback(keepReport);
    zurSetFatalHook(throwOnError);
    zurSetMessageBox(zurMessageBoxNone);
    // The 3D library's reports are collected, never shown in a box.
    l3dReportMode = 2;
    zolt::DRef<LFmZurvo> packOverride;
    packOverride.Create(1);
    lfmReleasePacks();
    lfmRegistPack("");
    lfmRegistOverride(zolt::DRef<LFmOverride>(packOverride));

    int checked = 0;
    for (const wchar_t* archive : {L"system.dat", L"res.dat"}) {
        std::wstring path = folder + archive;
        // Mounted as the game mounts it (the archive layer takes internal
        // paths with '/').
        std::wstring internal = L"//" + path;
        for (wchar_t& c : internal)
            if (c == L'\\')
                c = L'/';
        if (zurArchiveMount(internal.c_str()) < 0) {
            printLine(std::wstring(archive) + L" does not mount");
            return 1;
        }
        for (const std::string& name : memberNames(path)) {
            try {
                if (endsWith(name, ".cnut"))
                    checkScript(name);
                else if (endsWith(name, ".png"))
                    checkImage(name);
                else if (endsWith(name, ".wav") || endsWith(name, ".ogg") || endsWith(name, ".mp3"))
                    checkSound(name);
                else if (endsWith(name, ".vqo"))
                    checkModel(name);
                else if (endsWith(name, ".prp"))
                    checkGroup(name);

                ++checked;
            } catch (const std::string& why) {
                printLine(std::wstring(archive) + L": " + std::wstring(name.begin(), name.end()) + L" " +
                          std::wstring(why.begin(), why.end()));
                return 1;
            } catch (const LExceptGame&) {
                printLine(std::wstring(archive) + L": " + std::wstring(name.begin(), name.end()) + L": " +
                          g_lastReport);
                return 1;
            } catch (const zolt::DExcept&) {
                printLine(std::wstring(archive) + L": " + std::wstring(name.begin(), name.end()) +
                          L" is refused by its reader");
                return 1;
            }
        }
    }
    FILE* ver = _wfopen((folder + L"ver").c_str(), L"rb");
    unsigned char version[4];
    bool verOk = ver && std::fread(version, 1, 4, ver) == 4;
    if (ver)
        std::fclose(ver);
    if (!verOk) {
        printLine(L"ver is missing or shorter than 4 bytes");
        return 1;
    }
    std::printf("sample_check: %d members read\n", checked);
    return 0;
}
