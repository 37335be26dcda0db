#include "cli/CliStatus.h"

#include "cli/ZentikCli.h"

namespace zentik::cli {

int RunStatus(const std::vector<std::string>&, const std::string&, const TCliIo& io, const TFormatSettings&,
              const std::function<TStatusFetch()>&) {
    return io.Fail(kExitUsage, "status is not built yet");
}

} // namespace zentik::cli
