/*
 * Drives the Susie plug-in path of the image loader with the test plug-ins of SusieFolder.
 * _DSusieInitFolder and _DSusieInit load the .spi libraries of a folder and write one debug line
 * for each, keeping loaded only those that pass; _DSusieLoad hands a file to the loaded plug-ins
 * and in these tests returns the picture as a BGR888 DImage; _DSusieTerm unloads them.
 * SusiePicture builds the files the test plug-ins decode, and good.spi exports Probe functions
 * that report the head and length it was last handed. The fixture tests run under
 * WithSusiePlugins.
 */
#include "image/DimgLoad.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/image/ImageFiles.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/LookAlikeFolders.h"
#include "tests/support/MemorySource.h"

namespace {

using qvtest::Bytes;
using qvtest::LogRecorder;
using qvtest::OpenMemory;
using testing_image::NoMemoryImage;
using testing_image::SusiePicture;
using zolt::DImage;

// Path prefix of the plug-in folder, joined directly with file names, so it ends in a separator.
const std::string kFolder = testing_image::SusieFolder();

// Rows of 5 pixels in 4 bits: pixel x of row r has index (r + x) % 4; each
// row is 3 bytes padded to 4. With `bottomUp` the file holds the last row first.
Bytes FourBitRows(bool bottomUp)
{
    Bytes rows;
    for (int i = 0; i < 3; ++i) {
        const int r = bottomUp ? 2 - i : i;
        uint8_t packed[4] = {};
        for (int x = 0; x < 5; ++x)
            packed[x / 2] |= uint8_t(((r + x) % 4) << (x % 2 ? 0 : 4));
        rows.insert(rows.end(), packed, packed + 4);
    }
    return rows;
}

// Palette entry i is blue 10 + i, green 20 + i, red 30 + i.
const Bytes kPalette = {10, 20, 30, 0, 11, 21, 31, 0, 12, 22, 32, 0, 13, 23, 33, 0};

class DSusieTest : public testing_image::WithSusiePlugins {
protected:
    // Finds the loaded good.spi module by its full path and returns its export `name` cast to F.
    template <class F>
    static F Probe(const char* name)
    {
        HMODULE module = GetModuleHandleA((kFolder + "good.spi").c_str());
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

TEST(DSusieInit, ReportsEachPluginOnce)
{
    LogRecorder debug;
    _DSusieInitFolder(testing_image::SusieFolderWide().c_str());
    const std::string text = debug.Text();
    // `stays` says whether the module is still loaded after init, so a refused plug-in must be
    // unloaded again.
    const struct {
        const char* file;
        const char* line;  // after the quoted path
        bool stays;
    } cases[] = {
        {"good.spi", ": loaded.", true},
        {"upper.spi", ": loaded.", true},
        {"wrong_version.spi", ": version error.", false},
        {"zero_result.spi", ": version error.", false},
        {"no_picture_info.spi", ": can't find functions.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kFolder + c.file;
        EXPECT_NE(text.find("[_DSusieInit] \"" + path + "\"" + c.line + "\r\n"), std::string::npos) << text;
        EXPECT_EQ(GetModuleHandleA(path.c_str()) != nullptr, c.stays);
    }
    const std::string missing = kFolder + "no_plugin_info.spi";
    // A library without GetPluginInfo gets its own wording and is unloaded too.
    EXPECT_NE(text.find("[_DSusieInit] can't get \"GetPluginInfo\" in \"" + missing + "\"\r\n"),
              std::string::npos);
    EXPECT_EQ(GetModuleHandleA(missing.c_str()), nullptr);
    EXPECT_EQ(text.find("text.spi"), std::string::npos) << "a file that is no library is skipped silently";
    EXPECT_EQ(text.find("folder.spi"), std::string::npos);
    // Five case lines plus the GetPluginInfo line make six, so no plug-in is reported twice.
    size_t lines = 0;
    for (char ch : text)
        lines += ch == '\n';
    EXPECT_EQ(lines, 6u);

    // After _DSusieTerm good.spi is unloaded and no later load can use it.
    _DSusieTerm();
    EXPECT_EQ(GetModuleHandleA((kFolder + "good.spi").c_str()), nullptr);
    zolt::DFile f;
    OpenMemory(f, SusiePicture(1, 1, 24, {}, {1, 2, 3, 0}));
    DImage image;
    EXPECT_FALSE(_DSusieLoad(image, f)) << "no plug-in after the end";
}

// A folder whose name Shift-JIS cannot hold: the search and the load reach
// it by its own name, not by one with look-alike letters ("Jose Muller").
TEST(DSusieInit, FolderOutsideShiftJis)
{
    qvtest::LookAlikeFolders folders(L"susie");
    ASSERT_TRUE(folders.made());
    const std::wstring& folder = folders.accented();
    const std::wstring good = testing_image::SusieFolderWide() + L"good.spi";
    // The same plug-in goes into the real folder and into its look-alike twin; loading the first
    // and not the second shows the wide name was used.
    ASSERT_TRUE(CopyFileW(good.c_str(), (folder + L"accented.spi").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(good.c_str(), (folders.lookAlike() + L"plain.spi").c_str(), FALSE));

    LogRecorder debug;
    _DSusieInitFolder(folder.c_str());
    EXPECT_NE(GetModuleHandleW((folder + L"accented.spi").c_str()), nullptr) << debug.Text();
    EXPECT_EQ(GetModuleHandleW((folders.lookAlike() + L"plain.spi").c_str()), nullptr) << debug.Text();
    EXPECT_NE(debug.Text().find("accented.spi\": loaded.\r\n"), std::string::npos) << debug.Text();
    zolt::DFile f;
    OpenMemory(f, SusiePicture(1, 1, 24, {}, {1, 2, 3, 0}));
    DImage image;
    EXPECT_TRUE(_DSusieLoad(image, f));
    _DSusieTerm();
}

TEST(DSusieInit, ExecutableFolder)
{
    // The plug-in lies beside this program only while the test runs, so no
    // other program of the build ever finds it.
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string folder(self);
    folder.erase(folder.find_last_of("\\/") + 1);
    // The process id in the name keeps test processes running side by side from sharing one file.
    const std::string name = "qvprobe" + std::to_string(GetCurrentProcessId()) + ".spi";
    ASSERT_TRUE(CopyFileA((kFolder + "good.spi").c_str(), (folder + name).c_str(), FALSE));

    LogRecorder debug;
    EXPECT_TRUE(_DSusieInit());
    EXPECT_NE(debug.Text().find(name + "\": loaded.\r\n"), std::string::npos) << debug.Text();
    zolt::DFile f;
    OpenMemory(f, SusiePicture(1, 1, 24, {}, {1, 2, 3, 0}));
    DImage image;
    EXPECT_TRUE(_DSusieLoad(image, f));
    _DSusieTerm();
    // Another program starting from this folder may hold it loaded a moment.
    bool deleted = false;
    // Up to 100 tries 50 ms apart, about five seconds in all.
    for (int i = 0; i < 100 && !(deleted = DeleteFileA((folder + name).c_str())); ++i)
        Sleep(50);
    EXPECT_TRUE(deleted);
}

TEST_F(DSusieTest, PaletteAndRowOrder)
{
    for (bool bottomUp : {true, false}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        zolt::DFile f;
        // A negative height marks the top-down file, whose rows come first row first.
        OpenMemory(f, SusiePicture(5, bottomUp ? 3 : -3, 4, kPalette, FourBitRows(bottomUp)));
        DImage image;
        ASSERT_TRUE(_DSusieLoad(image, f));
        EXPECT_EQ(image.GetFormat(), DIMG_FORMAT_BGR888);
        EXPECT_EQ(image.GetWidth(), 5u);
        EXPECT_EQ(image.GetHeight(), 3u);
        // Five BGR888 pixels make 15 bytes, rounded up to a pitch of 16.
        EXPECT_EQ(image.GetPitch(), 16u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const int i = (y + x) % 4;
                const uint8_t* p = image.GetPixel(x, y);
                // BGR888 keeps blue first, so index 2 reads 12, 22, 32.
                EXPECT_EQ(Bytes(p, p + 3), (Bytes{uint8_t(10 + i), uint8_t(20 + i), uint8_t(30 + i)}))
                    << x << "," << y;
            }
    }
}

TEST_F(DSusieTest, SmallFileHeadIsPaddedWithZeros)
{
    Bytes bytes = SusiePicture(1, 1, 24, {}, {7, 8, 9, 0});
    // The filler 0x5A is not zero, so zeros past offset 100 in the head can only come from the
    // loader's padding, not from the file.
    bytes.resize(100, 0x5A);
    zolt::DFile f;
    OpenMemory(f, bytes);
    DImage image;
    ASSERT_TRUE(_DSusieLoad(image, f));
    const unsigned char* head = Probe<const unsigned char* (*)()>("ProbeLastHead")();
    EXPECT_EQ(Bytes(head, head + 100), bytes);
    // The plug-in is handed a 4096-byte head: the file's 100 bytes, then 3996 zeros.
    EXPECT_EQ(Bytes(head + 100, head + 4096), Bytes(3996, 0));
    EXPECT_EQ(Probe<long (*)()>("ProbeLastLength")(), 100) << "the picture gets the file's own length";
    EXPECT_EQ(Bytes(image.GetPixel(0, 0), image.GetPixel(0, 0) + 3), (Bytes{7, 8, 9}));
}

TEST_F(DSusieTest, AcceptedAtOffset128)
{
    // The picture follows 128 bytes of 'x'; it is still found, and the length the plug-in gets,
    // picture.size(), leaves those 128 bytes out.
    Bytes bytes(128, 'x');
    const Bytes picture = SusiePicture(2, 1, 24, {}, {1, 2, 3, 4, 5, 6, 0, 0});
    bytes.insert(bytes.end(), picture.begin(), picture.end());
    zolt::DFile f;
    OpenMemory(f, bytes);
    DImage image;
    ASSERT_TRUE(_DSusieLoad(image, f));
    EXPECT_EQ(Probe<long (*)()>("ProbeLastLength")(), long(picture.size()));
    EXPECT_EQ(Bytes(image.GetPixel(1, 0), image.GetPixel(1, 0) + 3), (Bytes{4, 5, 6}));
}

TEST_F(DSusieTest, Refused)
{
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"no plug-in accepts it", {'n', 'o', 'p', 'e'}},
        {"empty file", {}},
        {"the plug-in fails to decode", {'Q', 'V', 'S', 'P', 1}},
        {"a negative width", SusiePicture(-2, 1, 24, {}, Bytes(8, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zolt::DFile f;
        OpenMemory(f, c.bytes);
        DImage image;
        EXPECT_FALSE(_DSusieLoad(image, f));
        // A refused load leaves no buffer allocated.
        EXPECT_EQ(image.GetBuffer(), nullptr);
    }
}

TEST_F(DSusieTest, PaletteEntriesNotSuppliedReadBlack)
{
    // An 8-bit picture whose header comes without any colour table: GDI must
    // not look for the 256 entries past the plug-in's 40 bytes.
    zolt::DFile f;
    OpenMemory(f, SusiePicture(3, 1, 8, {}, {0, 7, 255, 0}));
    DImage image;
    ASSERT_TRUE(_DSusieLoad(image, f));
    const uint8_t* p = image.GetPixel(0, 0);
    // Indices 0, 7 and 255 all name entries that were never supplied, so the three pixels are nine
    // zero bytes.
    EXPECT_EQ(Bytes(p, p + 9), Bytes(9, 0));
}

TEST_F(DSusieTest, NoMemoryForThePictureIsAFailedRead)
{
    zolt::DFile f;
    OpenMemory(f, SusiePicture(1, 1, 24, {}, {1, 2, 3, 0}));
    // An image whose buffer allocation fails; the failure must come back as false, not as an
    // exception.
    NoMemoryImage image;
    bool loaded = true;
    EXPECT_NO_THROW(loaded = _DSusieLoad(image, f));
    EXPECT_FALSE(loaded);
}

TEST_F(DSusieTest, LoadedLastByDimgLoad)
{
    zolt::DFile f;
    OpenMemory(f, SusiePicture(1, 1, 24, {}, {1, 2, 3, 0}));
    DImage image;
    // DimgLoad reaches the plug-ins too, with the same BGR888 result.
    ASSERT_TRUE(DimgLoad(f, image));
    EXPECT_EQ(image.GetFormat(), DIMG_FORMAT_BGR888);
}

}  // namespace
