#include "platform/platform.hpp"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ogt::platform {

std::string argument_text(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            text += ' ';
        }
        text += argv[i];
    }
    return text;
}

namespace {

// Writes the whole buffer to standard output, retrying short writes; errors are dropped on
// purpose, as a console line that cannot be written is lost without notice.
void write_all_stdout(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

class PosixMessageBox final : public MessageBox {
public:
    void show(std::string_view text, std::string_view caption) override {
        std::string line;
        line.reserve(caption.size() + text.size() + 3);
        line.append(caption).append(": ").append(text).append("\n");
        write_all_stdout(line);
    }
};

class PosixConsole final : public ConsoleLineWriter {
public:
    void write_line(std::string_view text) override {
        std::string line(text);
        line += "\r\n";
        write_all_stdout(line);
    }
};

} // namespace

MessageBox& system_message_box() {
    static PosixMessageBox box;
    return box;
}

ConsoleLineWriter& system_console() {
    static PosixConsole console;
    return console;
}

std::optional<std::string> full_path(std::string_view path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::filesystem::path p{std::string(path)};
    if (p.is_relative()) {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        if (ec) {
            return std::nullopt;
        }
        p = cwd / p;
    }
    return p.lexically_normal().string();
}

char directory_separator() {
    return '/';
}

std::size_t directory_part_length(std::string_view full_path) {
    const std::size_t last = full_path.rfind('/');
    return last == std::string_view::npos ? 0 : last + 1;
}

bool is_ordinary_file(std::string_view path) {
    struct stat st {};
    const std::string p(path);
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace ogt::platform
