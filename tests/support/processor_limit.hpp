#pragma once
// The calling thread limited to the first `count` processors it may use, for a test's span;
// the threads it starts inherit the mask. Linux only.
#if defined(__linux__)
#include <sched.h>

namespace ogt::test {

class ProcessorLimit {
public:
    explicit ProcessorLimit(int count) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < count; ++c) {
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &fewer);
                ++taken;
            }
        }
        applied_ = CPU_COUNT(&fewer) == count && sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~ProcessorLimit() { sched_setaffinity(0, sizeof saved_, &saved_); }
    ProcessorLimit(const ProcessorLimit&) = delete;
    ProcessorLimit& operator=(const ProcessorLimit&) = delete;

    bool applied() const { return applied_; }
    // The processors the calling thread may run on now.
    static int allowed() {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    }

private:
    cpu_set_t saved_{};
    bool applied_ = false;
};

} // namespace ogt::test
#endif
