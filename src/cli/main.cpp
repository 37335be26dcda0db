// SPDX-License-Identifier: GPL-3.0-or-later
#include <iostream>

#include "cli/ZentikCli.h"

int main(int argc, char** argv) {
    return zentik::RunCli(argc, argv, std::cout, std::cerr);
}
