/*
 * Tests the sound-effect manager, which reads group text files from a pack, loads each row's wave
 * into voices on a DirectSound device, and plays, keys, stops and frees those voices. A memory
 * pack registered as the file override serves both the group files (the group name plus ".prp")
 * and the waves, and it records which names were looked up. Each fixture opens the device on the
 * desktop window and builds an LSeManager on the registered pack with three sound types. TearDown
 * resets the manager before it unregisters the override and restores logging. The damage tests
 * feed cut and corrupted group text, then play, update, release keys and stop every voice,
 * checking the row and voice caps and that keys and groups all empty out.
 */
#include "sound/LSeManager.h"

#include <map>
#include <string>
#include <vector>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <gtest/gtest.h>

#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/Damage.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemorySource.h"

namespace {

using qvtest::ByteBuilder;
using qvtest::Bytes;
using zolt::DRef;

// n bytes of 8-bit mono sound at 8000 samples a second.
Bytes Wave(size_t n)
{
    // Sample values wrap at 256 because i*7 is cut to a byte, so sample 37 is 259 mod 256 = 3.
    Bytes data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = uint8_t(i * 7);
    ByteBuilder format;
    // The fmt body is PCM tag 1, one channel, 8000 samples a second, 8000 bytes a second, block
    // align 1 and 8 bits. For 8-bit mono the byte rate equals the sample rate.
    format.U16(1).U16(1).U32(8000).U32(8000).U16(1).U16(8);
    ByteBuilder body;
    body.Code("WAVE").Chunk("fmt ", format).Chunk("data", data);
    // Wraps the WAVE code and both chunks in the outer RIFF chunk to make a whole wave file.
    return ByteBuilder().Chunk("RIFF", body);
}

// Group files are plain text, and the string's bytes are stored without a terminating zero.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The default pack served from memory; remembers which names were asked for.
class MemoryPack : public LFmOverride {
public:
    // Files served by exact name, since std::map compares case-sensitively. The keys must match
    // the resolved names the manager asks for.
    std::map<std::string, Bytes> files;
    // Every name passed to IsDataExist, in order. It is kept so tests can check how wave names
    // were resolved against the group folder.
    std::vector<std::string> asked;

    // The name is recorded before answering, so a lookup counts even for a file that is absent.
    bool IsDataExist(const char* name) override
    {
        asked.push_back(name);
        return files.count(name) != 0;
    }
    // The third argument is ignored. A missing name and a failed open of the memory bytes both
    // report false.
    bool OpenData(zolt::DFile& file, const char* name, uint32_t) override
    {
        auto found = files.find(name);
        return found != files.end() && !qvtest::OpenMemory(file, found->second, name).IsEmpty();
    }
};

// Gives each test a fresh pack, log settings, DirectSound device and manager.
class LSeManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Create(1) allocates the pack behind the DRef, which must exist before it is registered
        // as the override.
        pack.Create(1);
        lfmRegistOverride(DRef<LFmOverride>(pack));
        // The empty pack name is registered after the override. Its number is what the manager
        // reads group and wave files through.
        packNumber = lfmRegistPack("");
        // Message boxes go to the log instead, and the previous handler is kept so TearDown can
        // put it back. Threshold 3 lets the manager's per-row lines reach the log.
        previousBox = l3dSetBoxFunction(l3dBoxToLog);
        l3dLogThreshold = 3;
        ASSERT_TRUE(sound.Create(GetDesktopWindow()));
        se.reset(new LSeManager(&sound, packNumber));
        // Three sound types, numbered 0 to 2. Loading or configuring type 3 throws, as
        // LoadingAgainCountsAndKeepsTheFirstType shows.
        se->SetTypeCount(3);
    }
    void TearDown() override
    {
        // The manager goes first, while the override that served its files is still registered.
        se.reset();
        lfmRegistOverride(DRef<LFmOverride>());
        l3dSetBoxFunction(previousBox);
        l3dLogThreshold = 2;
    }

    // Stores the text under the name plus ".prp" and loads it as a group of the given type. A
    // later call with the same name replaces the stored text.
    LSeManager::_GROUPINFO* Load(const char* name, const std::string& text, uint32_t type = 1)
    {
        pack->files[std::string(name) + ".prp"] = Text(text);
        return se->LoadGroup(name, type);
    }

    DRef<MemoryPack> pack;
    uint32_t packNumber = 0;
    L3dBoxFunction previousBox = nullptr;
    // Declared before se, so member destruction also ends se before the device.
    zolt::DsndManager sound;
    std::unique_ptr<LSeManager> se;
};

