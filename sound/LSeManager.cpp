/*
 * Loads groups of sound effects from a pack's text files and plays them through sound manager
 * buffers. LoadGroup reads a group's text in one pass through _LoadRows, which turns each numbered
 * row into settings and a set of voices, each voice a buffer the sound manager makes from the
 * row's sound. Play picks a voice of a row and links it into the playing list. For slave or stop
 * rows played with a key, it also links the voice into that key's list. Update, ReleaseKey and
 * StopVoice take voices out again. A group counts one reference per LoadGroup and one per playing
 * voice, and UnloadGroup removes it when the last reference goes.
 */
#include "sound/LSeManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include "base/DFile.h"
#include "base/DString.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "base/ltxt.h"

namespace {

constexpr size_t kWordMax = 1024;  // keys, values and words: 1023 characters kept
// Row numbers beyond this are taken as damage: one header must not make the
// loader allocate rows by the million.
constexpr uint32_t kRowNumberMax = 0xFFFF;
// Likewise for the copies of one row that may sound at once: each is a buffer
// of its own, and a damaged count must not ask for millions of them.
constexpr uint32_t kVoiceMax = 256;

// Counts every token taken through TakeWord and TakePair, read back through lseseam::TokensRead;
// ParseFlags reads its words directly and adds nothing here.
uint64_t g_tokensRead = 0;

// Every word and key=value pair the reader takes from a group file's text
// goes through these two, so that the tokens read can be counted.
void TakeWord(const char** cursor, char* word)
{
    ++g_tokensRead;
    ltxtGetWord(cursor, word, kWordMax);
}

void TakePair(const char** cursor, const char** keyStart, uint32_t* keyLength, const char** valueStart,
              uint32_t* valueLength, bool* lineEnd)
{
    ++g_tokensRead;
    ltxtGetKeyValue(cursor, keyStart, keyLength, valueStart, valueLength, lineEnd);
}

struct RowSettings {
    uint32_t count;
    uint32_t flags;
    int32_t priority;
};

// Copies one token into a kWordMax buffer and unquotes it in place. A null source gives an empty
// string, and a token of 2000 characters is cut to its first 1023.
void CopyCut(char* destination, const char* source, uint32_t length)
{
    if (!source)
        length = 0;
    if (length > kWordMax - 1)
        length = kWordMax - 1;
    std::memcpy(destination, source ? source : "", length);
    destination[length] = '\0';
    ltxtUnquote(destination, kWordMax, destination);
}

// Sets one bit for each known word in the value, matched without case; unknown words are ignored,
// so "3D Stop extra" gives kRow3d | kRowStop. The loop ends when the tokenizer no longer moves the
// cursor, so a byte it cannot take cannot hang it.
uint32_t ParseFlags(const char* value)
{
    static const struct {
        const char* word;
        uint32_t bit;
    } words[] = {{"3d", LSeManager::kRow3d},
                 {"voice", LSeManager::kRowVoice},
                 {"slave", LSeManager::kRowSlave},
                 {"stop", LSeManager::kRowStop}};
    uint32_t flags = 0;
    const char* cursor = value;
    char word[kWordMax];
    while (*cursor) {
        const char* before = cursor;
        ltxtGetWord(&cursor, word, sizeof word);
        for (const auto& w : words) {
            if (zolt::DstrCompareNoCase(word, w.word) == 0)
                flags |= w.bit;
        }
        if (cursor == before)
            break;
    }
    return flags;
}

// Reads the key=value pairs to the end of the line. `name` (264 bytes) is
// null for the defaults, which take no name.
void ReadPairs(const char** cursor, RowSettings& settings, char* name)
{
    // Later pairs override earlier ones on the same settings. A negative count is ignored and
    // keeps the previous one. Flags without 3d lose voice and slave, so "flags=voice slave stop"
    // keeps only kRowStop.
    bool lineEnd = false;
    char key[kWordMax];
    char value[kWordMax];
    while (!lineEnd) {
        const char* before = *cursor;
        const char* keyStart = nullptr;
        const char* valueStart = nullptr;
        uint32_t keyLength = 0, valueLength = 0;
        TakePair(cursor, &keyStart, &keyLength, &valueStart, &valueLength, &lineEnd);
        if (*cursor == before && !lineEnd)
            break;  // nothing consumed: the tokenizer cannot go on on this line
        if (keyLength == 0)
            continue;
        CopyCut(key, keyStart, keyLength);
        CopyCut(value, valueStart, valueLength);
        if (zolt::DstrCompareNoCase(key, "count") == 0) {
            int count = std::atoi(value);
            if (count >= 0)
                settings.count = uint32_t(count);
        } else if (zolt::DstrCompareNoCase(key, "flags") == 0) {
            settings.flags = ParseFlags(value);
            if (!(settings.flags & LSeManager::kRow3d))
                settings.flags &= ~uint32_t(LSeManager::kRowVoice | LSeManager::kRowSlave);
        } else if (zolt::DstrCompareNoCase(key, "priority") == 0) {
            settings.priority = std::atoi(value);
        } else if (name && zolt::DstrCompareNoCase(key, "name") == 0) {
            zolt::DstrCopyN(name, value, zolt::DpathBufferSize);
        }
    }
}

// A row number is a plain decimal: ASCII digits only, at most kRowNumberMax.
// Anything else (a sign, blanks, an exponent, "0x", trailing letters, no
// digits at all) is no row number, where C's atoi would still find one.
bool ParseRowNumber(const char* digits, uint32_t* number)
{
    if (*digits == '\0')
        return false;
    uint32_t value = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // Before this step value is at most kRowNumberMax, so value * 10 + 9 cannot wrap; "65536"
        // fails on its last digit.
        value = value * 10 + uint32_t(*p - '0');
        if (value > kRowNumberMax)
            return false;
    }
    *number = value;
    return true;
}

