#include "cli/ConfigCheck.h"

#include "cli/ZentikCli.h"

namespace zentik::cli {

int RunConfigCheck(const std::vector<std::string>&, const std::string&, TZentik&, const TCliIo& io) {
    return io.Fail(kExitUsage, "config --check is not built yet");
}

} // namespace zentik::cli