TEST_F(LSeManagerTest, GroupFilesGiveRowsFlagsAndVoices)
{
    pack->files["se/a.wav"] = Wave(200);
    pack->files["se/b.wav"] = Wave(200);
    // The expected flags, priority and voice count of one row.
    struct Row {
        uint32_t flags;
        int32_t priority;
        uint32_t voices;
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<Row> rows;
    } cases[] = {
        {"defaults only", "@prop count=2 flags=3d priority=7\r\n", {}},
        {"only row 3, the rows before keep the defaults",
         "@PROP Count = 2 priority=5\n@se3 name=a\n",
         {{0, 5, 0}, {0, 5, 0}, {0, 5, 0}, {0, 5, 2}}},
        {"a leading zero counts in the first pass only", "@se05 name=a\n", {{0, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}}},
        {"pairs on the next line are not the section's", "@se0\nname=a count=3\n", {{0, -1, 0}}},
        {"flag words", "@se0 name=a flags=voice\n@se1 name=a flags=\"3d slave\"\n@se2 name=a flags=STOP count=-4\n",
         {{0, -1, 1}, {5, -1, 1}, {8, -1, 1}}},
        {"the first of two headers counts; quoted names; count 0 loads nothing",
         "\t@se0  name = \"b\"  count=2\r\n@se0 name=a count=1\r\n@se1 name=a count=0\r\n",
         {{0, -1, 2}, {0, -1, 0}}},
        {"a missing wave plays nothing", "@se0 name=nothere\n", {{0, -1, 0}}},
        {"an absurd row number is ignored, not allocated", "@se99999999\n@se1 name=a\n", {{0, -1, 0}, {0, -1, 1}}},
        {"an absurd voice count is cut, not allocated", "@prop count=2000000000\n@se0 name=a\n@se1 name=a count=3\n",
         {{0, -1, 256}, {0, -1, 3}}},
    };
    // A distinct group name per case keeps each load reading its own text.
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "se/group" + std::to_string(n++);
        LSeManager::_GROUPINFO* group = Load(name.c_str(), c.text);
        ASSERT_NE(group, nullptr) << c.what;
        // The expected list's length is the row count. For "only row 3" that is 4 rows: rows 0 to
        // 2 take the @prop priority 5 with no voices, and row 3 gets the @prop count of 2 voices.
        ASSERT_EQ(group->rowCount, c.rows.size()) << c.what;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const LSeManager::_SEINFO& row = group->rows[uint32_t(i)];
            // In the flag-words case, "voice" alone gives 0, "3d slave" gives 5 and "STOP" gives
            // 8. The negative count still leaves one voice.
            EXPECT_EQ(row.flags, c.rows[i].flags) << c.what << " row " << i;
            EXPECT_EQ(row.priority, c.rows[i].priority) << c.what << " row " << i;
            EXPECT_EQ(row.voiceCount, c.rows[i].voices) << c.what << " row " << i;
            // Each row points back to the group that holds it.
            EXPECT_EQ(row.group, group);
        }
        // Each group is unloaded, so the group count is zero once every case has run.
        se->UnloadGroup(group);
    }
    EXPECT_EQ(se->GetGroupCount(), 0u);
}

