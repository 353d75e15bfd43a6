#include "platform/browser.hpp"
#include "platform/code_pages_windows.hpp"

#include <windows.h>

#include <shellapi.h>

namespace ogt::platform {

bool open_in_browser(const std::string& url) {
    const std::wstring wide = to_wide(CP_UTF8, url);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32; // as ShellExecute reports success
}

} // namespace ogt::platform
