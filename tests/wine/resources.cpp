// Prints what the wine tests check of an .exe's resources: the version strings of its version
// resource and the manifest it carries, if any.
//
//   resources.exe FILE    FileVersion=..., ProductVersion=..., ProductName=... and
//                         OriginalFilename=... lines, then "manifest:" and the manifest's text
//                         (or "manifest: none"); exit status 1 when FILE has no version resource
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print_utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), n, nullptr, nullptr);
    std::fputs(bytes.c_str(), stdout);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::puts("no version resource");
        return 1;
    }
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, info.data())) {
        return 1;
    }
    for (const wchar_t* key :
         {L"FileVersion", L"ProductVersion", L"ProductName", L"OriginalFilename"}) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        wchar_t* value = nullptr;
        UINT length = 0;
        print_utf8(key);
        std::fputs("=", stdout);
        if (VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) {
            print_utf8(value);
        }
        std::fputs("\n", stdout);
    }
    const HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    const HRSRC manifest = module != nullptr
                               ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))
                               : nullptr;
    if (manifest == nullptr) {
        std::puts("manifest: none");
    } else {
        const HGLOBAL data = LoadResource(module, manifest);
        const DWORD bytes = SizeofResource(module, manifest);
        std::fputs("manifest:\n", stdout);
        std::fwrite(LockResource(data), 1, bytes, stdout);
        std::fputs("\n", stdout);
    }
    return 0;
}
