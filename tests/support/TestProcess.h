// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zentik::test {

// A program of the build run as a child for a test: its standard output is read line by line, and it is ended
// (SIGTERM, then waited for) when the object goes.
class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& argv);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // The next line of output without its line end; empty when none comes within `timeoutMs` or the output ends.
    std::string ReadLine(int timeoutMs = 5000);
    pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
    int FOut = -1;
    std::string FBuffer;
};

// A shell command's outcome: its exit status (-1 when it did not exit), standard output and standard error.
struct TCommandRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs `command` in a shell and waits for it; its standard error goes through `errFile`, which is overwritten.
TCommandRun RunCommand(const std::string& command, const std::string& errFile);

} // namespace zentik::test
