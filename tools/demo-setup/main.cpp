// ZentikSetup for the demo: stands in for a provider's setup program. It records each run, with its arguments, in
// ZentikSetup.log beside itself, so the demo shows that the updater started it with "/updated".
#include <unistd.h>

#include <climits>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(".");
    folder = folder.substr(0, folder.rfind('/'));
    std::string line = "ZentikSetup ran";
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    std::ofstream(folder + "/ZentikSetup.log", std::ios::app) << std::time(nullptr) << ' ' << line << '\n';
    std::cout << line << std::endl;
    return 0;
}
