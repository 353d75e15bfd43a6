// Compiled as the library it links is compiled, with the one include the test names: it builds
// when that library's room may see the header, and fails at the include when it may not.
#include OGT_PROBE_INCLUDE

int ogt_include_probe() {
    return 0;
}
