#pragma once

namespace zentik {

// The programs' four-part file version ("1.0.0.0"), fixed when the build is configured. It lives in a unit of its
// own so that one build can link the same code under another version (the demo's newer build).
const char* AppFileVersion();

} // namespace zentik
