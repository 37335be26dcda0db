// SPDX-License-Identifier: GPL-3.0-or-later
#include <iostream>
#include <string>
#include <vector>

#include "cli/ZentikCli.h"
#include "core/platform/Undumpable.h"

int main(int argc, char** argv) {
    zentik::MarkUndumpable();
    // Every user reads a process's arguments (/proc/PID/cmdline), and a detached status child keeps them for its
    // whole life: the program works on a copy, and a password given as an argument is wiped from the original.
    const std::vector<std::string> copies(argv, argv + argc);
    std::vector<const char*> arguments;
    for (const std::string& a : copies)
        arguments.push_back(a.c_str());
    arguments.push_back(nullptr);
    zentik::WipePasswordArguments(argc, argv);
    return zentik::RunCli(argc, arguments.data(), std::cout, std::cerr);
}
