// Controllers: where a player (or the scene engine) reads its sixteen buttons
// from, once per frame. Each button has three flags and an analog value. While
// a replay is being saved a controller also records its flags frame by frame;
// the recording is written as one section of the replay file when the fight
// ends, and ControllerReplay plays such a section back.
#pragma once

#include <cstdint>

class File;
struct ZurButtonTracker;

constexpr uint32_t kControllerButtons = 16;

// Frames per recording chunk; a chunk is allocated once every this many frames.
constexpr uint32_t kRecordChunkFrames = 600;

// Recording kinds, also the section kinds of the replay file.
enum ControllerRecordKind : uint32_t {
    kRecordNone = 0,
    kRecordButtons = 1,           // one 64-bit mask per frame
    kRecordButtonsAndValues = 2,  // the mask, then the 16 values
};

// The per-frame mask: bit i event[i], bit 16 + i status[i], bit 32 + i intr[i].
uint64_t controllerMask(const bool* event, const bool* status, const bool* intr);

struct ControllerRecording;

// What drives a player; the values are the kinds' long-standing numbers.
enum class ControllerKind : int {
    None = 0,    // no input: only scripts set the flags
    Replay = 1,  // a section of a replay file
    Input = 2,   // an input slot (keyboard, pad or the other machine's pad)
    Brain = 3,   // the computer opponent
};

class Controller {
public:
    // Kind 0 makes no recording; 1 or 2 an empty recording of that kind.
    explicit Controller(uint32_t recordKind);
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Frees what the controller holds; safe to call more than once.
    virtual void release();
    virtual ControllerKind getKind() const { return ControllerKind::None; }
    // Fills this frame's flags and values; once per frame by the owner.
    virtual void refresh() {}

    // Appends this frame's flags (and values) to the recording, if any.
    void record();
    // Writes the recording as one replay section: kind, frame count, entries
    // oldest first. Nothing without a recording.
    void writeRecord(File& file) const;
    // Frames recorded so far (0 without a recording).
    uint64_t recordedFrames() const;
    // Full chunks in the recording's list (0 without a recording).
    uint32_t fullChunks() const;

    bool event[kControllerButtons];
    bool status[kControllerButtons];
    bool intr[kControllerButtons];
    float value[kControllerButtons];

protected:
    void clearFlags();
    void freeRecording();

private:
    ControllerRecording* recording_ = nullptr;
};

// A player without input: its flags change only when a script sets them.
// While a replay is saved it records them every frame, so that the section
// holds one entry per frame like every other player's and the fight plays
// back.
class ControllerNone : public Controller {
public:
    explicit ControllerNone(uint32_t recordKind) : Controller(recordKind) {}
    void refresh() override { record(); }
};

// Reads one of the System's input slots: the slot holds the button tracker
// (over a keyboard, pad or net pad) in use at the moment of each refresh.
class ControllerInput : public Controller {
public:
    // `slot` outlives the controller; the tracker it holds may change.
    ControllerInput(uint32_t recordKind, ZurButtonTracker* const* slot);
    ControllerKind getKind() const override { return ControllerKind::Input; }
    // Updates the slot's tracker, copies buttons 0 to 15 (a tracker's
    // further buttons are ignored), then records.
    void refresh() override;

private:
    ZurButtonTracker* const* slot_;
};

// Plays one section of a replay file back, frame by frame.
class ControllerReplay : public Controller {
public:
    // Reads the section at the file's position: the kind is checked first,
    // then the frame count against the bytes left, before the frames are
    // allocated.
    explicit ControllerReplay(File& file);
    ~ControllerReplay() override;
    void release() override;
    ControllerKind getKind() const override { return ControllerKind::Replay; }
    // Playing past the recorded frames is fatal.
    void refresh() override;

    uint32_t replayKind() const { return kind_; }
    uint32_t frameCount() const { return count_; }

private:
    uint32_t kind_ = 0;
    uint32_t count_ = 0;
    uint64_t* masks_ = nullptr;
    float* values_ = nullptr;  // kind 2: 16 per frame
    uint32_t cursor_ = 0;
};
