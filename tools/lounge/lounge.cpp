// lounge: plays the game's two-machine mode on one machine. It stands in for
// the lobby program that arranges a network game: it starts two copies of
// the game with "--lounge" and two pipe handles each, the host with the host
// record in its first pipe and, once the host waits for its peer, the joiner
// with the join record (address "127.0.0.1"), and waits for both to end.
//   lounge [GAME.exe]
// GAME.exe defaults to game_sse2.exe beside this program. The joining copy
// runs as GAME-join.exe, a copy made beside it, so that the two keep
// separate settings, logs and parameter files (they are named after the
// program). Exit code: 0 when both copies ended with 0, else the first
// non-zero code of the two; 2 when a copy cannot be started or the host
// never waits for its peer (within a minute; the host is ended then).
//
// When one copy ends, the other is left to notice on its own: its network
// connection fails and it ends with its network error.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>
#include <shellapi.h>

namespace {

// The lounge record: 272 bytes, the type at offset 0 (0 quit, 1 host,
// 2 join), the host's address at offset 16 (100 bytes, null-terminated).
constexpr DWORD kRecordSize = 272;
constexpr DWORD kHostOffset = 16;
constexpr DWORD kHostSize = 100;

struct Copy {
    HANDLE read = nullptr;   // the game's end, inherited
    HANDLE write = nullptr;  // the lounge's end
    PROCESS_INFORMATION process = {};
};

std::wstring folderOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

// True once a window of the process holds the waiting dialog's text control
// (1006); false when the process ends or a minute passes first.
bool waitUntilListening(const PROCESS_INFORMATION& process)
{
    struct Search {
        DWORD id;
        bool found;
    };
    for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(20)) {
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
            return false;
        Search search = {process.dwProcessId, false};
        EnumWindows(
            [](HWND window, LPARAM data) {
                Search* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                s->found = owner == s->id && GetDlgItem(window, 1006) != nullptr;
                return s->found ? FALSE : TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return true;
    }
    return false;
}

bool sendRecord(Copy& copy, DWORD type, const char* host)
{
    unsigned char record[kRecordSize] = {};
    std::memcpy(record, &type, 4);
    if (host)
        std::strncpy(reinterpret_cast<char*>(record + kHostOffset), host, kHostSize - 1);
    DWORD written = 0;
    return WriteFile(copy.write, record, kRecordSize, &written, nullptr) && written == kRecordSize;
}

// Starts a copy with its record already in its pipe: the game looks for the
// record once, when it sets up its connection, and fails when it is not
// there yet.
bool start(const std::wstring& exe, Copy& copy, DWORD type, const char* host)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&copy.read, &copy.write, &inherit, 0))
        return false;
    // Only the game's end is inherited.
    SetHandleInformation(copy.write, HANDLE_FLAG_INHERIT, 0);
    if (!sendRecord(copy, type, host))
        return false;
    // The game reads its first token as the system gives it, so the command
    // line must begin with "--lounge" itself, not with the program's path.
    // The second handle must merely be non-zero; it is the lounge's end.
    wchar_t commandLine[128];
    std::swprintf(commandLine, 128, L"--lounge %llu %llu",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(copy.read)),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(copy.write)));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::wstring folder = folderOf(exe);
    return CreateProcessW(exe.c_str(), commandLine, nullptr, nullptr, TRUE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &copy.process) != 0;
}

// Ends the copy when it is running, with `code`.
void release(Copy& copy, DWORD code)
{
    if (copy.process.hProcess && WaitForSingleObject(copy.process.hProcess, 0) != WAIT_OBJECT_0)
        TerminateProcess(copy.process.hProcess, code);
    for (HANDLE h : {copy.process.hThread, copy.process.hProcess, copy.read, copy.write})
        if (h)
            CloseHandle(h);
    copy = {};
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring game = argc > 1 ? argv[1] : folderOf(self) + L"game_sse2.exe";
    LocalFree(argv);
    wchar_t full[MAX_PATH];
    if (GetFullPathNameW(game.c_str(), MAX_PATH, full, nullptr))
        game = full;
    std::wstring joiner = game.substr(0, game.size() - (game.size() >= 4 ? 4 : 0)) + L"-join.exe";
    if (!CopyFileW(game.c_str(), joiner.c_str(), FALSE)) {
        std::fwprintf(stderr, L"lounge: cannot copy %ls to %ls\n", game.c_str(), joiner.c_str());
        return 2;
    }

    // The joiner connects once and fails when nobody listens yet, so it
    // starts only once the host shows its waiting dialog, as a lobby starts
    // the join once the host is ready.
    Copy host, join;
    if (!start(game, host, 1, nullptr)) {
        std::fwprintf(stderr, L"lounge: cannot start the game\n");
        release(host, 2);
        return 2;
    }
    if (!waitUntilListening(host.process)) {
        DWORD code = 2;
        if (WaitForSingleObject(host.process.hProcess, 0) == WAIT_OBJECT_0)
            GetExitCodeProcess(host.process.hProcess, &code);
        std::printf("lounge: the host never waited for its peer (it ended with %lu)\n", code);
        release(host, 2);
        return code != 0 ? int(code) : 2;
    }
    if (!start(joiner, join, 2, "127.0.0.1")) {
        std::fwprintf(stderr, L"lounge: cannot start the joining game\n");
        release(join, 2);
        release(host, 2);
        return 2;
    }

    HANDLE both[2] = {host.process.hProcess, join.process.hProcess};
    WaitForMultipleObjects(2, both, TRUE, INFINITE);
    DWORD codes[2] = {1, 1};
    GetExitCodeProcess(host.process.hProcess, &codes[0]);
    GetExitCodeProcess(join.process.hProcess, &codes[1]);
    std::printf("lounge: host ended with %lu, joiner with %lu\n", codes[0], codes[1]);
    release(host, 0);
    release(join, 0);
    return codes[0] != 0 ? int(codes[0]) : int(codes[1]);
}
