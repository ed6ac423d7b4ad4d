// The one object that outlives every engine: main window, device, sound,
// renderer, input, music, the scripts' global parameters (kept across runs in
// the parameter file) and the current and next engine. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/OwningSlots.h"
#include "base/DRef.h"
#include "graphics3d/L3DDevice.h"
#include "sound/Dsnd.h"

class BgmPlayer;
class Config;
class Engine;
class InputMapper;
class L3DRenderer;
class Net;
class ScriptContextList;
struct NetConfigState;
struct ZurButtonTracker;
struct ZurInputSetting;
struct ZurMswWindow;
struct ZurVideoSetting;

class System {
public:
    enum : uint32_t { kInitialised = 1, kQuit = 2 };
    static constexpr uint32_t kSlots = 4;
    static constexpr uint32_t kVolumes = 3;
    // Button trackers of the input slots count in frames.
    static constexpr uint32_t kDoublePressFrames = 20;
    static constexpr uint32_t kQuickPressFrames = 10;

    System();
    // Releases only, the engines first, then the members in the reverse of
    // the order init makes them: music, input slots, lockstep object, input
    // mapper, renderer, sound manager, device, window and script list. The
    // parameter file is saved by saveParameterFile, which may fail and so is
    // never called from here.
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // The connection of a lounge game, window, device, sound, renderer,
    // input, music and the parameter file; every failure is fatal.
    void init(Config* config);
    // The same from the settings themselves (title, video, input); a null
    // video setting is a window on the first adapter. `network` is the
    // connection set-up's result; null or mode 0: a local game, otherwise the
    // lockstep object takes its socket and latency and the input slots read
    // its two pads.
    void initWith(const wchar_t* title, const ZurVideoSetting* video, const ZurInputSetting* input,
                  const NetConfigState* network = nullptr);
    // The index in the 3D library's adapter table of the Direct3D adapter
    // `ordinal`: the n-th of several identical cards is the n-th identical
    // entry. Fatal when there is none.
    static uint32_t findAdapter(uint32_t ordinal);
    // First step of every frame: messages, input mapping, then in a network
    // game the lounge records and the lockstep exchange, in a local one the
    // window's close request; then the script collection step.
    void update();
    // In a network game only: reads every whole lounge record waiting; a
    // record of type 0 asks to quit. Never blocks.
    void readLoungeMessages();
    // Stops the music and builds a new renderer from "sys/renderer.csa".
    void resetRenderer();
    // Growing only; new integers are 0, new texts empty.
    void setIntegerParameterCount(uint32_t n);
    void setStringParameterCount(uint32_t n);
    uint32_t integerCount() const { return static_cast<uint32_t>(integers.size()); }
    uint32_t stringCount() const { return static_cast<uint32_t>(strings.size()); }
    const wchar_t* stringParameter(uint32_t i) const;
    void setStringParameter(uint32_t i, const wchar_t* text);

    // The parameter file: "//<localappdata>/" + program name + ".prm".
    static void parameterFilePath(wchar_t* out);
    // Reads the file when it exists (a damaged one is fatal).
    void loadParameterFile(const wchar_t* path);
    // Writes a new file beside the old one and puts it in place in one step;
    // a failure is fatal and leaves the old file as it was.
    void writeParameterFile(const wchar_t* path);
    // The exit step: saves when init completed.
    void saveParameterFile();

    // The main window; while it lasts it owns the platform layer's and the
    // 3D library's message boxes.
    struct WindowRelease {
        void operator()(ZurMswWindow* window) const;
    };
    // A button tracker of the input slots.
    struct TrackerRelease {
        void operator()(ZurButtonTracker* tracker) const;
    };

    // In the order init makes them; members go in the reverse order.
    Config* config = nullptr;
    uint32_t flags = 0;
    std::unique_ptr<ScriptContextList> scripts;
    std::unique_ptr<ZurMswWindow, WindowRelease> window;
    L3DDevice device;
    zolt::DsndManager sound;
    bool soundCreated = false;
    zolt::DRef<L3DRenderer> renderer;
    std::unique_ptr<InputMapper> inputMapper;
    // The lockstep of a network game; null in a local one. It reads the input
    // mapper's first row, so it goes first.
    std::unique_ptr<Net> net;
    // The input slots: the button tracker each one holds, or null. A
    // tracker in a slot belongs to the slots and goes with them.
    OwningSlots<ZurButtonTracker, kSlots, TrackerRelease> slots;
    std::unique_ptr<BgmPlayer> bgm;
    std::vector<int32_t> integers;
    std::vector<std::wstring> strings;
    float volumes[kVolumes] = {1.0f, 1.0f, 1.0f};
    // Handed on by the engine loop and the prepare natives; deleted first.
    Engine* currentEngine = nullptr;
    Engine* nextEngine = nullptr;
};

// The system between start-up and teardown; null outside.
extern System* g_system;

// Failures cannot be produced on demand while the parameter file is written,
// so tests name a step that fails: "File::writeU32", "File::writeI32",
// "File::writeString", "File::flush" or "File::replace". Null: none fails.
namespace systemseam {
using WriteFault = bool (*)(const char* step);
WriteFault SetWriteFault(WriteFault fault);
}  // namespace systemseam