// Steps over any run of CR and LF, so CRLF and blank lines count as one break.
void SkipLineEnds(const char** cursor)
{
    while (**cursor == '\r' || **cursor == '\n')
        ++*cursor;
}

// The sound of a row: its name with "wav", beside the group file unless rooted.
std::string SoundPath(const char* groupName, const char* name)
{
    // The buffer is twice the path size, so snprintf cuts a long name instead of overrunning. A
    // relative folder is given a leading slash for DpathResolve and the slash is taken off again,
    // so the result stays relative like the group name.
    char file[zolt::DpathBufferSize * 2];
    std::snprintf(file, sizeof file, "%s.wav", name);
    zolt::DpathToSlash(file);
    if (file[0] == '/')
        return file;
    char folder[zolt::DpathBufferSize] = {};
    zolt::DpathSplit(groupName, folder, nullptr, nullptr);
    if (folder[0] == '/')
        return zolt::DpathResolve(file, folder).Get();
    std::string rooted = std::string("/") + folder;
    std::string resolved = zolt::DpathResolve(file, rooted.c_str()).Get();
    return resolved[0] == '/' ? resolved.substr(1) : resolved;
}

}  // namespace

uint64_t lseseam::TokensRead() { return g_tokensRead; }

// velocityScale multiplies every velocity handed to a buffer; positions are passed unscaled.
LSeManager::LSeManager(zolt::DsndManager* sound, uint32_t pack, float velocityScale)
    : m_sound(sound), m_pack(pack), m_velocityScale(velocityScale)
{
}

LSeManager::~LSeManager() { Release(); }

// Only grows the table: existing volumes stay and new types start at full volume. Going from 2 to
// 4 types keeps volumes 0 and 1 and sets 2 and 3 to 1.0; a smaller or equal count changes nothing.
void LSeManager::SetTypeCount(uint32_t count)
{
    if (m_typeCount >= count)
        return;
    zolt::DRef<float> volumes;
    volumes.Create(count);
    for (uint32_t i = 0; i < count; ++i)
        volumes[i] = i < m_typeCount ? m_typeVolumes[i] : 1.0f;
    m_typeVolumes = volumes;
    m_typeCount = count;
}

// The volume is the linear level Play hands to the buffers of groups of this type.
void LSeManager::configureTypeSetting(uint32_t type, float volume)
{
    if (type >= m_typeCount)
        l3dError("[LSeManager::configureTypeSetting] 範囲外(%u)", type);
    m_typeVolumes[type] = volume;
}

// --- groups ----------------------------------------------------------------------

