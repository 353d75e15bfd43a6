#pragma once
// The exit status of every tool: 0 exactly when the run did all it was asked (the six tools:
// when it ends with its completion message), 1 after a failure message, 2 when the arguments
// ask for the usage (or name nothing at all).

namespace ogt {

enum ExitStatus : int { EXIT_COMPLETE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

} // namespace ogt