// A row header is "@se" and the row number as a plain decimal: ASCII digits
// only, below 65536. Any other word that begins with "@se" is ignored. Leading
// zeros count towards the number of rows, but a row's section is looked for
// under its header written without them.
TEST_F(LSeManagerTest, RowNumbersArePlainDecimalsBelow65536)
{
    pack->files["se/a.wav"] = Wave(200);
    l3dLogThreshold = 2;  // no line per row: there are up to 65536 rows
    struct Case {
        const char* line;
        uint32_t rowCount;  // 0: the header is ignored
        bool lastRowPlays;  // the last row found its section and its sound
    } cases[] = {
        {"@se0 name=a", 1, true},
        {"@se12 name=a", 13, true},
        {"@SE12 name=a", 13, true},  // header words are compared without regard to case
        {"@se65535 name=a", 65536, true},
        {"@se0012 name=a", 13, false},  // row 12, whose header is "@se12"
        {"@se65536 name=a", 0, false},
        {"@se4294967308 name=a", 0, false},  // 2^32 + 12
        {"@se99999999999999999999 name=a", 0, false},
        {"@se+5 name=a", 0, false},
        {"@se-1 name=a", 0, false},
        {"@se1e3 name=a", 0, false},
        {"@se0x10 name=a", 0, false},
        {"@se12abc name=a", 0, false},
        {"@se 7 name=a", 0, false},  // the word "@se" without digits, then "7"
        {"@se\x82\x57 name=a", 0, false},  // a double-byte digit
        {"@sex name=a", 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string name = "se/rows" + std::to_string(n++);
        // Each line is loaded as a whole group file ending in CRLF.
        LSeManager::_GROUPINFO* group = Load(name.c_str(), std::string(c.line) + "\r\n");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->rowCount, c.rowCount);
        // Rows are checked only when the count matches, so a wrong count never indexes past the
        // rows.
        if (group->rowCount == c.rowCount && c.rowCount != 0) {
            // For @se0012 the count is 13, but row 12 looks for a section headed @se12, finds
            // none, and gets no voices.
            EXPECT_EQ(group->rows[c.rowCount - 1].voiceCount, c.lastRowPlays ? 1u : 0u);
        }
        se->UnloadGroup(group);
    }
}

// The reader goes through a group file once: the words and pairs it takes
// grow with the file, not with the file times its rows.
TEST_F(LSeManagerTest, GroupFileIsReadInOnePass)
{
    // 2000 rows with lines of their own, plus a final header that raises the count to 4000.
    const uint32_t lines = 2000, rows = 4000;
    l3dLogThreshold = 2;  // no line per row
    std::string text;
    uint64_t words = 0;
    for (uint32_t i = lines; i-- > 0;) {  // the last row first, so no row is found early
        text += "@se" + std::to_string(i) + " count=0 priority=" + std::to_string(i) + "\r\n";
        // Each line is three words: the header and two pairs.
        words += 3;
    }
    text += "@se" + std::to_string(rows - 1) + "\n";  // rows from 2000 on have no line of their own
    words += 1;
    // The difference in lseseam::TokensRead across the load is what this one file cost the reader.
    uint64_t before = lseseam::TokensRead();
    LSeManager::_GROUPINFO* group = Load("se/big", text);
    uint64_t taken = lseseam::TokensRead() - before;
    ASSERT_EQ(group->rowCount, rows);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < rows; ++i)
        wrong += group->rows[i].priority != (i < lines ? int32_t(i) : -1);
    EXPECT_EQ(wrong, 0u) << "rows with another row's priority";
    // Twice the word count leaves room for pairs read as several tokens. A reader that rescanned
    // the file per row would take far more.
    EXPECT_LE(taken, 2 * words) << "tokens taken from a file of " << words;
}

// Damaged group files: whatever the text, a group loads with at most 65536
// rows of at most 256 voices each, and its rows play, follow keys and stop
// without harm.
class LSeManagerDamage : public LSeManagerTest {
protected:
    void SetUp() override
    {
        // The base setup runs first, so the pack exists before the waves are added.
        LSeManagerTest::SetUp();
        l3dLogThreshold = 2;  // no line per row
        pack->files["se/a.wav"] = Wave(200);
        // Two waves of different lengths, under the names a and b that the small group file uses.
        pack->files["se/b.wav"] = Wave(300);
    }

