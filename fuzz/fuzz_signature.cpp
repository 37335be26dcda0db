// SPDX-License-Identifier: GPL-3.0-or-later
// The code-signature check on any downloaded file. The trusted roots are the update roots built into this build (by
// default its demo root, whose signer signs the seed scripts/fuzz makes); no provider's bundle is looked for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "core/selfupdate/CodeSignature.h"

namespace {

using namespace zentik;

constexpr std::string_view kMagic = "~Zentik signature appended~\n";
constexpr std::size_t kTrailerSize = 4 + kMagic.size();

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const TScopedProviderUpdateRoots noProviderRoots(zentik::fuzz::TempFolder() + "/no-update-ca.pem");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file = zentik::fuzz::AsText(data, size);
    const std::optional<std::string_view> original = UnsignedPart(file);
    const TSignatureCheck check = VerifyCodeSignatureBytes(file);

    FUZZ_CHECK(check.Valid == check.Error.empty(), "a refusal says why, an acceptance says nothing");
    FUZZ_CHECK(check.Valid || check.Version.empty(), "a version is read from signed bytes only");
    const bool trailer = file.size() >= kTrailerSize && file.substr(file.size() - kMagic.size()) == kMagic;
    if (!trailer)
        FUZZ_CHECK(!original && check.Error == "no signature appended", "a file without a trailer is unsigned");
    if (original) {
        FUZZ_CHECK(original->data() == file.data() && original->size() + kTrailerSize < file.size(),
                   "the original bytes are the front of the file, before a signature and the trailer");
    }
    if (check.Valid) {
        FUZZ_CHECK(original.has_value(), "a valid file has its original part");
        // The same signature over other bytes is refused.
        std::string changed(file);
        changed.insert(original->size(), 1, 'x');
        FUZZ_CHECK(!VerifyCodeSignatureBytes(changed).Valid, "a changed file is refused");
    }
    return 0;
}