LSeManager::_GROUPINFO* LSeManager::LoadGroup(const char* name, uint32_t type)
{
    // A group already loaded from the current pack under the same name, compared without case,
    // gets one more reference instead of a second load; each LoadGroup is undone by one
    // UnloadGroup.
    if (type >= m_typeCount)
        l3dError("[LSeManager::LoadGroup] out of typeId(%u)", type);
    for (auto at = m_groups.GetFirst(); at.Get() != m_groups.GetEnd().Get(); at = m_groups.Next(at)) {
        _GROUPINFO* group = m_groups.Get(at).Get();
        if (group->pack == m_pack && zolt::DstrCompareNoCase(group->name, name) == 0) {
            ++group->references;
            l3dMessage(3, "[LSeManager::LoadGroup] found prop file \"%s\"/%u", name, group->references);
            return group;
        }
    }

    zolt::DRef<_GROUPINFO> made;
    made.Create(1);
    _GROUPINFO* group = made.Get();
    group->pack = m_pack;
    zolt::DstrCopyN(group->name, name, sizeof group->name);
    group->references = 1;
    group->type = type;
    // The list position is kept so that UnloadGroup can remove the group from the list directly.
    group->position = m_groups.Add(made);

    std::string path = std::string(name) + ".prp";
    zolt::DRef<char> text;
    {
        zolt::DFile file;
        lfmOpenPackData(m_pack, file, path.c_str());
        int32_t size = file.GetSize();
        if (size == -1)
            l3dError("ファイル \"%s\" のサイズを取得できませんでした。", file.GetName());
        // One byte more than the file, set to zero below, so the tokenizers find the end of the
        // text.
        text.Create(uint32_t(size) + 1);
        if (file.Read(text.Get(), size) != size)
            l3dError("ファイル \"%s\" を読み込めませんでした。", file.GetName());
        text[uint32_t(size)] = '\0';
        l3dMessage(3, "[LSeManager::LoadGroup] load prop file\"%s\"", path.c_str());
        file.Close();
    }
    _LoadRows(group, text.Get());
    return group;
}

void LSeManager::_LoadRows(_GROUPINFO* group, const char* text)
{
    // One pass over the text: the row count from every "@se" word, the
    // defaults, and where the first line headed by each row's own header
    // goes on. A row's pairs are read when the defaults are complete, from
    // that line alone, so the text is read once whatever the number of rows.
    RowSettings defaults = {1, 0, -1};
    // One past the highest valid row number seen anywhere, so "@se0" and "@se9" give ten rows,
    // eight of them without a line of their own.
    uint32_t rowCount = 0;
    std::vector<const char*> sections;  // by row number; null: no line of its own
    char word[kWordMax];
    const char* cursor = text;
    bool lineStart = true;
    while (*cursor) {
        const char* before = cursor;
        SkipLineEnds(&cursor);
        // A word is at a line start when line ends were skipped before it or when it is the first
        // word of the text; only such words may head a row's line.
        lineStart = lineStart || cursor != before;
        ltxtSkipSpace(&cursor);
        before = cursor;
        TakeWord(&cursor, word);
        bool firstWord = lineStart;
        lineStart = false;
        if (zolt::DstrCompareNoCaseN(word, "@se", 3) == 0) {
            uint32_t number = 0;
            if (!ParseRowNumber(word + 3, &number)) {
                l3dMessage(3, "[LSeManager::LoadGroup] row number ignored \"%s\"", word);
            } else {
                if (number + 1 > rowCount)
                    rowCount = number + 1;
                // The section's header is the number as "%u" writes it.
                bool header = word[3] != '0' || word[4] == '\0';
                // "@se7" heads row 7 and "@se0" heads row 0, while "@se07" counts towards rowCount
                // but gives row 7 no line. Of several heading lines for one row, only the first is
                // kept, and the cursor after the header is where its pairs begin.
                if (firstWord && header) {
                    if (sections.size() <= number)
                        sections.resize(size_t(number) + 1, nullptr);
                    if (!sections[number])
                        sections[number] = cursor;
                }
            }
        } else if (zolt::DstrCompareNoCase(word, "@prop") == 0) {
            // Every @prop line is read into the defaults in order, wherever it stands. Rows are
            // built only after the pass, so a @prop after a row's line still applies to that row.
            ReadPairs(&cursor, defaults, nullptr);
        }
        if (cursor == before && *cursor && *cursor != '\r' && *cursor != '\n')
            ++cursor;  // a byte the tokenizer does not take as a word
    }
    l3dMessage(3, "[LSeManager::LoadGroup] load prop(max: %d, count: %d, flags: %x, pri: %x)", rowCount,
               defaults.count, defaults.flags, uint32_t(defaults.priority));

    group->rowCount = rowCount;
    if (rowCount != 0)
        group->rows.Create(rowCount);
    for (uint32_t i = 0; i < rowCount; ++i) {
        _SEINFO& row = group->rows[i];
        row.group = group;
        RowSettings settings = defaults;
        char name[zolt::DpathBufferSize] = {};
        // A row without its own line keeps the defaults and has no name, so it ends with no
        // voices.
        if (i < sections.size() && sections[i]) {
            const char* pairs = sections[i];
            ReadPairs(&pairs, settings, name);
        }
        if (settings.count > kVoiceMax) {
            l3dMessage(3, "[LSeManager::LoadGroup] count too large %u", settings.count);
            settings.count = kVoiceMax;
        }
        row.flags = settings.flags;
        row.priority = settings.priority;
        row.voiceCount = settings.count;
        l3dMessage(3, "[LSeManager::LoadGroup] load se%d(name: \"%s\" count: %u, flags: %x, pri: %x)", int(i), name,
                   row.voiceCount, row.flags, uint32_t(row.priority));
        // A count of 0 or an empty name leaves the row silent, and Play skips rows with no voices.
        if (row.voiceCount != 0 && name[0] != '\0')
            _LoadSound(group, row, name);
        else
            row.voiceCount = 0;
    }
}