    // Loads the text as a group and plays its first rows; returns the row count.
    uint32_t Read(const uint8_t* data, size_t size)
    {
        // Every variant replaces the same file and loads as se/damaged.
        pack->files["se/damaged.prp"] = Bytes(data, data + size);
        LSeManager::_GROUPINFO* group = se->LoadGroup("se/damaged", 1);
        EXPECT_NE(group, nullptr);
        // A null group cannot be played or unloaded, so zero rows is reported.
        if (!group)
            return 0;
        uint32_t rows = group->rowCount;
        EXPECT_LE(rows, 65536u);
        for (uint32_t i = 0; i < rows; ++i) {
            const LSeManager::_SEINFO& row = group->rows[i];
            EXPECT_LE(row.voiceCount, 256u) << "row " << i;
            // A row that claims voices must have a voice array behind it.
            EXPECT_TRUE(row.voiceCount == 0 || !row.voices.IsEmpty()) << "row " << i;
        }
        int owner = 0;
        // Position 1,2,3. As KeysStopOrFreeTheirVoices shows, an update after release moves a
        // slave from x 1 to 1.5 and from z 3 to 2, using the third triple.
        LSeMotionSource motion = {{1, 2, 3}, {0, 0, 0}, {0.5f, 0, -1}};
        // At most four rows are played, all under one key, so files damaged into 65536 rows stay
        // quick.
        for (uint32_t i = 0; i < rows && i < 4; ++i)
            se->Play(group, i, &owner, &motion);
        // One update followed by the key release runs the slave and stop paths on whatever flags
        // the damage produced.
        se->Update();
        se->ReleaseKey(&owner);
        // Stops the first playing voice until none is left. If a stop did not remove its voice
        // from the playing list, this would never end.
        while (se->GetPlaying())
            se->StopVoice(se->GetPlaying());
        // With every voice stopped and the key released, no key entry may remain.
        EXPECT_EQ(se->GetKeyCount(), 0u);
        se->UnloadGroup(group);
        EXPECT_EQ(se->GetGroupCount(), 0u);
        return rows;
    }
};

// Rows listed out of order, with a quoted flags pair in @prop, a negative priority, and a mix of
// LF and CRLF line ends. The intact file has three rows.
const std::string kSmallGroup =
    "@prop count=2 flags=\"3d voice\" priority=3\r\n"
    "@se0 name=a count=1\r\n"
    "@se2 name=b flags=stop priority=-4\n"
    "@se1 name=\"a\" flags=\"3d slave\" count=3\r\n";

TEST_F(LSeManagerDamage, EveryCutOfASmallFile)
{
    Bytes whole(kSmallGroup.begin(), kSmallGroup.end());
    // The whole file is loaded first to prove the variants start from a good group.
    ASSERT_EQ(Read(whole.data(), whole.size()), 3u);
    qvtest::SweepCuts(whole, [&](const uint8_t* data, size_t size) { Read(data, size); });
}

TEST_F(LSeManagerDamage, FieldsOfASmallFileSetToJunk)
{
    Bytes whole(kSmallGroup.begin(), kSmallGroup.end());
    // The offset of the text within the file plus a skip. For example, at("count=2", 6) lands on
    // the digit 2.
    auto at = [&](const char* text, size_t skip = 0) { return kSmallGroup.find(text) + skip; };
    std::vector<qvtest::Field> fields = {
        {"header @prop", at("@prop"), 4},
        {"count of @prop", at("count=2", 6), 1},
        {"opening quote of the flags", at("\"3d voice"), 1},
        {"closing quote of the flags", at("voice\"", 5), 1},
        {"priority of @prop", at("priority=3", 9), 1},
        {"first line end", at("\r\n"), 2},
        {"number of row 0", at("@se0", 3), 1},
        {"header of row 0", at("@se0"), 4},
        {"equals sign of a name", at("name=a", 4), 1},
        {"a name", at("name=a", 5), 1},
        {"number of row 2", at("@se2", 3), 1},
        {"priority of row 2", at("-4"), 2},
        {"line end of row 2", at("-4\n", 2), 1},
        {"quoted name of row 1", at("\"a\""), 4},
        {"count of row 1", at("count=3", 6), 1},
        {"last line end", whole.size() - 2, 2},
    };
    // Each listed field is damaged in turn and loaded through Read, which checks the caps.
    qvtest::SweepFields(whole, fields, [&](const uint8_t* data, size_t size) { Read(data, size); });
}

