/*
 * Tests the sprite manager's images, renderers and glyph fonts on a real rendering device set up
 * by SpriteTest. The image tests mount a one-picture archive written to a scratch directory. They
 * check that the configured resource scale changes the logical size of archive images but not of
 * dynamic ones, and follow textures and script handles through destroy and release. The font tests
 * draw text into a dynamic image and read its texels back to check measuring, alpha-only writes,
 * skipping glyphs that do not fit, tinted drawing and refusing image formats the font cannot
 * write. The last two tests call the glyph font functions directly on plain buffers.
 */
#include "app/SpriteManager.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <png.h>

#include "app/SpriteGlyphFont.h"
#include "app/SpriteNatives.h"
#include "image/DImage.h"
#include "platform/zurArchive.h"
#include "tests/support/VrchArchive.h"
#include "SpriteTestUtil.h"
#include "tests/support/PngWriter.h"
#include "tests/support/Utf8.h"

namespace qvtest {
namespace {

// The texels of an image's texture as ARGB words.
std::vector<uint32_t> texels(SpriteImage* image)
{
    // Copies the texture row by row, because the locked pitch can be wider than width * 4. If the
    // lock fails, the vector stays all zero.
    L3DTexture* t = image->texture.Get();
    std::vector<uint32_t> out(size_t(t->width) * t->height);
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(t->texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) {
        for (uint32_t y = 0; y < t->height; ++y)
            std::memcpy(&out[size_t(y) * t->width], static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch,
                        t->width * 4);
        t->texture->UnlockRect(0);
    }
    return out;
}

// ---- sizes -------------------------------------------------------------------------------------------

class SpriteImageTest : public SpriteTest {
protected:
    void TearDown() override
    {
        // The file layer is restarted after the base teardown, between tests that mount an
        // archive.
        SpriteTest::TearDown();
        zurFileExit();
        zurFileInit();
    }
    void mountPicture()
    {
        // A 256x128 RGBA picture with every byte 0xFF, so every pixel is opaque white.
        Bytes samples(size_t(256) * 128 * 4, 0xFF);
        // The archive stores the picture as title/logo.png.
        std::wstring archive = scratch.write(
            L"res.dat", vrchArchive({{L"title/logo.png", EncodePng({256, 128, PNG_COLOR_TYPE_RGB_ALPHA}, samples)}}));
        ASSERT_EQ(zurArchiveMount(archive.c_str()), ZUR_OK);
    }
    ScratchDir scratch{L"app-sprite"};
};

TEST_F(SpriteImageTest, ArchiveImagesScaleDynamicOnesDoNot)
{
    mountPicture();
    struct Case {
        int32_t scale;
        int32_t width, height;
    };
    // At scale 2 the archive image's logical size doubles to 512x256 while its texture stays 256
    // texels wide. The dynamic image stays 256x128 at either scale.
    const Case cases[] = {{1, 256, 128}, {2, 512, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        config.resourceScale = c.scale;
        SpriteImage* image = manager.createImage(L"title/", L"logo");
        ASSERT_FALSE(image->texture.IsEmpty());
        EXPECT_EQ(image->texture->width, 256u);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        SpriteImage* dynamic = manager.createDynamicImage(256, 128);
        EXPECT_EQ(dynamic->width, 256);
        EXPECT_EQ(dynamic->height, 128);
        // Both images are destroyed in each round, so the next scale loads the picture anew.
        manager.destroyImage(image);
        manager.destroyImage(dynamic);
    }
}

TEST_F(SpriteImageTest, ScriptsSeeAndMapTheScaledSize)
{
    mountPicture();
    config.resourceScale = 2;
    HSQUIRRELVM vm = openVm();
    defineSpriteNatives(root(vm));
    // The create natives get the title/ prefix, so "logo" names the archive's title/logo picture.
    defineSpriteCreateNatives(root(vm), &manager, L"title/");
    run(vm, LR"(
        img <- spriteCreateImage("logo");
        size <- spriteGetImageSize(img);
        ren <- spriteCreateRenderer(640, 480, 1);
        whole <- spriteCreateRect(ren, img, {});
        half <- spriteCreateRect(ren, img, {mapWidth = 256, mapHeight = 128});
        wholeSize <- spriteGetRectDrawSize(whole);
    )");
    // Scripts see the scaled size, 512x256, and not the texture's 256x128.
    EXPECT_EQ(root(vm).get(L"size").getInt(L"width"), 512);
    EXPECT_EQ(root(vm).get(L"size").getInt(L"height"), 256);
    EXPECT_EQ(root(vm).get(L"wholeSize").getInt(L"width"), 512);
    frame(D3DCOLOR_XRGB(0, 0, 0));
    auto* whole = static_cast<SpriteRect*>(spriteHandleFind(root(vm).getUserPointer(L"whole"), kSpriteRect));
    auto* half = static_cast<SpriteRect*>(spriteHandleFind(root(vm).getUserPointer(L"half"), kSpriteRect));
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(half, nullptr);
    // Map sizes are in logical units: the whole rect reaches u = 1.0, and 256 of the 512-wide
    // image maps to u = 0.5 even though the texture is only 256 texels wide; v = 0.5 comes the
    // same way from 128 of 256.
    EXPECT_FLOAT_EQ(whole->vertices[3].u, 1.0f);
    EXPECT_FLOAT_EQ(half->vertices[3].u, 0.5f) << "256 of 512 logical units";
    EXPECT_FLOAT_EQ(half->vertices[3].v, 0.5f);
}

TEST_F(SpriteImageTest, AMissingImageFileIsFatal)
{
    mountPicture();
    // A missing file throws a game error and logs a message that names the path it tried.
    EXPECT_THROW(manager.createImage(L"title/", L"none"), LExceptGame);
    EXPECT_TRUE(log.Has("ファイル \"title/none\" を開けませんでした。")) << log.Text();
}

TEST_F(SpriteImageTest, ReleaseFreesEveryTextureAndHandle)
{
    // Counts are taken before the test, so the checks below compare differences.
    const size_t tableBefore = system.device.textureTable.GetCount();
    const uint32_t handlesBefore = spriteHandleCount();
    SpriteImage* a = manager.createDynamicImage(16, 16);
    manager.createDynamicImage(32, 16);
    manager.createFont(16);
    SpriteRenderer* r = manager.createRenderer(640, 480, 2);
    r->createRect(a);
    r->createRect(a);
    EXPECT_EQ(system.device.textureTable.GetCount(), tableBefore + 2);
    // Six handles: two images, one font, one renderer and two rects. Only the two images add
    // textures to the device table.
    EXPECT_EQ(spriteHandleCount(), handlesBefore + 6);
    manager.release();
    EXPECT_EQ(system.device.textureTable.GetCount(), tableBefore);
    EXPECT_EQ(spriteHandleCount(), handlesBefore);
    manager.init(&system);
}

TEST_F(SpriteImageTest, AnImageShownByARectOutlivesItsDestroy)
{
    // An opaque green image, 0xFF00FF00 as ARGB.
    SpriteImage* image = solidImage(0xFF00FF00u);
    void* handle = image->handle;
    SpriteRenderer* r = manager.createRenderer(640, 480, 1);
    SpriteRect* first = r->createRect(image);
    SpriteRect* second = r->createRect(image);
    second->drawWidth = second->drawHeight = 8;
    second->mapWidth = second->mapHeight = 8;
    // table still includes this image's texture, so table - 1 below is the count once that texture
    // is gone.
    const size_t table = system.device.textureTable.GetCount();
    // After destroy the script handle is dead at once, but the texture is kept while either rect
    // still shows it.
    manager.destroyImage(image);
    EXPECT_EQ(spriteHandleFind(handle, kSpriteImage), nullptr) << "the script's handle is dead at once";
    EXPECT_EQ(system.device.textureTable.GetCount(), table) << "the texture stays while shown";
    frame(D3DCOLOR_XRGB(0, 0, 0));
    // readBack()[2] is pixel (2, 0), which lies inside both rects, and it still shows the image's
    // green.
    EXPECT_TRUE(sameColour(rgbOf(readBack()[2]), Rgb{0, 255, 0}));
    r->destroyRect(first);
    EXPECT_EQ(system.device.textureTable.GetCount(), table);
    r->destroyRect(second);
    EXPECT_EQ(system.device.textureTable.GetCount(), table - 1) << "gone with its last rect";
}

// ---- glyph fonts -------------------------------------------------------------------------------------

class SpriteFontTest : public SpriteTest {
protected:
    struct Drawn {
        int32_t width, height;
        std::vector<uint32_t> texels;
    };
    // Draws the text into the image with the fixture's font, then returns the measured size and a
    // copy of all texels.
    Drawn draw(SpriteImage* image, const wchar_t* text)
    {
        Drawn d;
        manager.drawImageText(image, font, text, &d.width, &d.height);
        d.texels = texels(image);
        return d;
    }
    void SetUp() override
    {
        SpriteTest::SetUp();
        // A 16-pixel font and a 256x64 dynamic image, shared by the draws within one test.
        font = manager.createFont(16);
        image = manager.createDynamicImage(256, 64);
    }
    SpriteFont* font = nullptr;
    SpriteImage* image = nullptr;
};

TEST_F(SpriteFontTest, AJapaneseFontWithRealGlyphs)
{
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->font->metrics.tmCharSet, 128) << "a Shift-JIS font (fonts-ipafont-gothic installed?)";
    // U+78BA is drawn alone; its distinct alpha levels and covered texels are then counted.
    Drawn kanji = draw(image, L"\u78BA");
    std::set<uint32_t> levels;
    size_t covered = 0;
    for (uint32_t t : kanji.texels) {
        levels.insert(t >> 24);
        covered += (t >> 24) != 0;
    }
    // Eight or more alpha levels mean shaded edges. The covered count must be above 40 and below
    // three quarters of a 16x16 cell, which is 192.
    EXPECT_GE(levels.size(), 8u) << "anti-aliased strokes, not a box";
    EXPECT_GT(covered, 40u);
    EXPECT_LT(covered, 16u * 16u * 3u / 4u) << "a filled box";
}

TEST_F(SpriteFontTest, LinesMeasureAndGlyphsOnlyTouchAlpha)
{
    Drawn one = draw(image, L"a");
    Drawn text = draw(image, L"ab\nc");
    // For "ab\nc" the width is the longer line, two cells, and the height is two lines.
    EXPECT_EQ(text.width, 2 * one.width) << "the wider line (fixed pitch)";
    EXPECT_EQ(text.height, 2 * one.height) << "two line heights";
    // Empty text measures zero wide but still one line high.
    Drawn empty = draw(image, L"");
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, one.height);
    Drawn w = draw(image, L"W");
    Drawn wide = draw(image, L"\u3000");
    EXPECT_EQ(wide.width, 2 * w.width) << "an ideographic space is two W";