void LSeManager::_LoadSound(_GROUPINFO* group, _SEINFO& row, const char* name)
{
    std::string path = SoundPath(group->name, name);
    char display[zolt::DpathBufferSize];
    lfmGetPackFileName(group->pack, display, path.c_str());
    // A missing sound file leaves only this row without voices; the rest of the group still loads.
    if (!lfmIsPackDataExist(group->pack, path.c_str())) {
        l3dMessage(3, "[LSeManager::LoadGroup] can't find se file \"%s\"", display);
        row.voiceCount = 0;
        return;
    }
    // Only the 3D and voice bits go to the sound manager; slave and stop are handled by this
    // class.
    uint32_t flags = row.flags & (kRow3d | kRowVoice);
    zolt::DRef<zolt::DsndBuffer> loaded;
    {
        zolt::DFile file;
        lfmOpenPackData(group->pack, file, path.c_str());
        // Without a sound manager, loaded stays empty and the row gets no voices.
        if (!m_sound.IsEmpty())
            loaded = m_sound->LoadBuffer(display, file, flags, uint32_t(row.priority));
        file.Close();
    }
    if (loaded.IsEmpty()) {
        row.voiceCount = 0;
        return;
    }
    // Each voice gets a buffer of its own made under the loaded sound's name, so up to voiceCount
    // copies of the row can sound at once. A voice whose buffer came back empty is skipped by
    // Play's buffer calls and stopped by Update.
    row.voices.Create(row.voiceCount);
    for (uint32_t i = 0; i < row.voiceCount; ++i) {
        _VOICEINFO& voice = row.voices[i];
        voice.row = &row;
        voice.buffer = m_sound->CreateBuffer(display, flags, uint32_t(row.priority));
    }
}

// Drops one reference. On the last one, it stops every voice still playing in the group and
// removes the group from m_groups.
void LSeManager::UnloadGroup(_GROUPINFO* group)
{
    if (!group)
        return;
    if (group->references > 1) {
        --group->references;
        return;
    }
    l3dMessage(3, "[LSeManager::UnloadGroup] unloaded");
    // These voices give back no reference: the group goes now in any case.
    for (uint32_t i = 0; i < group->rowCount; ++i) {
        _SEINFO& row = group->rows[i];
        for (uint32_t v = 0; v < row.voiceCount; ++v)
            _StopVoice(&row.voices[v], false);
    }
    zolt::DList<_GROUPINFO>::Iterator position = group->position;
    m_groups.Remove(position);
}

