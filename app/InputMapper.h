// Input mapping: fills a 4 x 16 matrix of button values (0 to 1; row = player
// slot, column = button) once per frame from the keyboard and pads, or lets an
// input-mapping script fill it through its natives. Player slots and the
// lockstep read the rows through input sources. Main thread only.
#pragma once

#include <cstdint>

#include "platform/zurButton.h"

class ScriptContext;
class ScriptContextList;
struct ZurMswInput;

class InputMapper {
public:
    static constexpr uint32_t kSlots = 4;
    static constexpr uint32_t kButtons = 16;

    // The input objects stay the caller's (the main window's); absent ones
    // are null. A network game takes pad 0 only. Scripts live in `scripts`.
    InputMapper(ScriptContextList& scripts, ZurMswInput* keyboard, ZurMswInput* const pads[4], bool networkGame);
    // Deletes the input-mapping script.
    ~InputMapper();
    InputMapper(const InputMapper&) = delete;
    InputMapper& operator=(const InputMapper&) = delete;

    // A source over the matrix row of the slot. False above slot 3, and for
    // slots 1 to 3 whose pad does not exist; slot 0 always has one.
    bool getPlayerDevice(uint32_t slot, ZurInputSource* out);
    // Once per frame: clears the matrix, then the default mapping or a step
    // of the input-mapping script.
    void update();
    // Replaces the input-mapping script; null or empty brings the default
    // mapping back. A missing script file leaves the matrix at 0 every frame.
    void loadScript(const wchar_t* name);

    float button(uint32_t slot, uint32_t n) const { return matrix_[slot][n]; }
    ScriptContext* script() const { return script_; }

private:
    friend struct InputMapperNatives;

    // Devices as the natives number them: 0 the keyboard, 1 to 4 the pads.
    ZurInputSource* device(int32_t number);

    ScriptContextList& scripts_;
    float matrix_[kSlots][kButtons] = {};
    ZurInputSource keyboard_ = {};
    uint32_t keyboardType_ = 0;
    ZurInputSource pads_[kSlots] = {};
    uint32_t padTypes_[kSlots] = {};
    ScriptContext* script_ = nullptr;
};
