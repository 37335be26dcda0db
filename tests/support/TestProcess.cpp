// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "TestSandbox.h"

namespace zentik::test {

// Runs programs for tests and collects their output, either as a child read line by line while it
// runs or as a shell command run to its end. The child's standard output goes through a pipe into
// FBuffer, from which ReadLine takes one line at a time. The destructor waits for the child after
// SIGTERM, so a child that ignores the signal blocks it.
TChildProcess::TChildProcess(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid < 0)
        throw std::runtime_error("fork failed");
    if (FPid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffers copied from the
        // test process; the parent just sees the output end.
        _exit(127);
    }
    // While the parent held this end open, read would never report the end of the output.
    close(pipeFds[1]);
    FOut = pipeFds[0];
}

TChildProcess::~TChildProcess() {
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
    }
    if (FOut >= 0)
        close(FOut);
}

std::string TChildProcess::ReadLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (std::size_t end = FBuffer.find('\n'); end != std::string::npos) {
            std::string line = FBuffer.substr(0, end);
            FBuffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd p{FOut, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char buf[512];
        ssize_t n = read(FOut, buf, sizeof buf);
        if (n <= 0)
            return {};
        // One read may bring part of a line or several: after "ab\ncd" the next pass returns "ab"
        // and "cd" stays for later.
        FBuffer.append(buf, static_cast<std::size_t>(n));
    }
}

TCommandRun RunCommand(const std::string& command, const std::string& errFile) {
    TCommandRun run;
    FILE* pipe = popen((command + " 2>" + errFile).c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.Out.append(buffer, n);
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose, when the shell has finished.
    run.Err = ReadFile(errFile);
    return run;
}

} // namespace zentik::test
