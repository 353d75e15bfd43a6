// Test launcher for the wine tests: starts a tool with a command line exactly as given, which
// neither `wine prog args` (it quotes every argument anew) nor `cmd /c` (it eats carets) can do.
//
//   launch.exe TOOL        runs TOOL.exe from the launcher's own directory with the command
//                          line `"<dir>\TOOL.exe" <tail>`, <tail> taken from the environment
//                          variable OGT_LAUNCH_TAIL; standard handles are passed on and the
//                          launcher exits with the tool's exit status.
//   launch.exe --console TOOL
//                          runs it so in a console window of its own, as the desktop starts a
//                          program: after 2 s prints "waiting" or "ended" and the window's text
//                          (UTF-8, LF), presses a key in the window and exits with the tool's
//                          status (124 when it has not ended 10 s after the key).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD LAUNCH_FAILED = 125;

std::wstring own_directory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

std::wstring environment(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) {
        return {};
    }
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got);
    return value;
}

void put_utf8(std::wstring_view text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                        nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

HANDLE open_console(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// The rows of the console's screen, each without its trailing blanks, up to the last that is
// not empty.
void print_screen() {
    const HANDLE out = open_console(L"CONOUT$");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) {
        std::puts("(no screen)");
        return;
    }
    std::vector<std::wstring> rows;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                    &got);
        row.resize(got);
        row.erase(row.find_last_not_of(L' ') + 1);
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    for (const std::wstring& row : rows) {
        put_utf8(row);
        std::fputs("\n", stdout);
    }
    CloseHandle(out);
}

void press_a_key() {
    const HANDLE in = open_console(L"CONIN$");
    INPUT_RECORD keys[2]{};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    WriteConsoleInputW(in, keys, 2, &written);
    CloseHandle(in);
}

int run_in_own_console(const std::wstring& exe, std::wstring& line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &process)) {
        return LAUNCH_FAILED;
    }
    const bool waiting = WaitForSingleObject(process.hProcess, 2000) == WAIT_TIMEOUT;
    std::puts(waiting ? "waiting" : "ended");
    FreeConsole();
    if (waiting && AttachConsole(process.dwProcessId)) {
        print_screen();
        press_a_key();
        FreeConsole();
    }
    std::fflush(stdout);
    DWORD status = 124;
    if (WaitForSingleObject(process.hProcess, 10000) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 124);
    } else {
        GetExitCodeProcess(process.hProcess, &status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const bool own_console = argc == 3 && std::wstring(argv[1]) == L"--console";
    if (argc != 2 && !own_console) {
        return LAUNCH_FAILED;
    }
    const std::wstring exe = own_directory() + argv[own_console ? 2 : 1] + L".exe";
    std::wstring line = L"\"" + exe + L"\" " + environment(L"OGT_LAUNCH_TAIL");
    // The tool itself reads no environment; the tail is not passed on.
    SetEnvironmentVariableW(L"OGT_LAUNCH_TAIL", nullptr);
    if (own_console) {
        return run_in_own_console(exe, line);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return LAUNCH_FAILED;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = LAUNCH_FAILED;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