    // Drawn again last, so the image holds this text when its texels are checked.
    text = draw(image, L"ab\nc");
    size_t inked = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const uint32_t t = text.texels[y * 256 + x];
            // The colour bits of every texel stay white and only alpha carries ink. Any ink must
            // lie inside the measured width and height.
            ASSERT_EQ(t & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
            if (t >> 24) {
                ++inked;
                EXPECT_LT(int32_t(x), text.width);
                EXPECT_LT(int32_t(y), text.height);
            }
        }
    EXPECT_GT(inked, 0u);
}

TEST_F(SpriteFontTest, AGlyphThatDoesNotFitIsSkipped)
{
    Drawn w = draw(image, L"W");
    // cell is the width of one half-width glyph.
    const int32_t cell = w.width;
    ASSERT_GT(cell, 0);
    // Room for three half-width cells: the kanji (two cells) after two W
    // does not fit, the W after it does.
    SpriteImage* narrow = manager.createDynamicImage(3 * cell, 64);
    // The layout needs exactly three cells; a texture rounded up to a wider width would leave room
    // for the kanji.
    ASSERT_EQ(narrow->texture->width, uint32_t(3 * cell)) << "the device rounded the texture";
    Drawn alone = draw(narrow, L"W");
    // After WW only one cell is left and the kanji needs two, so it is skipped, and the last W
    // takes the third cell. The measured width is still three cells.
    Drawn skipped = draw(narrow, L"WW\u78BAW");
    EXPECT_EQ(skipped.width, 3 * cell);
    // The alpha of the third cell must equal the alpha of a W drawn alone at the left edge.
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < cell; ++x)
            EXPECT_EQ(skipped.texels[size_t(y) * 3 * cell + 2 * cell + x] >> 24,
                      alone.texels[size_t(y) * 3 * cell + x] >> 24)
                << x << "," << y;
}

