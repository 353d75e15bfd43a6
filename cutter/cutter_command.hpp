#pragma once
// The cutter command: writes every MLO member of a trailing-directory archive as a file of its
// own beside the archive, and reports the outcome in one message box.
#include "common/exit_status.hpp"
#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ogt::cutter {

using ogt::EXIT_COMPLETE;
using ogt::EXIT_FAILED;
using ogt::EXIT_USAGE;

inline constexpr std::string_view CAPTION = "Quenby RUV/DOLカッター";
inline constexpr std::string_view NO_ARGUMENT_MESSAGE = "ファイルが指定されていません";
inline constexpr std::string_view COMPLETION_MESSAGE = "処理が終了しました";
inline constexpr std::string_view CATCH_ALL_MESSAGE = "なんかエラーがおきました・・・";

// The full path must fit, with its NUL, in a buffer of this many bytes.
inline constexpr std::size_t FULL_PATH_BUFFER_SIZE = 512;

// The free bytes of the file system that holds a directory (platform::free_space).
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(std::string_view directory)>;

// Runs one cut. `argument_text` is the whole command line after the program's name; the one
// message of the run goes to `box`, last. Returns 0 exactly when the completion message is
// shown. Before anything is written, the selected members' sizes together must fit
// `free_space` of the output directory.
int run_cutter(std::string_view argument_text, platform::MessageBox& box,
               const FreeSpaceQuery& free_space = platform::free_space);

} // namespace ogt::cutter
