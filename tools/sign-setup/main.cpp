// SPDX-License-Identifier: GPL-3.0-or-later
// sign-setup: appends a code signature to a setup program, or checks it exactly as the updater does.
#include "core/base/AtomicFile.h"
#include "core/selfupdate/CodeSignature.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Signs a setup program into an output file, or verifies one and prints its version. main sorts
// the arguments into options and positional names, refuses mixtures of the two modes, and hands
// over to Verify or Sign. Both load whole files through Read and work on the bytes in memory; Sign
// writes only after signing has succeeded. Errors go to stderr through Usage, with status 64, or
// Fail, with status 1.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "Usage: sign-setup --cert CERT.pem --key KEY.pem [--chain CHAIN.pem] INPUT OUTPUT\n"
    "       sign-setup --verify FILE [--running VERSION] [--announced VERSION] [--update-ca ROOTS.pem]\n"
    "Signs INPUT into OUTPUT (which may be INPUT itself); a signature INPUT already\n"
    "carries is replaced. --verify checks FILE as the updater does before it installs\n"
    "it and prints \"valid, version V\" with the version its signed bytes name, or\n"
    "why it is refused: the signer must chain to an update root of this build (built\n"
    "in, and update-ca.pem beside sign-setup or the bundle --update-ca names), and\n"
    "the version must be newer than --running (default 0.0.0.0) and equal to\n"
    "--announced when given.\n";

int Usage(const std::string& message) {
    std::cerr << "sign-setup: " << message << "\n" << kUsage;
    return kExitUsage;
}

int Fail(const std::string& message) {
    std::cerr << "sign-setup: " << message << "\n";
    return kExitFailure;
}

// The whole file; false after telling why it cannot be read.
bool Read(const std::string& path, std::string& bytes) {
    if (zentik::ReadWholeFile(path, bytes)) {
        return true;
    }
    // Copied at once, because building and printing the message may change errno.
    const int error = errno;
    Fail("cannot read " + path + ": " + std::strerror(error));
    return false;
}

int Verify(const std::string& path, const std::string& running, const std::string& announced,
           const std::string& updateRoots) {
    std::string file;
    if (!Read(path, file)) {
        return kExitFailure;
    }
    // Declared outside the if so that the object still exists when VerifySetupProgram runs; a
    // local inside the block would be destroyed before the check. Without a bundle name it stays
    // empty.
    std::optional<zentik::TScopedProviderUpdateRoots> roots;
    if (!updateRoots.empty()) {
        roots.emplace(updateRoots);
    }
    const zentik::TSignatureCheck check = zentik::VerifySetupProgram(file, running, announced);
    if (!check.Valid) {
        return Fail(path + ": " + check.Error);
    }
    std::cout << "valid, version " << check.Version << "\n";
    return 0;
}

int Sign(const std::string& certPath, const std::string& keyPath, const std::string& chainPath,
         const std::string& input, const std::string& output) {
    std::string cert;
    std::string key;
    std::string chain;
    std::string file;
    // The reads stop at the first failure, so only one file is reported. Without a chain path the
    // read is skipped and chain stays empty.
    if (!Read(certPath, cert) || !Read(keyPath, key) || (!chainPath.empty() && !Read(chainPath, chain)) ||
        !Read(input, file)) {
        return kExitFailure;
    }
    // The output keeps the input's permissions (a setup program stays executable).
    struct stat status {};
    // The mask keeps the nine permission bits and drops the file type and the set-id bits: a
    // regular file with mode 0100755 gives 0755. If stat fails, 0644 is used.
    const unsigned mode = ::stat(input.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0644;

    std::string signedFile;
    try {
        // Signing a signed file replaces its signature rather than signing the signature too.
        const std::string_view original = zentik::UnsignedPart(file).value_or(std::string_view(file));
        // The fallback for an unsigned input is a view into file, not a copy, so file must stay
        // unchanged until signing is done. An exception here returns before the write, leaving the
        // output as it was.
        signedFile = zentik::SignCodeBytes(original, cert, key, chain);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::string error;
    // The input is already completely in memory, which is why OUTPUT may name the same file as
    // INPUT.
    if (!zentik::WriteFileAtomically(output, signedFile, &error, mode)) {
        return Fail("cannot write " + output + ": " + error);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string certPath;
    std::string keyPath;
    std::string chainPath;
    // An optional here records whether the option was given at all, which is what selects the mode
    // after the loop.
    std::optional<std::string> verifyPath;
    // What --verify compares the signed version with: nothing installed yet, any version announced.
    std::optional<std::string> running;
    std::optional<std::string> announced;
    std::optional<std::string> updateRoots;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as positional. After "--" everything does, so "--
        // -a.exe b.exe" yields the two names "-a.exe" and "b.exe".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Only the branch that matches is evaluated, so emplace() marks just the option that was
        // given. The pointer leads to the string inside the optional, which the value is stored
        // into below. Giving an option twice keeps the last value.
        std::string* target = arg == "--cert"        ? &certPath
                              : arg == "--key"       ? &keyPath
                              : arg == "--chain"     ? &chainPath
                              : arg == "--verify"    ? &verifyPath.emplace()
                              : arg == "--running"   ? &running.emplace()
                              : arg == "--announced" ? &announced.emplace()
                              : arg == "--update-ca" ? &updateRoots.emplace()
                                                     : nullptr;
        if (target == nullptr) {
            return Usage("unknown option " + arg);
        }
        // The bound is tested first, so argv is not read past its last argument. Refusing empty
        // values lets the code below treat an empty path as "not given".
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            const bool takesVersion = arg == "--running" || arg == "--announced";
            return Usage(arg + (takesVersion ? " takes a version" : " takes a file name"));
        }
        *target = argv[++i];
    }

    if (verifyPath) {
        if (!certPath.empty() || !keyPath.empty() || !chainPath.empty() || !positional.empty()) {
            return Usage("--verify takes one file and no signing arguments");
        }
        // An empty announced version or roots name stands for an option that was not given; Verify
        // then adds no roots.
        return Verify(*verifyPath, running.value_or("0.0.0.0"), announced.value_or(""), updateRoots.value_or(""));
    }
    // Without --verify these options would have no effect, so they are refused rather than
    // ignored.
    if (running || announced || updateRoots) {
        return Usage("--running, --announced and --update-ca go with --verify");
    }
    if (certPath.empty() || keyPath.empty()) {
        return Usage("signing needs --cert and --key");
    }
    // The count is checked before positional[0] and positional[1] are used as input and output.
    if (positional.size() != 2) {
        return Usage("signing needs an input and an output file");
    }
    return Sign(certPath, keyPath, chainPath, positional[0], positional[1]);
}
