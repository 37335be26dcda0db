// SPDX-License-Identifier: GPL-3.0-or-later
// What a process holds resident, from /proc: the benchmarks read their own ("self") and their children's.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace zentik::bench {

// Resident megabytes (VmRSS) of the process `pid` ("self" or a number).
inline double ResidentMb(const std::string& pid = "self") {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Resident kilobytes by mapping ("[heap]", a library's file name, ...) from /proc/PID/smaps.
inline std::map<std::string, double> ResidentKbByMapping(const std::string& pid = "self") {
    std::ifstream smaps("/proc/" + pid + "/smaps");
    std::map<std::string, double> kb;
    std::string name;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "Rss:") {
            double value = 0;
            fields >> value;
            kb[name] += value;
        } else if (!first.empty() && first.back() != ':') {
            // A mapping: "start-end perms offset device inode [path]".
            std::string perms, offset, device, inode, path;
            fields >> perms >> offset >> device >> inode >> path;
            name = path.empty() ? "[anonymous]" : path.substr(path.rfind('/') + 1);
        }
    }
    return kb;
}

} // namespace zentik::bench
