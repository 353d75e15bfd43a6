/*
 * Joins stat's seconds and nanoseconds into one signed count, so 2 s and 5 ns give 2000000005; a
 * failed stat gives nullopt, not zero.
 */
#include "platform/files.hpp"

#include <sys/stat.h>

namespace ogt::platform {

std::optional<std::int64_t> modification_time(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
#if defined(__APPLE__)
    const struct timespec& t = st.st_mtimespec;
#else
    const struct timespec& t = st.st_mtim;
#endif
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace ogt::platform
