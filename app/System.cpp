/*
 * Builds and runs the program-wide System. initWith creates, in order, the main window, the 3D
 * device on the chosen adapter, sound, the renderer and input mapping. For a host or join mode it
 * adds the network lockstep, then the slot button trackers and music, and finally loads the
 * parameter file before marking the object initialised. update runs once per frame: window
 * messages, input, then either lounge records and the exchange or the close request, then one
 * script collection step. The scripts' integer and text parameters persist in a big-endian file
 * that ParameterReader reads and saveStep writes step by step, where a test hook can make any
 * named step fail.
 */
#include "app/System.h"

#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include <windows.h>

#include "app/AppMain.h"
#include "app/BgmPlayer.h"
#include "app/Config.h"
#include "app/Engine.h"
#include "app/File.h"
#include "app/InputMapper.h"
#include "app/Net.h"
#include "app/NetConfig.h"
#include "app/ScriptContext.h"
#include "base/DFile.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurButton.h"
#include "platform/zurConfig.h"
#include "platform/zurCore.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurWindow.h"
#include "sound/LSeManager.h"

System* g_system = nullptr;

namespace {

// Shared report format for every parameter-file step; the %s receives the step name.
const wchar_t kIoError[] = L"Error: [%s] ファイル操作でエラーが発生しました。";

// Test hook set through systemseam::SetWriteFault; while null, every write step runs.
systemseam::WriteFault writeFault = nullptr;

// Reads big-endian fields from the whole file's bytes. A field that does not
// fit in what is left is the named read's error, before anything is made.
class ParameterReader {
public:
    // Holds a reference, so the byte vector must outlive the reader; reading starts at offset 0.
    ParameterReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    uint32_t u32(const char* step)
    {
        need(4, step);
        const uint8_t* p = &bytes_[at_];
        at_ += 4;
        // Big-endian: the bytes 00 00 01 02 give 258.
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    uint16_t u16(const char* step)
    {
        need(2, step);
        const uint8_t* p = &bytes_[at_];
        at_ += 2;
        return static_cast<uint16_t>(p[0] << 8 | p[1]);
    }
    // Whether `count` records of `size` bytes can still follow.
    void need(uint64_t count, uint64_t size, const char* step)
    {
        // Every read checks first, so at_ never passes the size and this subtraction cannot wrap.
        uint64_t left = bytes_.size() - at_;
        // Dividing instead of multiplying count by size avoids overflow: with 10 bytes left and
        // 4-byte records, a count of 3 fails because 3 > 10 / 4 = 2.
        if (count > left / size)
            zurReport(ZUR_REPORT_ERROR, kIoError, step);
    }
    void need(uint64_t size, const char* step) { need(1, size, step); }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

// One step of the save, skipped when the seam makes it fail; a failure is
// fatal.
template <class Step>
void saveStep(const char* step, Step run)
{
    // Short-circuit: when the hook returns true for this step name, run is never called and the
    // step counts as failed.
    bool ok = !(writeFault && writeFault(step)) && run();
    if (!ok)
        zurReport(ZUR_REPORT_ERROR, kIoError, step);
}

std::wstring nativePath(const std::wstring& path)
{
    wchar_t out[MAX_PATH + 1];
    // A result above MAX_PATH means the path did not fit; the empty string then tells the caller
    // there is no path.
    uint32_t needed = zurPathToNativeAbsolute(out, MAX_PATH + 1, path.c_str());
    return needed <= MAX_PATH ? std::wstring(out) : std::wstring();
}

// "bgmMute" of the settings file's section "debug": "true" in any case.
bool bgmMuted()
{
    wchar_t settings[261];
    zurPathAppDataFile(settings, L"ini");
    std::wstring native = nativePath(settings);
    // An empty value never equals "true", so a missing file, section or key means not muted; at
    // most 9 characters are read.
    wchar_t value[10] = L"";
    if (!native.empty())
        GetPrivateProfileStringW(L"debug", L"bgmMute", L"", value, 10, native.c_str());
    return _wcsicmp(value, L"true") == 0;
}

}  // namespace

namespace systemseam {
WriteFault SetWriteFault(WriteFault fault)
{
    // Returning the previous hook lets a test put it back afterwards.
    WriteFault previous = writeFault;
    writeFault = fault;
    return previous;
}
}  // namespace systemseam

void System::WindowRelease::operator()(ZurMswWindow* window) const
{
    // The message owners are cleared before destruction, so nothing keeps using the window's
    // handle afterwards.
    zurMswSetMessageOwner(nullptr);
    l3dOwnerWindow = nullptr;
    zurMswWindowDestroy(window);
}

void System::TrackerRelease::operator()(ZurButtonTracker* tracker) const
{
    zurButtonTrackerDestroy(tracker);
}

System::System() = default;

System::~System()
{
    // The engines still use every other part.
    delete nextEngine;
    // Engines are deleted in the body because the members they use are destroyed only after it
    // returns; the pending engine goes before the current one.
    nextEngine = nullptr;
    delete currentEngine;
    currentEngine = nullptr;
}

void System::init(Config* config)
{
    this->config = config;
    // Made once; a later init keeps the existing contexts.
    if (!scripts)
        scripts = std::make_unique<ScriptContextList>();
    // A lounge game connects to the other machine before the window exists.
    int32_t mode = netConfig(*config);
    // Any mode other than local hands over the shared connection state; a local mode passes null.
    initWith(config->title, &config->video, &config->input, mode != kNetLocal ? &netConfigState() : nullptr);
}

void System::initWith(const wchar_t* title, const ZurVideoSetting* video, const ZurInputSetting* input,
                      const NetConfigState* network)
{
    // Repeated here so a caller going straight to initWith still gets a script list.
    if (!scripts)
        scripts = std::make_unique<ScriptContextList>();
    const int32_t mode = network ? network->mode : kNetLocal;
    // Only host and join make a network game; any other mode, or a null network, is local.
    const bool networkGame = mode == kNetHost || mode == kNetJoin;

    // Releasing an earlier window first runs WindowRelease, which clears the owners before the new
    // window takes them.
    window.reset();
    // The info points at these local copies; a null setting stays null in the info.
    ZurVideoSetting videoCopy = video ? *video : ZurVideoSetting{};
    ZurInputSetting inputCopy = input ? *input : ZurInputSetting{};
    ZurMswWindowInfo info = {ZUR_WINDOW_NO_VIDEO, 105, title, video ? &videoCopy : nullptr,
                             input ? &inputCopy : nullptr};
    window.reset(zurMswWindowCreate(&info));
    if (!window)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] メインウインドウが作成できませんでした。", "System::init");
    HWND handle = static_cast<HWND>(window->window);
    zurMswSetMessageOwner(handle);
    l3dOwnerWindow = handle;

