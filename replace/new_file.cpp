#include "replace/new_file.hpp"

#include <mutex>
#include <set>
#include <string_view>

namespace ogt::replace {

namespace {

constexpr std::string_view PREFIX = "@@TMP@@.";
constexpr unsigned CREATE_ATTEMPTS = 100;

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

bool is_replacement_temp_name(std::string_view name) {
    if (name.substr(0, PREFIX.size()) != PREFIX) {
        return false;
    }
    const std::string_view rest = name.substr(PREFIX.size());
    const std::size_t dot = rest.find('.');
    return dot != std::string_view::npos && all_digits(rest.substr(0, dot)) &&
           all_digits(rest.substr(dot + 1));
}

bool create_beside(const std::string& target, std::string& name, platform::LockedTemp& temp) {
    const std::string dir = platform::directory_part(target);
    const std::string stem =
        dir + std::string(PREFIX) + std::to_string(platform::process_id()) + ".";
    for (unsigned attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt);
        switch (platform::create_new_locked(candidate, temp)) {
        case platform::CreateStatus::created:
            name = candidate;
            return true;
        case platform::CreateStatus::exists:
            break;
        case platform::CreateStatus::failed:
            return false;
        }
    }
    return false;
}

void remove_stale_temps(const std::string& target) {
    const std::string dir = platform::directory_part(target);
    // Once per directory and run: what a killed run left is gone after the first sweep, and a
    // command writing many files into one directory would otherwise read it once per file.
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(dir).second) {
            return;
        }
    }
    for (const std::string& name : platform::directory_names(dir)) {
        if (is_replacement_temp_name(name)) {
            platform::remove_if_unlocked(dir + name);
        }
    }
}

} // namespace ogt::replace
