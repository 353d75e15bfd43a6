/*
 * Writes the redirect page into a newly made folder under the user's temporary directory and
 * passes the page's path to the shell. The folder and file names are stored as soon as each
 * exists, so after a later failure the destructor still removes them. Both are kept as UTF-8,
 * whatever code page paths use.
 */
#include "platform/browser.hpp"
#include "platform/code_pages_windows.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>

namespace ogt::platform {

namespace {

// The user's own temporary folder, which Windows keeps closed to other users.
std::wstring temporary_folder() {
    wchar_t buf[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // A length above MAX_PATH is the buffer size needed, not a path. A good result ends in a
    // backslash, so names are appended directly.
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(buf, n);
}

} // namespace

BrowserPage::~BrowserPage() {
    if (!file_.empty()) {
        DeleteFileW(to_wide(CP_UTF8, file_).c_str());
    }
    if (!folder_.empty()) {
        RemoveDirectoryW(to_wide(CP_UTF8, folder_).c_str());
    }
}

bool BrowserPage::open(const std::string& url) {
    const std::wstring base = temporary_folder();
    if (base.empty()) {
        return false;
    }
    std::wstring folder;
    for (unsigned attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
        wchar_t name[64];
        // The step of 7919 changes the name even if the tick count has not moved.
        std::swprintf(name, 64, L"ogt-serve-%08lx-%08lx", GetCurrentProcessId(),
                      static_cast<unsigned long>(GetTickCount64() + attempt * 7919U));
        if (CreateDirectoryW((base + name).c_str(), nullptr)) {
            folder = base + name;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    if (folder.empty()) {
        return false;
    }
    folder_ = to_narrow(CP_UTF8, folder);
    const std::wstring file = folder + L"\\open.html";
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    file_ = to_narrow(CP_UTF8, file);
    const std::string page = redirect_page(url);
    DWORD written = 0;
    const bool ok = WriteFile(h, page.data(), static_cast<DWORD>(page.size()), &written, nullptr) &&
                    written == page.size();
    // The handle shares nothing, so it must be closed before the browser can read the page;
    // testing CloseHandle first closes it after a failed write too.
    if (!CloseHandle(h) || !ok) {
        return false;
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32; // as ShellExecute reports success
}

} // namespace ogt::platform