TEST_F(LSeManagerDamage, JunkText)
{
    struct Case {
        const char* what;
        std::string text;
        // A header raises the count to its number plus one.
        uint32_t rowCount;
    } cases[] = {
        {"empty", "", 0},
        {"line ends only", "\r\r\n\n\r", 0},
        {"a zero byte ends the text", std::string("@se1 name=a\n\0@se7\n", 18), 2},
        {"a quote that is not closed", "@se1 name=\"a count=2\n", 2},
        {"a backslash at the very end", "@se1 name=a\\", 2},
        {"a lead byte at the very end", "@se1 name=a\x82", 2},
        {"a lead byte before a line end", "@se1 name=\x82\n@se2\n", 3},
        {"pairs without keys or values", "@se1 = =a b= ==\n", 2},
        {"a name longer than any path", "@se0 name=" + std::string(5000, 'x') + "\n", 1},
        {"a header word longer than a word is cut: a huge number", "@se1" + std::string(3000, '0') + "\n", 0},
        {"a header word longer than a word is cut: row 0", "@se" + std::string(3000, '0') + "7\n", 1},
        {"thousands of pairs", "@se0" + [] {
             // 3000 repeated count pairs come before the name, and the row still finds its name
             // and loads as one row.
             std::string pairs;
             for (int i = 0; i < 3000; ++i)
                 pairs += " count=1";
             return pairs;
         }() + " name=a\n", 1},
        {"thousands of headers without numbers", [] {
             // Header words with no digits, or with a sign after them, are all ignored, so 15000
             // words give no rows.
             std::string words;
             for (int i = 0; i < 5000; ++i)
                 words += "@se @SE @se- ";
             return words;
         }(), 0},
        {"counts and priorities beyond any integer",
         "@prop count=99999999999999 priority=-99999999999999\n@se0 name=a count=-99999999999999\n", 1},
        {"the largest row with the most voices", "@se65535 name=a count=300\n", 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.rowCount);
    }
}

TEST_F(LSeManagerTest, WaveNamesResolveAgainstTheGroupFolder)
{
    struct Case {
        const char* group;
        const char* name;
        // The name the pack was asked for.
        const char* asked;
    } cases[] = {
        {"se/sys/hit", "a", "se/sys/a.wav"},
        {"se/sys/hit", "..\\\\snd\\\\b", "se/snd/b.wav"},  // an escaped backslash
        {"se/sys/hit", "x\\y", "se/sys/xy.wav"},  // a backslash takes the next character
        {"se/sys/hit", "/top/c", "/top/c.wav"},
        {"hit", "./d", "d.wav"},
        {"/abs/hit", "e", "/abs/e.wav"},
    };
    // In the C source "..\\\\snd\\\\b" is ..\\snd\\b in the file, where each doubled backslash
    // stands for one. The path therefore climbs out of sys to se/snd/b.wav.
    for (const Case& c : cases) {
        pack->asked.clear();
        LSeManager::_GROUPINFO* group = Load(c.group, std::string("@se0 name=") + c.name + "\n");
        // Exactly one lookup per group: the existence check for its one wave.
        ASSERT_EQ(pack->asked.size(), 1u) << c.group << " " << c.name;
        EXPECT_EQ(pack->asked[0], c.asked) << c.group << " " << c.name;
        se->UnloadGroup(group);
    }
}

TEST_F(LSeManagerTest, MissingWaveIsLogged)
{
    qvtest::LogRecorder log;
    // No file se/gone.wav exists, so the load logs the resolved name.
    Load("se/g", "@se0 name=gone\n");
    EXPECT_NE(log.Text().find("[LSeManager::LoadGroup] can't find se file \"se/gone.wav\""), std::string::npos)
        << log.Text();
}

