// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSandbox.h"

#include <time.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zentik::test {

// Gives tests surroundings that undo themselves: a temporary folder, environment variables and a
// time zone, each set up in a constructor and put back in the destructor. The environment and the
// zone belong to the whole process, so nested objects must end in reverse order. mkdtemp replaces
// the X's in `pattern` itself, which then holds the real path.
TSandbox::TSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentik-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    FPath = pattern;
}

TSandbox::~TSandbox() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, as a destructor must not throw.
    std::filesystem::remove_all(FPath, ec);
}

TScopedEnv::TScopedEnv(std::string name, const std::optional<std::string>& value) : FName(std::move(name)) {
    if (const char* old = std::getenv(FName.c_str()))
        FPrevious = old;
    if (value)
        setenv(FName.c_str(), value->c_str(), 1);
    else
        unsetenv(FName.c_str());
}

TScopedEnv::~TScopedEnv() {
    if (FPrevious)
        setenv(FName.c_str(), FPrevious->c_str(), 1);
    else
        unsetenv(FName.c_str());
}

TScopedZone::TScopedZone(const char* rule) {
    FEnv.emplace("TZ", std::string(rule));
    tzset();
}

TScopedZone::~TScopedZone() {
    FEnv.reset(); // the zone before comes back, then is read again
    tzset();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reports.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot find a free port");
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

} // namespace zentik::test