TEST_F(SpriteFontTest, TintedTextReadsBackRedUnderTheGlyphs)
{
    // A kanji, a kana and a W, written into the alpha of white texels.
    Drawn text = draw(image, L"確かW");
    SpriteRenderer* r = manager.createRenderer(640, 480, 1);
    SpriteRect* s = r->createRect(image);
    s->drawWidth = s->mapWidth = 256;
    s->drawHeight = s->mapHeight = 64;
    // Tinting red means each pixel over the black frame should read (alpha, 0, 0): the white texel
    // scaled by the tint and blended by its own alpha.
    s->setColor(1.0f, 0.0f, 0.0f);
    frame(D3DCOLOR_XRGB(0, 0, 0));
    std::vector<uint32_t> pixels = readBack();
    size_t wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint32_t alpha = text.texels[size_t(y) * 256 + x] >> 24;
            // The screen pixels are indexed by the fixture's frame width, while the texels are
            // indexed by the image's 256.
            const Rgb got = rgbOf(pixels[size_t(y) * width + x]);
            wrong += !sameColour(got, Rgb{int(alpha), 0, 0});
        }
    EXPECT_EQ(wrong, 0u);
}

// The glyph writer writes the font's texels: an image in another format (an
// archive image in a colour format, or 16-bit texels under a 32-bit font)
// would be written past its rows or in its colour bits. Such an image is a
// script error and its texels stay as they were.
TEST_F(SpriteFontTest, ImagesInFormatsTheFontCannotWriteAreScriptErrors)
{
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->font->wide, 1u) << "the device's alpha format is 32-bit";
    struct Case {
        const char* name;
        D3DFORMAT d3d;
        uint32_t format;
        uint32_t texelBytes;
    };
    // Each case pairs a Direct3D format with the image format code the manager records for it, and
    // its bytes per texel.
    const Case cases[] = {
        {"R8G8B8", D3DFMT_R8G8B8, DIMG_FORMAT_BGR888, 3},
        {"R5G6B5", D3DFMT_R5G6B5, DIMG_FORMAT_RGB565, 2},
        {"X1R5G5B5", D3DFMT_X1R5G5B5, DIMG_FORMAT_ARGB1555, 2},
        {"A4R4G4B4", D3DFMT_A4R4G4B4, DIMG_FORMAT_ARGB4444, 2},
    };
    const uint32_t w = 64, h = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpriteImage* archive = manager.createDynamicImage(int32_t(w), int32_t(h));
        L3DTexture* t = archive->texture.Get();
        // The image as the archive loader would make it: its own format.
        IDirect3DTexture9* own = nullptr;
        // A scratch-pool texture in the case's format, which the CPU can lock and fill.
        ASSERT_TRUE(SUCCEEDED(
            system.device.device->CreateTexture(w, h, 1, 0, c.d3d, D3DPOOL_SCRATCH, &own, nullptr)));
        D3DLOCKED_RECT lr;
        ASSERT_TRUE(SUCCEEDED(own->LockRect(0, &lr, nullptr, 0)));
        // Only the bytes each row uses are filled and checked, so the padding up to the pitch is
        // ignored.
        const uint32_t rowBytes = w * c.texelBytes;
        for (uint32_t y = 0; y < h; ++y)
            std::memset(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, 0x5A, rowBytes);
        own->UnlockRect(0);
        // The image's texture and format are swapped for the foreign ones in place. The dynamic
        // ones are kept so they can be restored before destroy, and the manager then frees its own
        // texture.
        IDirect3DTexture9* dynamic = t->texture;
        const uint32_t dynamicFormat = t->format;
        t->texture = own;
        t->format = c.format;

        int32_t width = -1, height = -1;
        // The error text carries the numeric format code of the image.
        EXPECT_GAME_ERROR(manager.drawImageText(archive, font, L"W\u78BA W", &width, &height),
                          L"[] Script Error: spriteDrawImageText can't write an image of format(" +
                              std::to_wstring(c.format) + L")");
        ASSERT_TRUE(SUCCEEDED(own->LockRect(0, &lr, nullptr, D3DLOCK_READONLY)));
        size_t changed = 0;
        // Every byte of a used row must still be 0x5A.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t b = 0; b < rowBytes; ++b)
                changed += static_cast<const uint8_t*>(lr.pBits)[size_t(y) * lr.Pitch + b] != 0x5A;
        own->UnlockRect(0);
        EXPECT_EQ(changed, 0u);

        t->texture = dynamic;
        t->format = dynamicFormat;
        // own was created by this test and is released here, separately from the image.
        own->Release();
        manager.destroyImage(archive);
    }
    // The font's own format still takes the text.
    int32_t width = 0, height = 0;
    manager.drawImageText(image, font, L"W", &width, &height);
    EXPECT_GT(width, 0);
}

