#pragma once
// Starting the system's web browser on an address, as a desktop's "open" does, without the
// address on any command line, where every local user can read it: the opener is handed a
// page that only this user may read, which leads the browser on to the address.
#include <string>

namespace ogt::platform {

class BrowserPage {
public:
    BrowserPage() = default;
    // Removes the page and its folder.
    ~BrowserPage();
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;

    // Writes the page that leads to `url` (an address this program made, never one it was
    // given) into a new folder of this user's alone (POSIX: mode 0700 under XDG_RUNTIME_DIR or
    // the temporary directory; Windows: the user's temporary folder), and asks the system to
    // open that page in the user's browser: xdg-open on Linux and the BSDs, open on macOS, the
    // shell on Windows, started without a shell and left running. The page stays until this
    // is dropped. False when it could not be written or the opener could not be started.
    bool open(const std::string& url);

private:
    std::string folder_;
    std::string file_;
};

// The page: an HTML document that sends the browser on to `url` at once, with a link to it.
std::string redirect_page(const std::string& url);

} // namespace ogt::platform
