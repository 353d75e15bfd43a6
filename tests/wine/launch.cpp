// Test launcher for the wine tests: starts a tool with a command line exactly as given, which
// neither `wine prog args` (it quotes every argument anew) nor `cmd /c` (it eats carets) can do.
//
//   launch.exe TOOL        runs TOOL.exe from the launcher's own directory with the command
//                          line `"<dir>\TOOL.exe" <tail>`, <tail> taken from the environment
//                          variable OGT_LAUNCH_TAIL; standard handles are passed on and the
//                          launcher exits with the tool's exit status.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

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

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return LAUNCH_FAILED;
    }
    const std::wstring exe = own_directory() + argv[1] + L".exe";
    std::wstring line = L"\"" + exe + L"\" " + environment(L"OGT_LAUNCH_TAIL");
    // The tool itself reads no environment; the tail is not passed on.
    SetEnvironmentVariableW(L"OGT_LAUNCH_TAIL", nullptr);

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
