/*
 * Records and replays the per-frame button state of controllers. A live controller fills event,
 * status, intr and value in refresh, then calls record, which packs the three flag arrays into one
 * 64-bit mask and appends it (with the sixteen values for kind 2) to a chunk of 600 entries;
 * filled chunks are linked oldest first. writeRecord streams those entries as one replay section,
 * and ControllerReplay reads such a section into flat arrays and unpacks one mask per refresh back
 * into the same flag arrays.
 */
#include "fight/Controller.h"

#include <cstring>
#include <memory>
#include <new>

#include "app/File.h"
#include "platform/zurButton.h"
#include "platform/zurReport.h"

// One allocation per 600 frames: the link, then the entries.
struct RecordChunk {
    // Set only when the chunk joins the full list; the chunk being filled keeps both links null.
    RecordChunk* next;
    RecordChunk* previous;
    // The entry bytes start right after this header; record allocates sizeof(RecordChunk) plus 600
    // entries in one block for them.
    uint8_t* entries() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* entries() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

// The chunk being filled stays outside the list until a later frame finds it full. frames counts
// entries in current only, so the total is 600 * fullChunks + frames.
struct ControllerRecording {
    uint32_t kind;
    RecordChunk* first;  // full chunks, oldest first
    RecordChunk* last;
    uint32_t entrySize;  // bytes per frame in memory
    uint32_t fullChunks;
    RecordChunk* current;
    uint32_t frames;     // entries in the current chunk
};

namespace {

constexpr uint32_t kMaskBytes = 8;
// A kind 2 entry is the 8-byte mask then the 16 floats: 8 + 16 * 4 = 72 bytes per frame.
constexpr uint32_t kEntryBytes2 = kMaskBytes + kControllerButtons * 4;

uint32_t entrySizeOf(uint32_t kind)
{
    // Any kind other than 2 uses the mask-only size; the constructor only calls this for kinds 1
    // and 2.
    return kind == kRecordButtonsAndValues ? kEntryBytes2 : kMaskBytes;
}

// Each field is copied out of the byte buffer with memcpy and written in order, mask then the 16
// values for kind 2, so the section holds the entries back to back in recording order.
void writeEntries(File& file, const ControllerRecording& recording, const uint8_t* entries, uint32_t frames)
{
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t* entry = entries + size_t(f) * recording.entrySize;
        uint64_t mask;
        std::memcpy(&mask, entry, sizeof mask);
        file.writeU64(mask);
        if (recording.kind == kRecordButtonsAndValues) {
            for (uint32_t i = 0; i < kControllerButtons; ++i) {
                float v;
                std::memcpy(&v, entry + kMaskBytes + i * 4, sizeof v);
                file.writeF32(v);
            }
        }
    }
}

}  // namespace

// Example: button 3 pressed and held sets bits 3 and 19, giving 0x80008. Bits 48 to 63 stay zero.
uint64_t controllerMask(const bool* event, const bool* status, const bool* intr)
{
    uint64_t mask = 0;
    for (uint32_t i = 0; i < kControllerButtons; ++i) {
        if (event[i])
            mask |= uint64_t(1) << i;
        if (status[i])
            mask |= uint64_t(1) << (16 + i);
        if (intr[i])
            mask |= uint64_t(1) << (32 + i);
    }
    return mask;
}

Controller::Controller(uint32_t recordKind)
{
    // Any kind other than 1 or 2 leaves recording_ null, so record, writeRecord and the counters
    // do nothing.
    clearFlags();
    if (recordKind == kRecordButtons || recordKind == kRecordButtonsAndValues) {
        recording_ = new ControllerRecording();
        recording_->kind = recordKind;
        recording_->entrySize = entrySizeOf(recordKind);
    }
}

Controller::~Controller()
{
    freeRecording();
}

void Controller::release()
{
    freeRecording();
}

void Controller::clearFlags()
{
    for (uint32_t i = 0; i < kControllerButtons; ++i) {
        event[i] = status[i] = intr[i] = false;
        value[i] = 0.0f;
    }
}

void Controller::freeRecording()
{
    // Clearing recording_ at the end makes a second call return here, so release followed by the
    // destructor frees nothing twice.
    if (!recording_)
        return;
    RecordChunk* chunk = recording_->first;
    while (chunk) {
        RecordChunk* next = chunk->next;
        ::operator delete(chunk);
        chunk = next;
    }
    ::operator delete(recording_->current);
    delete recording_;
    recording_ = nullptr;
}

void Controller::record()
{
    ControllerRecording* r = recording_;
    if (!r)
        return;
    // A chunk is moved to the full list only when the next frame arrives. Example: after 600 calls
    // current holds 600 entries; the 601st links it as the last full chunk, allocates a new one
    // and writes at offset 0, leaving fullChunks 1 and frames 1.
    if (r->frames == kRecordChunkFrames) {
        if (r->current) {
            r->current->next = nullptr;
            r->current->previous = r->last;
            if (r->last)
                r->last->next = r->current;
            else
                r->first = r->current;
            r->last = r->current;
            ++r->fullChunks;
            r->current = nullptr;
        }
        r->frames = 0;
    }
    if (!r->current) {
        // Out of memory here is the program-wide fatal bad allocation.
        void* memory = ::operator new(sizeof(RecordChunk) + size_t(kRecordChunkFrames) * r->entrySize);
        r->current = new (memory) RecordChunk{nullptr, nullptr};
    }
    // The entry sits at frames * entrySize past the header; frame 5 of kind 2 is at byte 360.
    uint8_t* entry = r->current->entries() + size_t(r->frames) * r->entrySize;
    uint64_t mask = controllerMask(event, status, intr);
    std::memcpy(entry, &mask, sizeof mask);
    // value is copied as a whole array: the 64 bytes after the mask.
    if (r->kind == kRecordButtonsAndValues)
        std::memcpy(entry + kMaskBytes, value, sizeof value);
    ++r->frames;
}

