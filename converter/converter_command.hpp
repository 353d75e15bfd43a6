#pragma once
// The PELTRANS run: words from the argument text, the input check, the conversion and the
// one console line that tells the outcome.
#include "common/exit_status.hpp"
#include "platform/platform.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ogt::converter {

using ogt::EXIT_COMPLETE;
using ogt::EXIT_FAILED;
using ogt::EXIT_USAGE;

inline constexpr std::string_view USAGE_MESSAGE = "PELXLATE [INPUT FILE] [OUT FILE]";
inline constexpr std::string_view MISSING_INPUT_MESSAGE = "指定されたファイルが存在しません。";
inline constexpr std::string_view COMPLETE_MESSAGE = "コンバート完了！";
inline constexpr std::string_view CATCH_ALL_MESSAGE = "なんかエラーがおきました・・・";

// One pass from left to right turns each pair of adjacent blanks into one blank (a replaced
// pair is not looked at again); the result is split at every blank, so empty words remain
// where blanks still stand side by side or at either end.
std::vector<std::string> split_words(std::string_view argument_text);

// Runs one conversion and returns 0 exactly when it ends with the completion message.
int run_peltrans(std::string_view argument_text, platform::ConsoleLineWriter& console);

} // namespace ogt::converter