// Unloads the first count entries of groups; null entries are skipped by UnloadGroup.
void LSeManager::UnloadGroups(uint32_t count, const zolt::DRef<_GROUPINFO*>& groups)
{
    for (uint32_t i = 0; i < count; ++i)
        UnloadGroup(groups[i]);
}

// --- voices ----------------------------------------------------------------------

void LSeManager::Play(_GROUPINFO* group, uint32_t row, const void* key, const LSeMotionSource* source)
{
    // Unknown rows and rows without voices are ignored and take no reference.
    if (!group || row >= group->rowCount || group->rows[row].voiceCount == 0)
        return;
    _SEINFO& info = group->rows[row];
    // Every voice of the row ages by one per Play of the row, and the chosen voice restarts at 0,
    // so age counts the row's Plays since that voice started. With three busy voices at ages 2, 5
    // and 1 after this step, the one at 5 is taken over.
    for (uint32_t i = 0; i < info.voiceCount; ++i)
        ++info.voices[i].age;
    // A free voice, else the one that has waited longest since its start
    // (of equal ages the first).
    _VOICEINFO* chosen = nullptr;
    for (uint32_t i = 0; i < info.voiceCount && !chosen; ++i) {
        if (!(info.voices[i].flags & 1))
            chosen = &info.voices[i];
    }
    if (!chosen) {
        chosen = &info.voices[0];
        for (uint32_t i = 1; i < info.voiceCount; ++i) {
            if (info.voices[i].age > chosen->age)
                chosen = &info.voices[i];
        }
    }
    // The new reference is taken first, so that stopping the chosen voice
    // cannot free the group in between.
    ++group->references;
    // A busy chosen voice is unlinked here and gives back the reference of its previous play, so
    // the count stays at one reference per playing voice.
    StopVoice(chosen);
    chosen->flags |= 1;
    chosen->age = 0;
    chosen->source = source;

    // 3D rows start from the source's position and velocity, or from the origin at rest when there
    // is no source.
    if (info.flags & kRow3d) {
        chosen->position = source ? source->position : LSeVec3{0, 0, 0};
        chosen->velocity = source ? source->velocity : LSeVec3{0, 0, 0};
        if (!chosen->buffer.IsEmpty()) {
            chosen->buffer->SetPosition(chosen->position.x, chosen->position.y, chosen->position.z);
            chosen->buffer->SetVelocity(chosen->velocity.x * m_velocityScale, chosen->velocity.y * m_velocityScale,
                                        chosen->velocity.z * m_velocityScale);
        }
    }
    if (!chosen->buffer.IsEmpty())
        chosen->buffer->Play(m_typeVolumes[group->type]);

    // Pushed at the head of the doubly linked playing list, so StopVoice can unlink any voice
    // without a search.
    chosen->previousPlaying = nullptr;
    chosen->nextPlaying = m_playing;
    if (m_playing)
        m_playing->previousPlaying = chosen;
    m_playing = chosen;
    // -1 marks a voice in no key's list; only slave and stop rows played with a key join one.
    chosen->keyIndex = -1;

    if ((info.flags & (kRowSlave | kRowStop)) && key)
        _AddToKey(chosen, key);
}

// Keys sit in an unordered array searched linearly. A key not found is appended, and the voice
// goes at the head of that key's list.
void LSeManager::_AddToKey(_VOICEINFO* voice, const void* key)
{
    uint32_t index = 0;
    while (index < m_keyCount && m_keys[index].key != key)
        ++index;
    if (index == m_keyCount) {
        if (m_keyCount >= 4294967294u)
            l3dError("[LSeManager::Play] キーリストの最大数に達しました");
        m_keys.Reserve(m_keyCount + 1);
        m_keys[index] = {key, nullptr};
        ++m_keyCount;
    }
    voice->keyIndex = int32_t(index);
    voice->previousOfKey = nullptr;
    voice->nextOfKey = m_keys[index].first;
    if (voice->nextOfKey)
        voice->nextOfKey->previousOfKey = voice;
    m_keys[index].first = voice;
}

// Stops a voice and gives back the group reference its Play took; a voice that is not playing is
// left alone.
void LSeManager::StopVoice(_VOICEINFO* voice) { _StopVoice(voice, true); }

