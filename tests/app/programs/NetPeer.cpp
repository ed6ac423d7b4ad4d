// One side of a two-machine game for the connection and lockstep tests:
// reads its lounge record from the pipe it inherits, runs the connection
// set-up, then scripted engine runs with the lockstep, and writes what it saw
// to a file (UTF-8 lines): every report and message, the mode, the seed and
// the two masks of every frame. Exit code 0 when all went well, 1 when the
// game ended with LExceptGame.
//
// net_peer.exe <pipe> <pipe2> <version> <frames> <output path>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

#include "app/Config.h"
#include "app/Net.h"
#include "app/NetConfig.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "platform/zurCore.h"
#include "platform/zurReport.h"
#include "platform/zurSocket.h"

namespace {

FILE* out = nullptr;

void writeWide(const wchar_t* prefix, const wchar_t* text)
{
    std::wstring line = std::wstring(prefix) + text;
    int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &utf8[0], n, nullptr, nullptr);
    std::fprintf(out, "%s\n", utf8.c_str());
    std::fflush(out);
}

void onReport(int, const wchar_t* text)
{
    writeWide(L"report: ", text);
}

// The 3D library's boxes carry its messages (code-page text).
void onBox(HWND__*, const char* text, const char*)
{
    int n = MultiByteToWideChar(932, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(932, 0, text, -1, &wide[0], n);
    writeWide(L"box: ", wide.c_str());
}

int noFatal(int)
{
    return 0;
}

struct Script {
    bool host;
    uint32_t updates;
};

uint32_t maskOf(const Script& s)
{
    uint32_t n = s.updates;
    return s.host ? (n * 0x9E37u) & 0xFFFF : (n * 0x3B1Du + 7) & 0xFFFF;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6)
        return 2;
    out = std::fopen(argv[5], "wb");
    if (!out)
        return 2;
    zurInit();
    zurSocketInit();
    zurSetReportCallback(onReport);
    zurSetFatalHook(noFatal);
    l3dSetBoxFunction(onBox);

    Config config;
    std::wstring line = L"--lounge ";
    for (int i = 1; i <= 2; ++i)
        line += std::wstring(argv[i], argv[i] + std::strlen(argv[i])) + L" ";
    config.readCommandLine(line.c_str());
    config.gameVersion = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
    uint32_t frames = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));

    int code = 0;
    try {
        int32_t mode = netConfig(config);
        std::fprintf(out, "mode %d\n", mode);
        const NetConfigState& state = netConfigState();
        Script script{mode == kNetHost, 0};
        ZurInputSource local = {};
        local.context = &script;
        local.update = [](void* c) { ++static_cast<Script*>(c)->updates; };
        local.count = [](void*) -> uint32_t { return 16; };
        local.flags = [](void*, uint32_t) -> uint32_t { return 0; };
        local.value = [](void* c, uint32_t b) {
            return (maskOf(*static_cast<Script*>(c)) >> b) & 1 ? 1.0f : 0.0f;
        };
        NetCrossServer server;
        NetCrossClient client;
        NetCross& net = mode == kNetHost ? static_cast<NetCross&>(server) : client;
        net.init(nullptr, state.socket, state.latency, &local);
        std::fprintf(out, "sync %d delay %d\n", net.getSyncId(), net.getDelay());
        // Two engine runs as the engine loop makes them.
        for (int run = 0; run < 2; ++run) {
            std::fprintf(out, "seed %u\n", net.exchangeSeed());
            net.hello();
            net.exchange();
            std::fprintf(out, "frame %u %u\n", net.mask(0), net.mask(1));
            net.start();
            for (uint32_t n = 1; n <= frames; ++n) {
                net.exchange();
                std::fprintf(out, "frame %u %u\n", net.mask(0), net.mask(1));
            }
            net.stop();
        }
        net.close();
        zurSocketClose(state.socket);
    } catch (const LExceptGame&) {
        std::fprintf(out, "LExceptGame\n");
        code = 1;
    }
    std::fclose(out);
    zurSocketExit();
    return code;
}
