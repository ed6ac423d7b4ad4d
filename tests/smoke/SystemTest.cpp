// DirectSound on the null sound device, Winsock 1.1 on loopback and the
// "japanese" locale of the C run time.
#include <winsock.h>
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <mbctype.h>
#include <clocale>
#include <cstring>
#include <gtest/gtest.h>

TEST(SmokeSystem, DirectSoundPlaysSecondaryBuffer)
{
    IDirectSound* ds = nullptr;
    // A null GUID selects the default sound device.
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    // Priority level needs a window handle, and this test has none of its own, so it uses the
    // desktop window.
    ASSERT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);

    WAVEFORMATEX wf = {};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = 44100;
    wf.wBitsPerSample = 16;
    // Block align is 2 channels × 2 bytes = 4, giving 44100×4 = 176400 bytes a second.
    wf.nBlockAlign = 4;
    wf.nAvgBytesPerSec = 44100 * 4;
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    // Half a second of sound: 88200 bytes.
    desc.dwBufferBytes = wf.nAvgBytesPerSec / 2;
    desc.lpwfxFormat = &wf;
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);

    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // `DSBLOCK_ENTIREBUFFER` ignores offset and size, so the whole buffer comes back through `p1`.
    // Zero is silence for 16-bit PCM.
    ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memset(p1, 0, n1);
    buffer->Unlock(p1, n1, p2, n2);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    DWORD status = 0;
    buffer->GetStatus(&status);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    EXPECT_TRUE(status & DSBSTATUS_LOOPING);
    // The play cursor moves: the null device consumes the sound.
    DWORD first = 0, later = 0;
    buffer->GetCurrentPosition(&first, nullptr);
    // Polls up to 100 × 20 ms = 2 s and stops as soon as the cursor moves.
    for (int i = 0; i < 100 && later == first; ++i) {
        Sleep(20);
        buffer->GetCurrentPosition(&later, nullptr);
    }
    EXPECT_NE(later, first);
    buffer->Stop();
    buffer->Release();
    ds->Release();
}

TEST(SmokeSystem, WinsockLoopback)
{
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &wsa), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = inet_addr("127.0.0.1");
    // Port 0 lets the system choose a port. `getsockname` then writes the chosen port back into
    // `addr`, which `connect` uses.
    addr.sin_port = 0;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);
    u_long nonBlocking = 1;
    // Non-blocking mode makes the recv on the empty socket return at once with `WSAEWOULDBLOCK`
    // instead of waiting forever.
    ASSERT_EQ(ioctlsocket(server, FIONBIO, &nonBlocking), 0);
    char none;
    EXPECT_EQ(recv(server, &none, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    ASSERT_EQ(send(client, "lockstep", 8, 0), 8);
    char got[8] = {};
    int total = 0;
    // TCP may deliver the 8 bytes in pieces, so the loop gathers them for up to 200 × 5 ms.
    for (int i = 0; i < 200 && total < 8; ++i) {
        int n = recv(server, got + total, 8 - total, 0);
        if (n > 0)
            total += n;
        else
            Sleep(5);
    }
    // `got` has no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(got, 8), "lockstep");
    closesocket(server);
    closesocket(client);
    closesocket(listener);
    WSACleanup();
}

TEST(SmokeSystem, JapaneseLocaleKnowsShiftJisLeadBytes)
{
    ASSERT_NE(std::setlocale(LC_ALL, "japanese"), nullptr);
    // Makes the multibyte code page follow the locale just set, so `_ismbblead` uses the locale's
    // lead-byte table.
    _setmbcp(_MB_CP_LOCALE);
    EXPECT_TRUE(_ismbblead(0x82));
    EXPECT_TRUE(isleadbyte(0x82));
    EXPECT_FALSE(isleadbyte('A'));
    // Restores the C locale so later tests do not run under the Japanese one.
    std::setlocale(LC_ALL, "C");
}