void LSeManager::_StopVoice(_VOICEINFO* voice, bool giveBack)
{
    if (!voice || !(voice->flags & 1))
        return;
    voice->flags &= ~1u;
    if (!voice->buffer.IsEmpty()) {
        // Every DirectSound voice of the buffer is stopped.
        for (uint32_t i = 0; i < voice->buffer->GetVoiceCount(); ++i)
            voice->buffer->GetVoice(i)->Stop();
    }
    voice->source = nullptr;
    if (voice->previousPlaying)
        voice->previousPlaying->nextPlaying = voice->nextPlaying;
    else
        m_playing = voice->nextPlaying;
    if (voice->nextPlaying)
        voice->nextPlaying->previousPlaying = voice->previousPlaying;
    voice->previousPlaying = voice->nextPlaying = nullptr;

    // When a key's list empties, the last key entry moves into its slot and each of its voices has
    // its keyIndex rewritten, so the indices stay valid. With keys A, B and C, if A empties the
    // array becomes C, B and C's voices get index 0.
    if (voice->keyIndex != -1) {
        uint32_t index = uint32_t(voice->keyIndex);
        if (voice->previousOfKey)
            voice->previousOfKey->nextOfKey = voice->nextOfKey;
        else
            m_keys[index].first = voice->nextOfKey;
        if (voice->nextOfKey)
            voice->nextOfKey->previousOfKey = voice->previousOfKey;
        if (!m_keys[index].first) {
            uint32_t last = m_keyCount - 1;
            if (index != last) {
                m_keys[index] = m_keys[last];
                for (_VOICEINFO* moved = m_keys[index].first; moved; moved = moved->nextOfKey)
                    moved->keyIndex = int32_t(index);
            }
            m_keys[last] = {nullptr, nullptr};
            --m_keyCount;
        }
        voice->keyIndex = -1;
        voice->previousOfKey = voice->nextOfKey = nullptr;
    }
    if (giveBack)
        UnloadGroup(voice->row->group);
}

void LSeManager::Update()
{
    for (_VOICEINFO* voice = m_playing; voice;) {
        // The next voice is read before any stop, because StopVoice unlinks the current one. A
        // voice whose buffer is missing or has finished is stopped, which gives back its group
        // reference.
        _VOICEINFO* next = voice->nextPlaying;
        if (voice->buffer.IsEmpty() || !voice->buffer->IsPlaying()) {
            StopVoice(voice);
        } else if (voice->row->flags & kRowSlave) {
            // Slave voices follow their source on each update. After a ReleaseKey the source is
            // gone, and each Update moves the position by the unscaled velocity.
            if (voice->source) {
                voice->position = voice->source->position;
                voice->velocity = voice->source->velocity;
            } else {
                voice->position.x += voice->velocity.x;
                voice->position.y += voice->velocity.y;
                voice->position.z += voice->velocity.z;
            }
            voice->buffer->SetPosition(voice->position.x, voice->position.y, voice->position.z);
            voice->buffer->SetVelocity(voice->velocity.x * m_velocityScale, voice->velocity.y * m_velocityScale,
                                       voice->velocity.z * m_velocityScale);
        }
        voice = next;
    }
    // Buffer positions and velocities are deferred, so one commit per Update applies all of them
    // together.
    if (!m_sound.IsEmpty() && m_sound->GetListener())
        m_sound->GetListener()->CommitDeferredSettings();
}

// A key no voice holds is ignored. Every voice of the key loses its source: stop rows end now,
// while slave rows go on and drift. The key entry goes only when its last voice stops.
void LSeManager::ReleaseKey(const void* key)
{
    uint32_t index = 0;
    while (index < m_keyCount && m_keys[index].key != key)
        ++index;
    if (index == m_keyCount)
        return;
    for (_VOICEINFO* voice = m_keys[index].first; voice;) {
        _VOICEINFO* next = voice->nextOfKey;
        voice->source = nullptr;
        if (voice->row->flags & kRowStop)
            StopVoice(voice);
        voice = next;
    }
}

void LSeManager::Release()
{
    // Stopping the head each time empties the playing list and gives back the playing voices'
    // references before all groups are dropped, whatever their counts.
    while (m_playing)
        StopVoice(m_playing);
    m_keyCount = 0;
    m_keys.Free();
    m_groups.RemoveAll();
    m_typeVolumes.Reset();
    m_typeCount = 0;
    m_sound.Reset();
}