uint64_t Controller::recordedFrames() const
{
    if (!recording_)
        return 0;
    // Example: 2 full chunks and 37 frames in current give 1237.
    return uint64_t(kRecordChunkFrames) * recording_->fullChunks + (recording_->current ? recording_->frames : 0);
}

uint32_t Controller::fullChunks() const
{
    return recording_ ? recording_->fullChunks : 0;
}

void Controller::writeRecord(File& file) const
{
    if (!recording_)
        return;
    file.writeU32(recording_->kind);
    file.writeU32(static_cast<uint32_t>(recordedFrames()));
    // Full chunks go first through the next links, then the part-filled current chunk, so frames
    // come out oldest first.
    for (const RecordChunk* chunk = recording_->first; chunk; chunk = chunk->next)
        writeEntries(file, *recording_, chunk->entries(), kRecordChunkFrames);
    if (recording_->current)
        writeEntries(file, *recording_, recording_->current->entries(), recording_->frames);
}

// ---- ControllerInput ----------------------------------------------------------------------

ControllerInput::ControllerInput(uint32_t recordKind, ZurButtonTracker* const* slot)
    : Controller(recordKind), slot_(slot)
{
}

void ControllerInput::refresh()
{
    // The slot is read anew each frame, so a tracker swapped into the slot takes effect on the
    // next refresh.
    ZurButtonTracker* tracker = *slot_;
    zurButtonTrackerUpdate(tracker);
    // Buttons at or past the tracker's count are not written and keep their earlier flags and
    // values.
    uint32_t count = tracker->count < kControllerButtons ? tracker->count : kControllerButtons;
    const ZurInputSource& source = tracker->source;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t state = tracker->states[i];
        event[i] = (state & ZUR_BUTTON_PRESSED) != 0;
        status[i] = (state & ZUR_BUTTON_HELD) != 0;
        // Bit 0 of the source's per-button flags picks which tracker state sets intr: the quick
        // state when set, the double state otherwise.
        bool analog = (source.flags(source.context, i) & 1) != 0;
        intr[i] = (state & (analog ? ZUR_BUTTON_QUICK : ZUR_BUTTON_DOUBLE)) != 0;
        value[i] = tracker->values[i];
    }
    // Recording after the copy stores exactly what the player reads this frame.
    record();
}

// ---- ControllerReplay ------------------------------------------------------------------------

ControllerReplay::ControllerReplay(File& file) : Controller(kRecordNone)
{
    uint32_t kind = file.readU32();
    if (kind != kRecordButtons && kind != kRecordButtonsAndValues) {
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] 不明なリプレイ種別です(%u)", "ControllerReplay::ControllerReplay", kind);
        // On a bad kind, or too few bytes below, the constructor returns with count_ 0, so the
        // first refresh already reports running past the recording.
        return;
    }
    uint32_t count = file.readU32();
    // 64-bit product: a damaged count is refused by the bytes it claims,
    // before anything is allocated for it.
    uint64_t need = uint64_t(count) * (kind == kRecordButtons ? 8u : 8u + kControllerButtons * 4u);
    if (!file.requireBytes(need, "File::readU64"))
        return;
    // Held locally until complete: a read failure may throw.
    std::unique_ptr<uint64_t[]> masks(new uint64_t[count ? count : 1]);
    std::unique_ptr<float[]> values;
    if (kind == kRecordButtonsAndValues)
        values.reset(new float[size_t(count) * kControllerButtons + 1]);
    for (uint32_t f = 0; f < count; ++f) {
        masks[f] = file.readU64();
        if (values)
            for (uint32_t i = 0; i < kControllerButtons; ++i)
                values[size_t(f) * kControllerButtons + i] = file.readF32();
    }
    // Members are set only after every frame has been read; until then the unique_ptrs own the
    // arrays and free them if a read throws.
    kind_ = kind;
    masks_ = masks.release();
    values_ = values.release();
    count_ = count;
}

ControllerReplay::~ControllerReplay()
{
    release();
}

void ControllerReplay::release()
{
    delete[] masks_;
    delete[] values_;
    masks_ = nullptr;
    values_ = nullptr;
    count_ = 0;
    // Resetting count_ and cursor_ with the arrays makes a released replay report on its next
    // refresh instead of reading freed arrays.
    cursor_ = 0;
    Controller::release();
}

void ControllerReplay::refresh()
{
    if (cursor_ >= count_) {
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] リプレイ異常", "ControllerReplay::refresh");
        return;
    }
    uint32_t f = cursor_++;
    uint64_t mask = masks_[f];
    for (uint32_t i = 0; i < kControllerButtons; ++i) {
        // Example: mask 0x80008 sets event[3] and status[3]. For kind 1 values_ is null, so value
        // keeps what it held.
        event[i] = (mask >> i) & 1;
        status[i] = (mask >> (16 + i)) & 1;
        intr[i] = (mask >> (32 + i)) & 1;
        if (values_)
            value[i] = values_[size_t(f) * kControllerButtons + i];
    }
}