TEST(SpriteGlyphFont, PixelsOutsideTheImageAreDropped)
{
    // A glyph rendered at the image's top-left corner into a buffer that has
    // guard texels around the image: whatever the glyph's origin, nothing
    // lands outside the image.
    SpriteGlyphFont* font = fontCreate(24, true);
    ASSERT_NE(font, nullptr);
    // Each row holds 56 texels of 4 bytes, 224 bytes in all. image starts 8 rows down and 8 texels
    // in, which leaves 8 texels of guard on every side.
    const int32_t w = 40, h = 40, guard = 8, pitch = (w + 2 * guard) * 4;
    std::vector<uint8_t> buffer(size_t(pitch) * (h + 2 * guard), 0);
    uint8_t* image = buffer.data() + size_t(guard) * pitch + guard * 4;
    for (wchar_t ch : {L'j', L'\u78BA', L'_', L'W'}) {
        SCOPED_TRACE(int(ch));
        std::fill(buffer.begin(), buffer.end(), 0);
        // Pretend the glyph sits one texel lower and further right than it
        // does, as a negative origin or a tall glyph would.
        font->metrics.tmAscent -= 30;
        fontRender(font, image, w, h, pitch, ch, 0, 0);
        // The real ascent is restored before the checks, so the next glyph and fontDestroy see the
        // true metrics.
        font->metrics.tmAscent += 30;
        for (int32_t y = 0; y < h + 2 * guard; ++y)
            for (int32_t x = 0; x < w + 2 * guard; ++x) {
                const bool inside = y >= guard && y < guard + h && x >= guard && x < guard + w;
                if (!inside) {
                    // Only the alpha byte of each guard texel (offset 3) is checked.
                    ASSERT_EQ(buffer[size_t(y) * pitch + x * 4 + 3], 0) << x << "," << y;
                }
            }
    }
    fontDestroy(font);
}