    uint32_t adapter = findAdapter(video ? video->adapter : 0);
    uint32_t bits = 0, width = 0, height = 0, create = 0;
    // Without a video setting, index 2 is used: the device prefers a window. Index 0 asks for 32
    // bits and index 1 for 16 bits at the setting's size, so index 1 at 640 by 480 gives bits 16,
    // width 640 and height 480. Any other index is fatal.
    switch (video ? video->colorIndex : 2) {
    case 0:
    case 1:
        bits = video->colorIndex == 0 ? 32 : 16;
        width = static_cast<uint32_t>(video->width);
        height = static_cast<uint32_t>(video->height);
        break;
    case 2:
        create |= L3DDevice::kPreferWindow;
        break;
    default:
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] 内部エラー(MSW->QV 3D変換 1)", "System::init");
    }
    // Flag bit 2 adds kWantCompress; kWantMipmap is always added.
    if (video && (video->flags & 2))
        create |= L3DDevice::kWantCompress;
    create |= L3DDevice::kWantMipmap;
    device.Create(handle, adapter, bits, width, height, create);
    // Remembered so resetRenderer hands the renderer a sound reference only when sound was
    // created.
    soundCreated = sound.Create(handle);
    // Volumes go back to full before resetRenderer, which copies them into the sound-effect
    // manager.
    for (float& volume : volumes)
        volume = 1.0f;
    resetRenderer();

    // The mapper reads the window's keyboard and pads, so it must come after the window.
    inputMapper = std::make_unique<InputMapper>(*scripts, window->keyboard, window->pads, networkGame);
    if (networkGame) {
        // The lockstep sends row 0 of the matrix; the slots play the host's
        // and the joiner's buttons as the lockstep hands them out.
        NetCross* lockstep = mode == kNetHost ? static_cast<NetCross*>(new NetCrossServer())
                                              : static_cast<NetCross*>(new NetCrossClient());
        // From here net owns the lockstep; its init gets slot 0's device as the local input.
        net.reset(lockstep);
        ZurInputSource local;
        inputMapper->getPlayerDevice(0, &local);
        lockstep->init(this, network->socket, network->latency, &local);
    }
    // A local game: slot 0 always plays, slots 1 to 3 where their pad exists.
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        ZurInputSource source;
        // In a network game the lockstep supplies each slot's pad; a slot without a source keeps a
        // null tracker.
        if (!(net ? net->getPad(&source, slot) : inputMapper->getPlayerDevice(slot, &source)))
            continue;
        slots[slot] = zurButtonTrackerCreate(&source, kDoublePressFrames, kQuickPressFrames);
        if (!slots[slot])
            zurReport(ZUR_REPORT_ERROR, L"Error: [%s] 内部エラー(can't create input engine)", "System::init");
    }
    // Music needs the sound manager and the volumes array; the debug setting can mute it from the
    // start.
    bgm = std::make_unique<BgmPlayer>(&sound, volumes, g_defaultPack, bgmMuted());

    wchar_t path[261];
    parameterFilePath(path);
    // The file is loaded last, and only then does kInitialised let saveParameterFile write; if
    // init stops earlier, the saved file is left untouched.
    loadParameterFile(path);
    flags |= kInitialised;
}