TEST_F(LSeManagerTest, LoadingAgainCountsAndKeepsTheFirstType)
{
    pack->files["se/a.wav"] = Wave(200);
    LSeManager::_GROUPINFO* group = Load("se/g", "@se0 name=a\n", 1);
    // Group names are compared without case, so SE/G returns the same group with a second
    // reference and its first type.
    EXPECT_EQ(se->LoadGroup("SE/G", 2), group);
    EXPECT_EQ(group->references, 2u);
    EXPECT_EQ(group->type, 1u);
    // Type 3 is out of range for three types, even for a group already loaded.
    EXPECT_THROW(se->LoadGroup("se/g", 3), LExceptGame);
    EXPECT_THROW(se->configureTypeSetting(3, 1.0f), LExceptGame);
    se->configureTypeSetting(2, 0.5f);
    // Asking for fewer types than there are leaves three types and their volumes unchanged.
    se->SetTypeCount(2);
    EXPECT_EQ(se->GetTypeCount(), 3u);
    EXPECT_EQ(se->GetTypeVolume(2), 0.5f) << "raising the count keeps the volumes";
    // The first unload drops one reference, and the group stays until the second.
    se->UnloadGroup(group);
    EXPECT_EQ(se->GetGroupCount(), 1u);
    se->UnloadGroup(group);
    EXPECT_EQ(se->GetGroupCount(), 0u);
}