// The letters of the game's texts (title, menus, timer, names: printable
// ASCII, and kana and kanji) are glyphs of the font at the sizes the game
// asks for, drawn as themselves: none is missing from the font, none draws
// as the box of a missing character (the glyph of U+FFFF, which no font has)
// or as nothing. The low line is drawn but not looked at: at 16 pixels
// IPAGothic's rounds to no row of pixels at all.
TEST(SpriteGlyphFont, TextLettersAreGlyphsNotMissingBoxes)
{
    std::wstring letters;
    // Printable ASCII from ! to ~, 94 letters, followed by a few kana and kanji.
    for (wchar_t ch = L'!'; ch <= L'~'; ++ch)
        letters += ch;
    letters += L"確ゲーム開始";
    for (int32_t size : {16, 24, 48}) {
        SCOPED_TRACE(size);
        SpriteGlyphFont* font = fontCreate(size, true);
        ASSERT_NE(font, nullptr);
        std::vector<WORD> indices(letters.size());
        // With GGI_MARK_NONEXISTING_GLYPHS, a letter the font lacks gets index 0xFFFF. The call
        // must convert every letter.
        ASSERT_EQ(GetGlyphIndicesW(font->dc, letters.c_str(), int(letters.size()), indices.data(),
                                   GGI_MARK_NONEXISTING_GLYPHS),
                  DWORD(letters.size()));
        std::wstring missing;
        for (size_t i = 0; i < letters.size(); ++i)
            if (indices[i] == 0xFFFF)
                missing += letters[i];
        // The missing letters are converted to UTF-8 so a failure message shows them readably.
        EXPECT_EQ(utf8Of(missing), "") << "letters the font lacks";

        // A square render area twice the font size on each side, for example 32x32 texels at size
        // 16.
        const int32_t side = 2 * size, pitch = side * 4;
        auto drawn = [&](wchar_t ch) {
            std::vector<uint8_t> texels(size_t(pitch) * side, 0);
            fontRender(font, texels.data(), side, side, pitch, ch, 0, 0);
            return texels;
        };
        // The reference box is whatever U+FFFF draws.
        const std::vector<uint8_t> box = drawn(L'\uFFFF');
        std::wstring boxed;
        for (wchar_t ch : letters) {
            const std::vector<uint8_t> glyph = drawn(ch);
            if (ch == L'_')
                continue;
            bool inked = false;
            // The alpha bytes are every fourth byte, starting at index 3.
            for (size_t i = 3; i < glyph.size(); i += 4)
                inked = inked || glyph[i] != 0;
            // A letter is recorded when it leaves no alpha at all or its texels equal the box
            // exactly.
            if (!inked || glyph == box)
                boxed += ch;
        }
        EXPECT_EQ(utf8Of(boxed), "") << "letters drawn as the missing box or not at all";
        fontDestroy(font);
    }
}

}  // namespace
}  // namespace qvtest
