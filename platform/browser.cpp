/*
 * Builds the small HTML document that leads a browser on to an address, escaping the address once
 * and using the result for the refresh, the link and the link's text.
 */
#include "platform/browser.hpp"

namespace ogt::platform {

std::string redirect_page(const std::string& url) {
    std::string escaped;
    for (const char c : url) {
        // A single quote passes unchanged, since double quotes delimit both attributes.
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0; url=" +
           escaped + "\">\n<title>ogt serve</title></head>\n<body><p><a href=\"" + escaped + "\">" +
           escaped + "</a></p></body></html>\n";
}

} // namespace ogt::platform