TEST_F(LSeManagerTest, FullRowRestartsTheVoiceThatWaitedLongest)
{
    // 40000 bytes at 8000 a second last five seconds, so voices are still playing when they are
    // checked.
    pack->files["se/a.wav"] = Wave(40000);
    LSeManager::_GROUPINFO* group = Load("se/g", "@se0 name=a count=3\n");
    // Type 1 at half volume gives an attenuation of -500, five decibels for one halving.
    se->configureTypeSetting(1, 0.5f);
    LSeManager::_VOICEINFO* voices = group->rows[0].voices.Get();
    // Three plays fill the row's three voices, each adding a group reference: 1 from the load plus
    // 3 makes 4.
    for (int i = 0; i < 3; ++i)
        se->Play(group, 0, nullptr, nullptr);
    EXPECT_EQ(se->GetPlaying(), &voices[2]) << "newest first";
    EXPECT_EQ(group->references, 4u);
    // A fourth play with every voice busy takes the oldest, voice 0. Its age resets, while the
    // other ages keep their order.
    se->Play(group, 0, nullptr, nullptr);
    EXPECT_EQ(se->GetPlaying(), &voices[0]) << "the first voice started longest ago";
    EXPECT_EQ(voices[0].age, 0u);
    EXPECT_EQ(voices[1].age, 2u);
    EXPECT_EQ(voices[2].age, 1u);
    EXPECT_EQ(group->references, 4u) << "the restarted voice gave its reference back";
    LONG volume = 1;
    voices[0].buffer->GetVoice(0)->GetVolume(&volume);
    EXPECT_EQ(volume, -500) << "played at its type's volume";

    // Plays of a missing row or a null group change no count.
    se->Play(group, 1, nullptr, nullptr);  // no such row
    se->Play(nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(group->references, 4u);
    EXPECT_EQ(se->GetKeyCount(), 0u);
}

TEST_F(LSeManagerTest, KeysStopOrFreeTheirVoices)
{
    pack->files["se/a.wav"] = Wave(40000);
    // Row 0 stops with its key and has two voices. Row 1 is a 3D slave, and row 2 is 3D and stops
    // with its key.
    LSeManager::_GROUPINFO* group =
        Load("se/g", "@se0 name=a flags=stop count=2\n@se1 name=a flags=\"3d slave\"\n@se2 name=a flags=\"3d stop\"\n");
    int owner = 0, other = 0;
    LSeMotionSource motion = {{1, 2, 3}, {0, 0, 0}, {0.5f, 0, -1}};

    se->Play(group, 0, nullptr, nullptr);
    EXPECT_EQ(se->GetKeyCount(), 0u) << "a null key enters no key list";
    se->Play(group, 0, &owner, nullptr);
    // Row 1 follows the motion source under owner's key.
    se->Play(group, 1, &owner, &motion);
    se->Play(group, 2, &other, &motion);
    EXPECT_EQ(se->GetKeyCount(), 2u);
    LSeManager::_VOICEINFO& slave = group->rows[1].voices[0];
    EXPECT_EQ(slave.position.z, 3.0f);

    // Releasing owner stops row 0's keyed voice. The slave loses its source but keeps playing and
    // keeps its key entry.
    se->ReleaseKey(&owner);
    EXPECT_EQ(se->GetKeyCount(), 2u) << "the slave voice keeps its key entry until it stops";
    EXPECT_FALSE(group->rows[0].voices[1].flags & 1) << "the stop voice of the owner stopped";
    EXPECT_TRUE(group->rows[0].voices[0].flags & 1) << "the keyless voice plays on";
    EXPECT_TRUE(slave.flags & 1);
    EXPECT_EQ(slave.source, nullptr);
    se->Update();
    EXPECT_EQ(slave.position.x, 1.5f) << "drifts with its last velocity";
    EXPECT_EQ(slave.position.z, 2.0f);

    // The last entry moves into a freed slot and its voices follow.
    se->StopVoice(&slave);
    EXPECT_EQ(se->GetKeyCount(), 1u);
    // other's entry was last, so it moves to index 0 and row 2's voice follows it.
    EXPECT_EQ(group->rows[2].voices[0].keyIndex, 0);
    se->ReleaseKey(&other);
    EXPECT_EQ(se->GetKeyCount(), 0u);
    // Two references remain: one from the load and one from row 0's keyless voice, which is still
    // playing.
    EXPECT_EQ(group->references, 2u) << "one load and the keyless voice";
}

TEST_F(LSeManagerTest, UnloadedGroupLivesUntilItsVoicesEnd)
{
    pack->files["se/a.wav"] = Wave(400);
    // 400 bytes last a twentieth of a second.
    LSeManager::_GROUPINFO* group = Load("se/g", "@se0 name=a count=2\n");
    se->Play(group, 0, nullptr, nullptr);
    // The playing voice holds a reference, so the group is still counted after the unload.
    se->UnloadGroup(group);
    EXPECT_EQ(se->GetGroupCount(), 1u);
    DWORD start = timeGetTime();
    // The group is freed only as Update runs. The loop gives up after five seconds, and the
    // unsigned difference of timeGetTime values holds across wrap.
    while (se->GetGroupCount() != 0 && timeGetTime() - start < 5000) {
        Sleep(10);
        se->Update();
    }
    EXPECT_EQ(se->GetGroupCount(), 0u) << "freed once its voice played out";
    EXPECT_EQ(se->GetPlaying(), nullptr);
}

TEST_F(LSeManagerTest, ReleaseStopsEverything)
{
    pack->files["se/a.wav"] = Wave(40000);
    LSeManager::_GROUPINFO* group = Load("se/g", "@se0 name=a flags=stop\n");
    int owner = 0;
    se->Play(group, 0, &owner, nullptr);
    // Release clears voices, keys, groups and types together.
    se->Release();
    EXPECT_EQ(se->GetPlaying(), nullptr);
    EXPECT_EQ(se->GetKeyCount(), 0u);
    EXPECT_EQ(se->GetGroupCount(), 0u);
    EXPECT_EQ(se->GetTypeCount(), 0u);
}

TEST(LSeManagerNoDevice, GroupsLoadAndPlayNothing)
{
    DRef<MemoryPack> pack;
    pack.Create(1);
    pack->files["se/a.wav"] = Wave(200);
    pack->files["se/g.prp"] = Text("@se0 name=a count=2\n");
    lfmRegistOverride(DRef<LFmOverride>(pack));
    zolt::DsndManager sound;
    {
        // The device was never created, so the group loads its rows without voices and plays do
        // nothing.
        LSeManager se(&sound, lfmRegistPack(""));
        se.SetTypeCount(3);
        LSeManager::_GROUPINFO* group = se.LoadGroup("se/g", 0);
        ASSERT_EQ(group->rowCount, 1u);
        EXPECT_EQ(group->rows[0].voiceCount, 0u);
        se.Play(group, 0, nullptr, nullptr);
        EXPECT_EQ(se.GetPlaying(), nullptr);
    }
    // The override is unregistered only after the manager's scope has ended.
    lfmRegistOverride(DRef<LFmOverride>());
}

}  // namespace
