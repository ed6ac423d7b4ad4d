/*
 * Checks the file layer: internal path spelling, with forward slashes and a leading "//" for
 * drives, shares and <token> folders; conversion to native absolute paths; name checks; and
 * ZurFile handles. The handle tests cover share rules keyed on the resolved file, buffered reads
 * and seeks, scrambled bytes, UTF-8 text lines, big-endian fields, truncation, archive hooks,
 * folder creation, replace and remove. Path tests change the app sub-folder or the program folder,
 * and TearDown resets the sub-folder so that later tests see the default. File tests work in a
 * scratch folder under the temporary folder that is made for each test and removed after it.
 * Helpers read the shell, temporary and module folders straight from Win32, so expected values do
 * not come from the code under test.
 */
#include "platform/zurFile.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include "PlatformTestUtil.h"

namespace {

std::wstring shellFolder(int csidl)
{
    wchar_t folder[MAX_PATH] = {};
    // The buffer starts zeroed, so a failed call yields an empty string.
    SHGetFolderPathW(nullptr, csidl, nullptr, 0, folder);
    return folder;
}

std::wstring tempFolder()
{
    wchar_t folder[MAX_PATH + 1] = {};
    // GetTempPathW's result ends in a backslash; withoutTrailing strips it where expectations are
    // built.
    GetTempPathW(MAX_PATH + 1, folder);
    return folder;
}

std::wstring exeFolder()
{
    wchar_t module[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    std::wstring path = module;
    // Keeps the trailing separator: "C:\t\x.exe" gives "C:\t\". With no separator, npos plus 1
    // wraps to 0 and the result is empty.
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring exeName()
{
    wchar_t module[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    std::wstring path = module;
    // Everything after the last separator; with none, npos plus 1 is 0 and the whole path is
    // returned.
    return path.substr(path.find_last_of(L"\\/") + 1);
}

std::wstring withoutTrailing(std::wstring folder)
{
    // Strips at most one trailing separator.
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

class Paths : public ::testing::Test {
protected:
    void SetUp() override { qvtest::startPlatform(); }
    // Resets the app sub-folder so that no case leaks its setting into the next test.
    void TearDown() override { zurFileSetAppDir(nullptr); }
};

TEST_F(Paths, TokensMapToShellFolders)
{
    const std::wstring tmp = withoutTrailing(tempFolder());
    const std::wstring local = withoutTrailing(shellFolder(CSIDL_LOCAL_APPDATA));
    const std::wstring roaming = withoutTrailing(shellFolder(CSIDL_APPDATA));
    const std::wstring program = withoutTrailing(exeFolder());
    // Tokens are matched ignoring case: tmp maps to the temporary folder, localappdata and
    // userappdata to the local and roaming shell folders, and any other token to the program
    // folder. The app sub-folder, with or without its slash, is added only after a token folder.
    // Drive and share spellings map straight across, and a relative path is resolved against the
    // program folder with its "." and ".." steps written out as typed.
    struct Case {
        const char* name;
        const wchar_t* appDir;
        const wchar_t* path;
        std::wstring native;
    } cases[] = {
        {"tmp without sub-folder", nullptr, L"//<tmp>/a/b.txt", tmp + L"\\a\\b.txt"},
        {"tmp with sub-folder", L"App/", L"//<tmp>/a/b.txt", tmp + L"\\App\\a\\b.txt"},
        {"local app data", L"Game", L"//<localappdata>/x.ini", local + L"\\Game\\x.ini"},
        {"token case ignored", nullptr, L"//<LocalAppData>/x.ini", local + L"\\x.ini"},
        {"roaming app data", L"Game/Save/", L"//<userappdata>/s.prm", roaming + L"\\Game\\Save\\s.prm"},
        {"other token is the program folder", L"App/", L"//<other>/x", program + L"\\App\\x"},
        {"folder itself", nullptr, L"//<tmp>/", tmp + L"\\"},
        {"drive", L"App/", L"//C:/dir/f", L"C:\\dir\\f"},
        {"network share", nullptr, L"//srv/share/f", L"\\\\srv\\share\\f"},
        {"relative against the program folder", L"App/", L"a/b.txt", program + L"\\a\\b.txt"},
        {"leading parent of a relative path", nullptr, L"./c/../d", program + L"\\c\\..\\d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zurFileSetAppDir(c.appDir);
        wchar_t out[1024];
        // The returned length is the number of characters written, without the terminator.
        uint32_t length = zurPathToNativeAbsolute(out, 1024, c.path);
        EXPECT_EQ(std::wstring(out), c.native);
        EXPECT_EQ(length, c.native.size());
    }
}

TEST_F(Paths, MakeAbsolute)
{
    struct Case {
        const char* name;
        const wchar_t* base;
        const wchar_t* path;
        const wchar_t* absolute;
    } cases[] = {
        {"parent of a drive folder", L"//C:/a/b/", L"../x", L"//C:/a/x"},
        {"current folder", L"//C:/a/b/", L"./x", L"//C:/a/b/x"},
        {"never above the drive", L"//C:/a/b/", L"../../../x", L"//C:/x"},
        {"a dot name is a name", L"//C:/a/b/", L".hidden/x", L"//C:/a/b/.hidden/x"},
        {"absolute path kept", L"//C:/a/b/", L"//D:/y", L"//D:/y"},
        {"token folder", L"//<tmp>/q/", L"../z", L"//<tmp>/z"},
        {"base without its last slash", L"//C:/a", L"x", L"//C:/a/x"},
        {"share", L"//srv/share/d/", L"../../../x", L"//srv/x"},
        {"rooted base", L"/a/b/", L"../x", L"/a/x"},
        {"rooted base, never above the root", L"/a/", L"../../x", L"/x"},
        // A relative folder gives a relative name, as the folder was.
        {"relative folder", L"start/", L"main", L"start/main"},
        {"relative folder, parent", L"chars/ryu/", L"../common/lib", L"chars/common/lib"},
        {"relative folder, current", L"a/", L"./x", L"a/x"},
        {"relative folder, never above it", L"a/", L"../../../x", L"x"},
        {"relative folder without its slash", L"a/b", L"x", L"a/b/x"},
        {"empty folder", L"", L"./x/y", L"x/y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t out[256];
        // Arguments are output, base folder, capacity, then the path; the return is the result's
        // length.
        uint32_t length = zurPathMakeAbsolute(out, c.base, 256, c.path);
        EXPECT_STREQ(out, c.absolute);
        EXPECT_EQ(length, wcslen(c.absolute));
    }
    // Without a folder the program folder is the base.
    wchar_t fromProgram[1024];
    zurPathMakeAbsolute(fromProgram, nullptr, 1024, L"x/y");
    EXPECT_EQ(std::wstring(fromProgram), std::wstring(zurFileProgramDir()) + L"x/y");
    // A deep base loses only the one component that ../ removes.
    std::wstring deep = L"//C:/", parent;
    // Each "dN/" adds 3 or 4 characters, so after 70 levels the base is 275 characters long, past
    // 256 and MAX_PATH, and the result must still drop only the last folder.
    for (int i = 0; i < 70; ++i) {
        parent = deep;
        deep += L"d" + std::to_wstring(i) + L"/";
    }
    std::wstring out(1024, L'\0');
    // The string is sized for the call, then cut to the returned length, which drops the
    // terminator and the unused tail.
    out.resize(zurPathMakeAbsolute(&out[0], deep.c_str(), 1024, L"../x"));
    EXPECT_EQ(out, parent + L"x");
}

// Tests may put a scratch folder in the program folder's place; relative
// names then resolve there, and null gives the program its own folder back.
TEST_F(Paths, ProgramFolderCanBeSetAside)
{
    // Taken before any change so that the reset cases have something to compare against.
    const std::wstring own = zurFileProgramDir();
    struct Case {
        const char* name;
        const wchar_t* set;
        std::wstring folder;
    };
    const Case cases[] = {
        {"a folder with its slash", L"//C:/scratch/a/", L"//C:/scratch/a/"},
        {"a folder without its slash", L"//C:/scratch/b", L"//C:/scratch/b/"},
        {"null", nullptr, own},
        {"empty", L"", own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder without its slash gets one added; null or empty restores the program's own
        // folder.
        _zurFileSetProgramDir(c.set);
        EXPECT_EQ(std::wstring(zurFileProgramDir()), c.folder);
        wchar_t out[1024];
        zurPathMakeAbsolute(out, nullptr, 1024, L"ver");
        EXPECT_EQ(std::wstring(out), c.folder + L"ver");
    }
    _zurFileSetProgramDir(L"//C:/scratch/c/");
    // Exit followed by Init must drop a folder set aside earlier.
    zurFileExit();
    zurFileInit();
    EXPECT_EQ(std::wstring(zurFileProgramDir()), own) << "a new start takes the program's own folder";
}

TEST_F(Paths, ToInternal)
{
    struct Case {
        const wchar_t* native;
        const wchar_t* internal;
    } cases[] = {
        {L"\\\\srv\\share\\x", L"//srv/share/x"},
        {L"C:\\dir", L"//C:/dir"},
        {L"C:", L"//C:/"},
        {L"a\\b", L"a/b"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        wchar_t out[64];
        zurPathToInternal(out, 64, c.native);
        EXPECT_STREQ(out, c.internal);
    }
    wchar_t small[5];
    // A 5-character buffer holds "//C:" plus the terminator, yet the call returns 8, the length of
    // the whole conversion.
    EXPECT_EQ(zurPathToInternal(small, 5, L"C:\\dir"), 8u);
    EXPECT_STREQ(small, L"//C:");
}

TEST_F(Paths, JoinChangeExtAndDir)
{
    wchar_t out[64];
    // Join puts a slash between folder and name only when the folder lacks one, then appends the
    // extension as given.
    zurPathJoin(64, out, L"dir", L"name", L".ext");
    EXPECT_STREQ(out, L"dir/name.ext");
    zurPathJoin(64, out, L"dir/", L"name", L"");
    EXPECT_STREQ(out, L"dir/name");
    // Only the extension after the last slash and the last dot is replaced, and the new one is
    // accepted with or without its dot.
    zurPathChangeExt(L"a.b/c.tar.gz", out, 64, L"log");
    EXPECT_STREQ(out, L"a.b/c.tar.log");
    zurPathChangeExt(L"a.b/c", out, 64, L".ini");
    EXPECT_STREQ(out, L"a.b/c.ini");
    zurPathGetDir(out, L"x/y/z.txt");
    EXPECT_STREQ(out, L"x/y/");
    std::wstring name = exeName();
    name = name.substr(0, name.rfind(L'.'));
    // Builds a local app data path from the program's file name without its extension.
    zurPathAppDataFile(out, L"ini");
    EXPECT_EQ(std::wstring(out), L"//<localappdata>/" + name + L".ini");
    // Ties the expected name to the test binary, whose name must begin with tests_platform.
    EXPECT_EQ(name.rfind(L"tests_platform", 0), 0u);
}

TEST_F(Paths, CheckedNamesStayInsideTheirFolder)
{
    struct Case {
        const wchar_t* name;
        bool accepted;
    } cases[] = {
        {L"sys/base.cnut", true},
        {L"model\\tex.png", true},
        {L".hidden/a..b", true},
        {L"", false},              // names nothing
        {L"..", false},            // the parent itself
        {L"../x", false},          // climbs out
        {L"a/../../x", false},     // climbs out from inside
        {L"a\\..\\..\\x", false},  // the same with native separators
        {L"/abs", false},          // rooted
        {L"//C:/x", false},        // absolute internal path
        {L"//<tmp>/x", false},     // token
        {L"<tmp>/x", false},       // token without its slashes
        {L"C:x", false},           // drive-relative
        {L"a:stream", false},      // alternate data stream
        {L"a\x01" L"b", false},    // control character
    };
    for (const Case& c : cases) {
        // The trace gives lengths because some names hold control characters.
        SCOPED_TRACE(testing::Message() << "name of " << wcslen(c.name) << " characters, accepted " << c.accepted);
        EXPECT_EQ(zurPathCheckName(c.name), c.accepted ? ZUR_OK : ZUR_E_ARGUMENT);
    }
    // Names of the player's own files may also lie under the two user
    // folders, with the same rules for the rest.
    const Case user[] = {
        {L"replay/last.rep", true},
        {L"//<localappdata>/shots/a", true},
        {L"//<USERAPPDATA>/r.rep", true},
        {L"//<localappdata>/../x", false},
        {L"//<localappdata>///x", false},
        {L"//<localappdata>/C:x", false},
        {L"//<localappdata>", false},
        {L"//<tmp>/x", false},
        {L"//C:/x", false},
        {L"//server/share/x", false},
    };
    for (const Case& c : user) {
        SCOPED_TRACE(testing::Message() << "user name of " << wcslen(c.name) << " characters");
        // Only the two user-folder tokens, in any case, may lead a user name; whatever follows
        // them must pass the plain name rules and must not be empty or start with another slash.
        EXPECT_EQ(zurPathCheckUserName(c.name), c.accepted ? ZUR_OK : ZUR_E_ARGUMENT);
    }
    // The program itself lies in the folder relative names start from: the
    // checked form opens it by its plain name and refuses a climbing one that
    // the unchecked form follows.
    const std::wstring exe = exeName();
    const std::wstring climbing = L"sub/../" + exe;
    // Relative names resolve against the program folder, so the test binary itself can be opened
    // by its bare name.
    ZurFile* plain = zurFileOpenChecked(ZUR_FILE_READ, exe.c_str(), 0);
    EXPECT_NE(plain, nullptr);
    zurFileClose(plain);
    EXPECT_EQ(zurFileOpenChecked(ZUR_FILE_READ, climbing.c_str(), 0), nullptr);
    ZurFile* unchecked = zurFileOpen(ZUR_FILE_READ, climbing.c_str(), 0);
    EXPECT_NE(unchecked, nullptr);
    zurFileClose(unchecked);
}

class Files : public ::testing::Test {
protected:
    // The comma operator starts the platform before the scratch folder is made; dir ends in a
    // slash, so path simply appends to it.
    void SetUp() override { dir = (qvtest::startPlatform(), qvtest::makeScratch(L"platform")); }
    void TearDown() override { qvtest::removeScratch(dir); }

    std::wstring path(const wchar_t* name) const { return dir + name; }

    void writeBytes(const wchar_t* name, const std::string& bytes, uint32_t flags = ZUR_FILE_CREATE)
    {
        ZurFile* file = zurFileOpen(ZUR_FILE_WRITE, path(name).c_str(), flags);
        // An ASSERT inside a helper leaves only the helper; the calling test keeps running.
        ASSERT_NE(file, nullptr);
        uint32_t written = 0;
        EXPECT_EQ(zurFileWrite(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), ZUR_OK);
        EXPECT_EQ(written, bytes.size());
        zurFileClose(file);
    }

    // Byte i holds i*7+3 kept to 8 bits, so a byte read back shows its offset: offset 10 reads 73.
    std::string counting(size_t n)
    {
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        return bytes;
    }

    std::wstring dir;
};

TEST_F(Files, TwoReadingHandlesKeepTheirOwnPositions)
{
    writeBytes(L"data.bin", counting(100));
    ZurFile* a = zurFileOpen(ZUR_FILE_READ, path(L"data.bin").c_str(), 0);
    ZurFile* b = zurFileOpen(ZUR_FILE_READ_DISK, path(L"DATA.BIN").c_str(), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    uint8_t chunk[32];
    uint32_t got = 0;
    zurFileRead(a, chunk, 10, &got);
    // Each handle keeps its own position: a is at 10 and b at 20, so their next bytes are 73 and
    // 143.
    zurFileRead(b, chunk, 20, &got);
    zurFileRead(a, chunk, 1, &got);
    EXPECT_EQ(chunk[0], uint8_t(10 * 7 + 3));
    zurFileRead(b, chunk, 1, &got);
    EXPECT_EQ(chunk[0], uint8_t(20 * 7 + 3));

    // A writer is refused while readers are open, even when it asks to create.
    EXPECT_EQ(zurFileOpen(ZUR_FILE_WRITE, path(L"data.bin").c_str(), ZUR_FILE_CREATE), nullptr);
    zurFileClose(a);
    zurFileClose(b);

    // Writing without create opens an existing file; while it is open, neither a reader nor a
    // second writer may open it.
    ZurFile* writer = zurFileOpen(ZUR_FILE_WRITE, path(L"data.bin").c_str(), 0);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(zurFileOpen(ZUR_FILE_READ, path(L"data.bin").c_str(), 0), nullptr);
    EXPECT_EQ(zurFileOpen(ZUR_FILE_WRITE, path(L"data.bin").c_str(), 0), nullptr);
    zurFileClose(writer);
}

// Every spelling of one file shares its record: none opens a writer under a
// reader, nor a reader under a writer, and readers share it.
TEST_F(Files, EverySpellingOfAFileIsTheSameOpenFile)
{
    ASSERT_EQ(zurDirCreate(path(L"sub/").c_str()), ZUR_OK);
    writeBytes(L"sub/f.bin", counting(10));
    const std::wstring plain = path(L"sub/f.bin");
    // The scratch folder lies under the temporary folder; the same place by
    // its drive and by its short names.
    const std::wstring token = L"//<tmp>/";
    ASSERT_EQ(dir.compare(0, token.size(), token), 0);
    wchar_t drive[1024];
    // The temporary folder in drive spelling; joined with dir's tail after "//<tmp>/", it names
    // the same file without the token.
    zurPathToInternal(drive, 1024, tempFolder().c_str());
    wchar_t shortNative[1024] = {};
    GetShortPathNameW(qvtest::nativeOf(plain).c_str(), shortNative, 1024);
    wchar_t shortName[1024];
    zurPathToInternal(shortName, 1024, shortNative);
    struct Case {
        const char* name;
        std::wstring spelling;
    } cases[] = {
        {"same spelling", plain},
        {"other case", path(L"SUB/F.BIN")},
        {"current-folder step", path(L"sub/./f.bin")},
        {"parent step", path(L"sub/x/../f.bin")},
        {"parent step from the start of the folder", path(L"sub/../sub/f.bin")},
        {"doubled slash", path(L"sub//f.bin")},
        {"drive path of the token path", std::wstring(drive) + dir.substr(token.size()) + L"sub/f.bin"},
        {"short names", shortName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain spelling holds the file each round while the case's spelling is tried against
        // it, then the roles swap.
        ZurFile* reader = zurFileOpen(ZUR_FILE_READ, plain.c_str(), 0);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(zurFileOpen(ZUR_FILE_WRITE, c.spelling.c_str(), 0), nullptr) << "a writer under a reader";
        ZurFile* second = zurFileOpen(ZUR_FILE_READ, c.spelling.c_str(), 0);
        EXPECT_NE(second, nullptr);
        zurFileClose(second);
        zurFileClose(reader);

        ZurFile* writer = zurFileOpen(ZUR_FILE_WRITE, c.spelling.c_str(), 0);
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(zurFileOpen(ZUR_FILE_READ, plain.c_str(), 0), nullptr) << "a reader under a writer";
        EXPECT_EQ(zurFileOpen(ZUR_FILE_WRITE, plain.c_str(), ZUR_FILE_CREATE), nullptr) << "two writers";
        zurFileClose(writer);
    }
    // A file being made is keyed the same way: its folder spelt short.
    wchar_t shortDir[1024] = {};
    GetShortPathNameW(qvtest::nativeOf(path(L"sub/")).c_str(), shortDir, 1024);
    wchar_t shortFolder[1024];
    zurPathToInternal(shortFolder, 1024, shortDir);
    ZurFile* made = zurFileOpen(ZUR_FILE_WRITE, (std::wstring(shortFolder) + L"new.bin").c_str(), ZUR_FILE_CREATE);
    ASSERT_NE(made, nullptr);
    // The long spelling is refused as a second creator while the short-folder one is open.
    EXPECT_EQ(zurFileOpen(ZUR_FILE_WRITE, path(L"sub/new.bin").c_str(), ZUR_FILE_CREATE), nullptr);
    zurFileClose(made);
}

TEST_F(Files, MissingFileWithoutCreateFails)
{
    EXPECT_EQ(zurFileOpen(ZUR_FILE_WRITE, path(L"missing.bin").c_str(), 0), nullptr);
    EXPECT_EQ(zurFileOpen(ZUR_FILE_READ, path(L"missing.bin").c_str(), 0), nullptr);
    EXPECT_EQ(zurFileExists(path(L"missing.bin").c_str()), ZUR_E_NOT_FOUND);
    writeBytes(L"here.bin", "x");
    EXPECT_EQ(zurFileExists(path(L"here.bin").c_str()), ZUR_OK);
    // A folder does not count as an existing file.
    EXPECT_EQ(zurFileExists(dir.c_str()), ZUR_E_NOT_FOUND);
}

TEST_F(Files, SeekLimits)
{
    writeBytes(L"seek.bin", counting(100));
    ZurFile* file = zurFileOpen(ZUR_FILE_READ, path(L"seek.bin").c_str(), 0);
    ASSERT_NE(file, nullptr);
    int64_t position = -1;
    // Origin 0 is the start, 1 the current position and 2 the end. Seeking to exactly 100, the
    // size, is allowed, and a read there succeeds with 0 bytes.
    EXPECT_EQ(zurFileSeek(file, 100, 0), ZUR_OK);
    zurFileTell(file, &position);
    EXPECT_EQ(position, 100);
    uint8_t byte;
    uint32_t got = 1;
    EXPECT_EQ(zurFileRead(file, &byte, 1, &got), ZUR_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(zurFileSeek(file, 101, 0), ZUR_E_IO);
    zurFileTell(file, &position);
    // After the failed seek past the end, the test expects the position to be 0.
    EXPECT_EQ(position, 0);
    EXPECT_EQ(zurFileSeek(file, -1, 0), ZUR_E_IO);
    EXPECT_EQ(zurFileSeek(file, -10, 2), ZUR_OK);
    zurFileRead(file, &byte, 1, &got);
    // End minus 10 is offset 90. After that read the position is 91, so +5 lands on 96 and -50
    // later lands on 47.
    EXPECT_EQ(byte, uint8_t(90 * 7 + 3));
    // Forward inside the buffered bytes, then back again.
    EXPECT_EQ(zurFileSeek(file, 5, 1), ZUR_OK);
    zurFileRead(file, &byte, 1, &got);
    EXPECT_EQ(byte, uint8_t(96 * 7 + 3));
    EXPECT_EQ(zurFileSeek(file, -50, 1), ZUR_OK);
    zurFileRead(file, &byte, 1, &got);
    EXPECT_EQ(byte, uint8_t(47 * 7 + 3));
    zurFileClose(file);
}

TEST_F(Files, ReadsAcrossTheBufferAndInLargeBlocks)
{
    const std::string bytes = counting(5000);
    writeBytes(L"big.bin", bytes);
    ZurFile* file = zurFileOpen(ZUR_FILE_READ, path(L"big.bin").c_str(), 0);
    ASSERT_NE(file, nullptr);
    int64_t size = 0;
    zurFileGetSize(file, &size);
    EXPECT_EQ(size, 5000);
    std::string back(6000, '\0');
    uint32_t offset = 0, got = 0;
    // The first five steps read 3034 bytes, and the 9999 request then gets only the 1966 that
    // remain, still with ZUR_OK.
    for (uint32_t step : {3u, 1020u, 10u, 2000u, 1u, 9999u}) {
        ASSERT_EQ(zurFileRead(file, &back[offset], step, &got), ZUR_OK);
        offset += got;
    }
    EXPECT_EQ(offset, 5000u);
    EXPECT_EQ(back.substr(0, 5000), bytes);
    zurFileClose(file);
}

TEST_F(Files, ScrambledBytesFollowTheirFileOffset)
{
    const std::string bytes = counting(1500);
    writeBytes(L"s.bin", bytes, ZUR_FILE_CREATE | ZUR_FILE_SCRAMBLED);
    const std::string raw = qvtest::readNative(path(L"s.bin"));
    ASSERT_EQ(raw.size(), bytes.size());
    for (size_t i = 0; i < raw.size(); ++i)
        ASSERT_EQ(uint8_t(raw[i]), uint8_t(bytes[i] ^ (i & 0xFF))) << "at " << i;

    ZurFile* file = zurFileOpen(ZUR_FILE_READ, path(L"s.bin").c_str(), ZUR_FILE_SCRAMBLED);
    ASSERT_NE(file, nullptr);
    // Reading from 0x1FE crosses offset 512, where the key wraps from 0xFF back to 0x00, so
    // unscrambling must follow the file offset and not the position in the read.
    ASSERT_EQ(zurFileSeek(file, 0x1FE, 0), ZUR_OK);
    std::string back(1500 - 0x1FE, '\0');
    uint32_t got = 0;
    zurFileRead(file, &back[0], static_cast<uint32_t>(back.size()), &got);
    EXPECT_EQ(back, bytes.substr(0x1FE));
    zurFileClose(file);
}

TEST_F(Files, TextFileHasMarkAndCrLf)
{
    ZurFile* file = zurFileOpen(ZUR_FILE_WRITE, path(L"t.txt").c_str(), ZUR_FILE_CREATE | ZUR_FILE_TEXT);
    ASSERT_NE(file, nullptr);
    const wchar_t* text = L"line one\nline two\r\nthird\rfourth\n\r\x3042";
    uint32_t count = 0;
    // 0xFFFFFFFF writes up to the terminator; count reports the characters taken, not the bytes
    // written.
    EXPECT_EQ(zurFileWriteText(file, &count, text, 0xFFFFFFFFu), ZUR_OK);
    EXPECT_EQ(count, wcslen(text));
    zurFileClose(file);
    // The file starts with the UTF-8 mark. Each of \n, \r\n and a lone \r becomes CRLF, "\n\r"
    // collapses into one break, and the last character is stored as UTF-8.
    EXPECT_EQ(qvtest::readNative(path(L"t.txt")),
              "\xEF\xBB\xBFline one\r\nline two\r\nthird\r\nfourth\r\n\xE3\x81\x82");

    file = zurFileOpen(ZUR_FILE_READ, path(L"t.txt").c_str(), ZUR_FILE_TEXT);
    ASSERT_NE(file, nullptr);
    const wchar_t* lines[] = {L"line one", L"line two", L"third", L"fourth", L"\x3042"};
    wchar_t buffer[ZUR_LINE_CAPACITY];
    for (const wchar_t* expected : lines) {
        EXPECT_EQ(zurFileReadLine(&count, buffer, file), ZUR_OK);
        EXPECT_STREQ(buffer, expected);
        EXPECT_EQ(count, wcslen(expected));
    }
    // At end of file the read still returns ZUR_OK, with a count of 0.
    EXPECT_EQ(zurFileReadLine(&count, buffer, file), ZUR_OK);
    EXPECT_EQ(count, 0u);
    zurFileClose(file);
}

TEST_F(Files, LongLineIsCutAndCountedWhole)
{
    std::string bytes(1500, 'x');
    bytes += "\r\nnext";
    // Written without the text flag, so there is no mark, and the reader accepts the file anyway.
    writeBytes(L"long.txt", bytes);
    ZurFile* file = zurFileOpen(ZUR_FILE_READ, path(L"long.txt").c_str(), ZUR_FILE_TEXT);
    ASSERT_NE(file, nullptr);
    wchar_t buffer[ZUR_LINE_CAPACITY];
    uint32_t count = 0;
    EXPECT_EQ(zurFileReadLine(&count, buffer, file), ZUR_OK);
    EXPECT_EQ(count, 1500u);
    // The buffer keeps ZUR_LINE_CAPACITY-1 characters plus the terminator, while count gives the
    // full 1500 and the rest of the line is skipped.
    EXPECT_EQ(wcslen(buffer), ZUR_LINE_CAPACITY - 1);
    EXPECT_EQ(zurFileReadLine(&count, buffer, file), ZUR_OK);
    EXPECT_STREQ(buffer, L"next");
    zurFileClose(file);
}

TEST_F(Files, BigEndianFieldsRoundTrip)
{
    ZurFile* file = zurFileOpen(ZUR_FILE_WRITE, path(L"be.bin").c_str(), ZUR_FILE_CREATE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zurFileWriteU32(file, 0x01020304u), ZUR_OK);
    EXPECT_EQ(zurFileWriteU64(file, 0x1122334455667788ull), ZUR_OK);
    EXPECT_EQ(zurFileWriteF32(file, -1.5f), ZUR_OK);
    EXPECT_EQ(zurFileWriteChars(file, L"A\x3042", 2), ZUR_OK);
    int64_t position = 0;
    zurFileTell(file, &position);
    // 4 bytes for the U32, 8 for the U64, 4 for the float and 2 for each of the two characters
    // make 20.
    EXPECT_EQ(position, 20);
    zurFileClose(file);
    EXPECT_EQ(qvtest::readNative(path(L"be.bin")),
              std::string("\x01\x02\x03\x04\x11\x22\x33\x44\x55\x66\x77\x88\xBF\xC0\x00\x00\x00\x41\x30\x42", 20));

    file = zurFileOpen(ZUR_FILE_READ, path(L"be.bin").c_str(), 0);
    ASSERT_NE(file, nullptr);
    uint32_t u32 = 0, bits = 0;
    uint64_t u64 = 0;
    wchar_t chars[3] = {};
    EXPECT_EQ(zurFileReadU32(file, &u32), ZUR_OK);
    EXPECT_EQ(zurFileReadU64(file, &u64), ZUR_OK);
    // The float comes back as its raw 32 bits and is copied into a float, without any conversion.
    EXPECT_EQ(zurFileReadU32(file, &bits), ZUR_OK);
    EXPECT_EQ(zurFileReadChars(file, chars, 2), ZUR_OK);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(u64, 0x1122334455667788ull);
    float f;
    std::memcpy(&f, &bits, 4);
    EXPECT_EQ(f, -1.5f);
    EXPECT_STREQ(chars, L"A\x3042");
    // Reading past the end is an error for fixed fields, unlike the short plain read.
    EXPECT_EQ(zurFileReadU32(file, &u32), ZUR_E_IO);
    zurFileClose(file);
}

TEST_F(Files, TruncateAndFlush)
{
    writeBytes(L"cut.bin", counting(100));
    ZurFile* file = zurFileOpen(ZUR_FILE_WRITE, path(L"cut.bin").c_str(), 0);
    ASSERT_NE(file, nullptr);
    int64_t size = 0;
    EXPECT_EQ(zurFileGetSize(file, &size), ZUR_OK);
    EXPECT_EQ(size, 100);
    ASSERT_EQ(zurFileSeek(file, 40, 0), ZUR_OK);
    uint32_t written;
    zurFileWrite(file, "zz", 2, &written);
    // Truncation cuts at the current position, 42, after writing two bytes at 40.
    EXPECT_EQ(zurFileTruncate(file), ZUR_OK);
    EXPECT_EQ(zurFileFlush(file), ZUR_OK);
    std::string bytes = qvtest::readNative(path(L"cut.bin"));
    EXPECT_EQ(bytes.size(), 42u);
    EXPECT_EQ(bytes.substr(40), "zz");
    zurFileClose(file);
}

// A stand-in archive: one member, "Member.txt", stored scrambled at offset
// 0x1FE of a container file.
ZurFile* containerFile;
std::wstring requested;

ZurFile* openMember(const wchar_t* path, uint32_t flags)
{
    // Records the name the file layer passed, which the test expects in lower case.
    requested = path;
    if (std::wstring(path) != L"member.txt")
        return nullptr;
    // A window of 3 bytes at 0x1FE in the container. Scrambling is keyed to the container's
    // offsets, matching how the bytes were stored.
    return zurFileOpenWindow(containerFile, 0x1FE, 3, flags | ZUR_FILE_SCRAMBLED);
}

bool memberExists(const wchar_t* path)
{
    return std::wstring(path) == L"member.txt";
}

TEST_F(Files, ArchiveHooksAreSearchedBeforeTheDiskInModeZero)
{
    std::string container(0x1FE, '\0');
    container += "abc";
    for (size_t i = 0x1FE; i < container.size(); ++i)
        container[i] = static_cast<char>(container[i] ^ (i & 0xFF));
    writeBytes(L"container.dat", container);
    writeBytes(L"Member.txt", "disk");
    containerFile = zurFileOpen(ZUR_FILE_READ_DISK, path(L"container.dat").c_str(), 0);
    ASSERT_NE(containerFile, nullptr);
    // The third hook is left null.
    ZurArchiveHooks hooks = {openMember, memberExists, nullptr};
    zurFileSetArchiveHooks(&hooks);

    // ZUR_FILE_READ asks the hooks first, so the archive member wins over Member.txt on disk.
    ZurFile* member = zurFileOpen(ZUR_FILE_READ, L"MEMBER.TXT", 0);
    EXPECT_EQ(requested, L"member.txt");
    ASSERT_NE(member, nullptr);
    char bytes[8] = {};
    uint32_t got = 0;
    EXPECT_EQ(zurFileRead(member, bytes, 8, &got), ZUR_OK);
    EXPECT_EQ(std::string(bytes, got), "abc");
    // zurFileExists consults the exists hook too.
    EXPECT_EQ(zurFileExists(L"Member.TXT"), ZUR_OK);

    requested.clear();
    ZurFile* disk = zurFileOpen(ZUR_FILE_READ_DISK, path(L"Member.txt").c_str(), 0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(requested, L"");  // the disk-only mode never asks the archives
    EXPECT_EQ(zurFileRead(disk, bytes, 8, &got), ZUR_OK);
    EXPECT_EQ(std::string(bytes, got), "disk");

    // Unhooked before the handles close, so no later test sees these hooks.
    zurFileSetArchiveHooks(nullptr);
    zurFileClose(disk);
    zurFileClose(member);
    zurFileClose(containerFile);
}

TEST_F(Files, DirCreateMakesEveryLevel)
{
    std::wstring nested = dir + L"one/two/three/";
    EXPECT_EQ(zurDirCreate(nested.c_str()), ZUR_OK);
    // Creating folders that already exist succeeds.
    EXPECT_EQ(zurDirCreate(nested.c_str()), ZUR_OK);
    DWORD attributes = GetFileAttributesW(qvtest::nativeOf(nested).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    writeBytes(L"blocker", "x");
    // A file anywhere in the path blocks creation, including a file where the final folder would
    // be, with or without the trailing slash.
    EXPECT_EQ(zurDirCreate((dir + L"blocker/sub").c_str()), ZUR_E_UNAVAILABLE);
    // A file in the folder's own place is not a folder either.
    EXPECT_EQ(zurDirCreate((dir + L"blocker/").c_str()), ZUR_E_UNAVAILABLE);
    EXPECT_EQ(zurDirCreate((dir + L"blocker").c_str()), ZUR_E_UNAVAILABLE);
}

// What lies in a scratch file natively; "(none)" when it cannot be read.
std::string nativeContents(const std::wstring& internal)
{
    // Shares read only, so the call fails while the file is open for writing or held without
    // sharing.
    HANDLE h = CreateFileW(qvtest::nativeOf(internal).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "(none)";
    char bytes[64];
    DWORD got = 0;
    ReadFile(h, bytes, sizeof bytes, &got, nullptr);
    CloseHandle(h);
    return std::string(bytes, got);
}

// A replacement over a target that is absent, present, held open for a
// moment by another program (the rename is tried again until it is let go)
// or held open throughout (the rename gives up and both files stay).
TEST_F(Files, ReplaceRetriesATargetHeldOpenForAMoment)
{
    struct Case {
        const char* name;
        const char* target;  // the target's bytes before, or null: none
        int holdMs;          // -1: not held, else let go after this long
        ZurResult result;
        const char* after;   // the target's bytes after
    };
    const Case cases[] = {
        {"onto a new name", nullptr, -1, ZUR_OK, "new"},
        {"over an existing file", "old", -1, ZUR_OK, "new"},
        {"held open for a moment", "old", 200, ZUR_OK, "new"},
        {"held open throughout", "old", 2000, ZUR_E_WRITE, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring from = path(L"replay.new"), to = path(L"replay.rpy");
        // Clears any target left by the previous case; its result is not checked.
        zurFileRemove(to.c_str());
        writeBytes(L"replay.new", "new");
        if (c.target)
            writeBytes(L"replay.rpy", c.target);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.holdMs >= 0) {
            // Share mode 0 holds the target exclusively, so the rename fails until the handle is
            // closed.
            held = CreateFileW(qvtest::nativeOf(to).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        std::thread release([&] {
            if (held != INVALID_HANDLE_VALUE) {
                Sleep(static_cast<DWORD>(c.holdMs));
                CloseHandle(held);
            }
        });
        const ULONGLONG before = GetTickCount64();
        const ZurResult result = zurFileReplace(from.c_str(), to.c_str());
        const ULONGLONG took = GetTickCount64() - before;
        release.join();
        // A held target is let go (or given up on) only after a wait.
        if (c.holdMs >= 0) {
            // 150 ms is less than the 200 ms hold, so it checks that the call waited without
            // requiring the full hold time.
            EXPECT_GE(took, 150u);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(nativeContents(to), c.after);
        // On success the source is gone; on failure it is kept beside the old target.
        EXPECT_EQ(zurFileExists(from.c_str()), c.result == ZUR_OK ? ZUR_E_NOT_FOUND : ZUR_OK);
        zurFileRemove(from.c_str());
    }
}

TEST_F(Files, ReplaceAndRemoveRefuseWhatIsNotThere)
{
    // An absent source gives ZUR_E_WRITE and leaves no target behind.
    EXPECT_EQ(zurFileReplace(path(L"absent.new").c_str(), path(L"target").c_str()), ZUR_E_WRITE);
    EXPECT_EQ(zurFileExists(path(L"target").c_str()), ZUR_E_NOT_FOUND);
    EXPECT_EQ(zurFileRemove(path(L"absent.new").c_str()), ZUR_E_NOT_FOUND);
    writeBytes(L"present", "x");
    EXPECT_EQ(zurFileRemove(path(L"present").c_str()), ZUR_OK);
    EXPECT_EQ(zurFileExists(path(L"present").c_str()), ZUR_E_NOT_FOUND);
}

}  // namespace
