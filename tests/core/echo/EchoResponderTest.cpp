// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/echo/EchoResponder.h"
#include "core/echo/md5hash.h"

namespace zentik {
namespace {

// Checks the digest, the reply to a text and the test of who may ask. A reply to "secure" is
// itself a digest, so the known MD5 values here vouch for MD5Hex, which the reply test then uses
// to build what it expects. The tests share no state and run in any order.
TEST(MD5Hex, KnownDigestsInUpperCase) {
    EXPECT_EQ(MD5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(MD5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(MD5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57EDF4A22BE3C955AC49DA2E2107B67A"); // more than one 64-byte block
}

TEST(EchoReply, PingAndSecure) {
    struct {
        const char* Text;
        const char* Reply; // nullptr: no answer
    } cases[] = {
        {"ping", "pong"},   {"PiNg", "pong"},        {"ping more", nullptr},
        {"pings", nullptr}, {"Secure abc", nullptr}, // the word is matched exactly
        {"hello", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        auto reply = EchoReply(c.Text, "demo", "pass");
        if (c.Reply)
            EXPECT_EQ(reply, std::optional<std::string>(c.Reply)) << c.Text;
        else
            EXPECT_FALSE(reply) << c.Text;
    }
    // 7 + 60 characters and the 8 of "demopass" make 75 bytes.
    const std::string challenge = "secure " + std::string(60, 'x'); // with login and password beyond one block
    EXPECT_EQ(EchoReply(challenge, "demo", "pass"), MD5Hex(challenge + "demopass"));
    // "secure" may stand anywhere in the text, whereas "ping" has to be all of it.
    EXPECT_EQ(EchoReply("xsecurex", "", ""), MD5Hex("xsecurex"));
}

// A sender must equal a whole entry; any character but digits and dots separates entries, and a
// list without entries allows nobody.
TEST(EchoSenderAllowed, EntriesAreRunsOfDigitsAndDots) {
    struct {
        const char* List;
        const char* Sender;
        bool Allowed;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.10", "127.0.0.1", false}, // a sender that is only the beginning of an entry
        {"10.0.0.1; 127.0.0.1", "127.0.0.1", true},
        {"10.0.0.1,127.0.0.1 192.168.0.1", "192.168.0.1", true},
        {"[10.0.0.1]|127.0.0.1", "10.0.0.1", true},
        {"", "127.0.0.1", false},
        {"  ;; ", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EchoSenderAllowed(c.List, c.Sender), c.Allowed) << c.List << " / " << c.Sender;
}

} // namespace
} // namespace zentik
