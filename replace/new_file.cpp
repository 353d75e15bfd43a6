#include "replace/new_file.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>

namespace ogt::replace {

namespace {

constexpr std::string_view PREFIX = "@@TMP@@.";
constexpr std::size_t TOKEN_DIGITS = 16;
constexpr unsigned CREATE_ATTEMPTS = 100;

// Sixteen hex digits no other run and no earlier name of this run will pick: seeded from the
// system's random source, the process and the clock, so that even a random_device that gives
// the same numbers every run (older MinGW) yields names of their own.
std::string new_token() {
    static std::mutex mutex;
    static std::mt19937_64 rng = [] {
        std::random_device device;
        std::seed_seq seed{
            device(), device(), static_cast<unsigned>(platform::process_id()),
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
            static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count())};
        return std::mt19937_64(seed);
    }();
    std::uint64_t value = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        value = rng();
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string token(TOKEN_DIGITS, '0');
    for (std::size_t i = 0; i < TOKEN_DIGITS; ++i) {
        token[TOKEN_DIGITS - 1 - i] = DIGITS[(value >> (4 * i)) & 0xF];
    }
    return token;
}

} // namespace

std::string_view replacement_temp_token(std::string_view name) {
    if (name.size() != PREFIX.size() + TOKEN_DIGITS || name.substr(0, PREFIX.size()) != PREFIX) {
        return {};
    }
    const std::string_view token = name.substr(PREFIX.size());
    return token.find_first_not_of("0123456789abcdef") == std::string_view::npos
               ? token
               : std::string_view();
}

bool create_beside(const std::string& target, std::string& name, platform::LockedTemp& temp) {
    return create_beside(platform::Directory(), target, name, temp);
}

bool create_beside(const platform::Directory& dir, const std::string& target, std::string& name,
                   platform::LockedTemp& temp) {
    const std::string part = platform::directory_part(target);
    for (unsigned attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const std::string token = new_token();
        const std::string candidate = part + std::string(PREFIX) + token;
        switch (platform::create_new_locked(dir, candidate, temp)) {
        case platform::CreateStatus::created:
            name = candidate;
            // Without the mark (a file system that keeps none) the file is still written; only
            // a sweep would never take it, should this run be killed.
            platform::set_temp_mark(candidate, temp.file, token);
            return true;
        case platform::CreateStatus::exists:
            break;
        case platform::CreateStatus::failed:
            return false;
        }
    }
    return false;
}

bool close_beside(const std::string& name, platform::LockedTemp& temp) {
    platform::clear_temp_mark(name, temp.file);
    return platform::close_checked(temp.file);
}

void remove_stale_temps(const std::string& target) {
    remove_stale_temps(platform::Directory(), target);
}

void remove_stale_temps(const platform::Directory& dir, const std::string& target) {
    const std::string part = platform::directory_part(target);
    // Once per directory and run: what a killed run left is gone after the first sweep, and a
    // command writing many files into one directory would otherwise read it once per file.
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(dir.resolved() + '\0' + part).second) {
            return;
        }
    }
    for (const std::string& name : platform::directory_names(dir, part)) {
        if (const std::string_view token = replacement_temp_token(name); !token.empty()) {
            platform::remove_if_unlocked(dir, part + name, std::string(token));
        }
    }
}

} // namespace ogt::replace