uint32_t System::findAdapter(uint32_t ordinal)
{
    IDirect3D9* d3d = l3dGetDirect3D();
    const L3D_ADAPTERTABLE* table = l3dGetAdapterTable();
    D3DADAPTER_IDENTIFIER9 chosen;
    if (d3d && table && SUCCEEDED(d3d->GetAdapterIdentifier(ordinal, 0, &chosen))) {
        // before counts the lower-numbered adapters with the same device identifier. If adapters 0
        // and 2 are the same card and 1 differs, ordinal 2 gives before = 1, so the table loop
        // skips the first matching entry and returns the second.
        uint32_t before = 0;
        for (uint32_t i = 0; i < ordinal; ++i) {
            D3DADAPTER_IDENTIFIER9 other;
            if (SUCCEEDED(d3d->GetAdapterIdentifier(i, 0, &other)) &&
                IsEqualGUID(other.DeviceIdentifier, chosen.DeviceIdentifier))
                ++before;
        }
        for (uint32_t i = 0; i < table->count; ++i) {
            if (!IsEqualGUID(table->records[i].identifier.DeviceIdentifier, chosen.DeviceIdentifier))
                continue;
            if (before == 0)
                return i;
            --before;
        }
    }
    // Reached when Direct3D, the table or the identifier is unavailable, or the table holds too
    // few matching entries.
    zurReport(ZUR_REPORT_ERROR, L"Error: [%s] 内部エラー(MSW->QV 3D変換 0)", "System::init");
    return 0;
}

void System::update()
{
    // Messages are pumped first, so input and the close request reflect this frame.
    if (window)
        zurMswWindowUpdate(window.get());
    if (inputMapper)
        inputMapper->update();
    // A network game never reads the close request: only the lounge (or a
    // failed exchange) ends it.
    if (net) {
        // Lounge records are read before the exchange, so a quit request found here counts in the
        // same frame.
        readLoungeMessages();
        net->exchange();
    } else if (window && window->closeRequested) {
        // Cleared so that one request sets kQuit only once.
        window->closeRequested = false;
        flags |= kQuit;
    }
    if (scripts)
        scripts->collectGarbageStep();
}

void System::readLoungeMessages()
{
    if (!net || !config)
        return;
    uint8_t record[Config::kLoungeRecordSize];
    // Loops until no whole record is waiting; the type is the record's first four bytes in host
    // byte order.
    while (config->readLoungeData(record)) {
        uint32_t type = 0;
        std::memcpy(&type, record, 4);
        if (type == 0)
            flags |= kQuit;
    }
}

void System::resetRenderer()
{
    if (bgm)
        bgm->stop();
    // The old renderer is dropped before the new one is created and filled from the pack file.
    renderer.Reset();
    renderer.Create(1);
    zolt::DFile file;
    lfmOpenPackData(g_defaultPack, file, "sys/renderer.csa");
    zolt::DRef<zolt::DsndManager> soundRef;
    // Without created sound, the renderer gets an empty sound reference.
    if (soundCreated)
        soundRef = zolt::DRef<zolt::DsndManager>(&sound);
    renderer->Create(zolt::DRef<L3DDevice>(&device), soundRef, file);
    if (renderer->seManager) {
        // One effect type per volume, each set from the current volume.
        renderer->seManager->SetTypeCount(kVolumes);
        for (uint32_t i = 0; i < kVolumes; ++i)
            renderer->seManager->configureTypeSetting(i, volumes[i]);
    }
    file.Close();
}

void System::setIntegerParameterCount(uint32_t n)
{
    // Never shrinks: a smaller count leaves existing values alone, and new entries are 0.
    if (n > integers.size())
        integers.resize(n, 0);
}

void System::setStringParameterCount(uint32_t n)
{
    if (n > strings.size())
        strings.resize(n);
}

const wchar_t* System::stringParameter(uint32_t i) const
{
    // Null for an index past the end.
    return i < strings.size() ? strings[i].c_str() : nullptr;
}

void System::setStringParameter(uint32_t i, const wchar_t* text)
{
    // An index past the end is ignored; text must not be null, since wcslen reads it.
    if (i < strings.size())
        strings[i].assign(text, std::wcslen(text));
}

void System::parameterFilePath(wchar_t* out)
{
    zurPathAppDataFile(out, L"prm");
}

void System::loadParameterFile(const wchar_t* path)
{
    // A negative result means the file is missing; the parameters keep their current values.
    if (zurFileExists(path) < 0) {
        zurReport(ZUR_REPORT_MESSAGE, L"Message: [%s] parameter file \"%ls\" isn't exist", "System::init", path);
        return;
    }
    zurReport(ZUR_REPORT_MESSAGE, L"Message: [%s] load paramete file \"%ls\"", "System::init", path);
    File file;
    file.create(path, ZUR_FILE_READ, 0);
    int64_t size = 0;
    // An unknown size or one past INT32_MAX is fatal, so both the vector length and the read
    // length fit in uint32_t.
    if (zurFileGetSize(file.handle(), &size) < 0 || size < 0 || size > std::numeric_limits<int32_t>::max())
        zurReport(ZUR_REPORT_ERROR, kIoError, "File::readU32");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!bytes.empty())
        file.read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file.close();

    ParameterReader in(bytes);
    // Layout: a count, that many 32-bit integers, a second count, then each text as a 32-bit
    // length followed by that many 16-bit characters.
    uint32_t n = in.u32("File::readU32");
    // Checked before resizing, so a damaged count cannot allocate more entries than the file could
    // hold.
    in.need(n, 4, "File::readI32");
    setIntegerParameterCount(n);
    for (uint32_t i = 0; i < n; ++i)
        integers[i] = static_cast<int32_t>(in.u32("File::readI32"));
    uint32_t m = in.u32("File::readU32");
    // Every text needs at least its 4-byte length field.
    in.need(m, 4, "File::readString");
    setStringParameterCount(m);
    std::vector<wchar_t> scratch;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t length = in.u32("File::readString");
        // Keeps the scratch allocation within the file's size.
        in.need(length, 2, "File::readString");
        // The extra element is the terminator.
        scratch.assign(length + 1, L'\0');
        for (uint32_t c = 0; c < length; ++c)
            scratch[c] = static_cast<wchar_t>(in.u16("File::readString"));
        // A text ends at its first null character.
        setStringParameter(i, scratch.data());
    }
}

void System::writeParameterFile(const wchar_t* path)
{
    zurReport(ZUR_REPORT_MESSAGE, L"Message: [%s] save parameter file", "System::~System");
    // Writing to path + ".new" leaves the old file intact until the replace step.
    std::wstring temp = std::wstring(path) + L".new";
    ZurFile* file = zurFileOpen(ZUR_FILE_WRITE_ALT, temp.c_str(), ZUR_FILE_CREATE);
    if (!file)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] \"%ls\"を開けません。", "File::create", path);
    try {
        // Each write is wrapped in a closure so saveStep can skip it when the hook names its step;
        // the value is captured by copy.
        auto u32 = [&](uint32_t value) { return [=] { return zurFileWriteU32(file, value) >= 0; }; };
        saveStep("File::writeU32", u32(integerCount()));
        // Integers are stored as their unsigned bit pattern, so -1 is written as FFFFFFFF.
        for (int32_t value : integers)
            saveStep("File::writeI32", u32(static_cast<uint32_t>(value)));
        saveStep("File::writeU32", u32(stringCount()));
        for (uint32_t i = 0; i < stringCount(); ++i) {
            const wchar_t* text = stringParameter(i);
            uint32_t length = static_cast<uint32_t>(std::wcslen(text));
            saveStep("File::writeString", u32(length));
            // An empty text writes only its length.
            saveStep("File::writeString", [=] { return length == 0 || zurFileWriteChars(file, text, length) >= 0; });
        }
        saveStep("File::flush", [=] { return zurFileFlush(file) >= 0; });
        zurFileClose(file);
        // Nulling the pointer keeps the handler below from closing the file a second time.
        file = nullptr;
        saveStep("File::replace", [&] { return zurFileReplace(temp.c_str(), path) >= 0; });
    } catch (...) {
        // An exception from any step closes the file if it is still open, deletes the temporary
        // copy and is rethrown.
        if (file)
            zurFileClose(file);
        zurFileRemove(temp.c_str());
        throw;
    }
}

void System::saveParameterFile()
{
    // Skips the save when init never finished, so a partial start does not overwrite the file with
    // empty lists.
    if (!(flags & kInitialised))
        return;
    wchar_t path[261];
    parameterFilePath(path);
    writeParameterFile(path);
}
