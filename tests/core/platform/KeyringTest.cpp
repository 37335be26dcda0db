// SPDX-License-Identifier: GPL-3.0-or-later
// Runs beside a GNOME Keyring of its own (tests/support/with-keyring.sh in a private session bus): what is stored is
// checked with secret-tool, as another program of the desktop would see it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestProcess.h"
#include "TestSandbox.h"
#include "core/config/TLocalSettings.h"
#include "core/config/UnitFunctions.h"
#include "core/platform/TAutorun.h"
#include "core/platform/TDataProtection.h"
#include "core/platform/TKeyring.h"
#include "core/platform/TRegistry.h"

namespace zentik {
namespace {

using namespace zentik::test;

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class KeyringTest : public ::testing::Test {
protected:
    KeyringTest() {
        std::ofstream(Box.File("machine-id")) << "0123456789abcdef0123456789abcdef\n";
        // Each test its own item: the keyring lives as long as the whole program.
        WebRoot = "https://cabinet.example/" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    }

    std::string RegistryFile() const { return Box.File("config/zentik/registry.reg"); }
    std::string KeyFile() const { return Box.File("data/zentik/protect.key"); }

    // One run of a program: load (unless `load` is false: a store that read nothing, as `settings set` is), let
    // `edit` change what the user changes, save.
    void Run(TLocalSettings& s, const std::function<void(TLocalSettings&, TLocalSettingsStore&)>& edit = {},
             bool load = true) {
        TRegistry registry(RegistryFile());
        TDataProtection protection(KeyFile(), Box.File("machine-id"));
        TAutorun autorun(Box.File("config/autostart/Zentik.desktop"));
        TLocalSettingsStore store(registry, protection, autorun,
                                  [this](const std::string& line) { Log += line + "\n"; });
        store.UseKeyring(&Keyring);
        s = TLocalSettings{};
        if (load)
            store.LoadFromIniLocal(s);
        LastForm = store.PasswordForm();
        LastPlace = PasswordPlaceText(store.PasswordForm(), store.KeyringAnswers());
        if (edit)
            edit(s, store);
        store.SaveToIniLocal(s, "/opt/zentik/zentik");
        ASSERT_TRUE(registry.Flush());
    }
    void Put(const std::function<void(TRegistry&)>& write) {
        TRegistry registry(RegistryFile());
        ASSERT_TRUE(registry.OpenKey(kParametersKey, true));
        write(registry);
        ASSERT_TRUE(registry.Flush());
    }
    void PutAccount(const std::string& login) {
        Put([&](TRegistry& r) {
            r.WriteString("WEBRoot", WebRoot);
            r.WriteString("Login", login);
        });
    }
    // The password stored for `login`, as secret-tool finds it; nullopt when none is.
    std::optional<std::string> InKeyring(const std::string& login) const {
        const TCommandRun run = RunCommand("secret-tool lookup webroot " + Quoted(WebRoot) + " login " + Quoted(login),
                                           Box.File("stderr.txt"));
        if (run.Status != 0)
            return std::nullopt;
        return run.Out;
    }
    std::string RegistryText() const { return ReadFile(RegistryFile()); }

    TSandbox Box;
    TKeyring Keyring;
    std::string WebRoot;
    std::string Log;
    TPasswordForm LastForm = TPasswordForm::None;
    std::string LastPlace;
};

TEST_F(KeyringTest, ThePasswordRestsInTheKeyringAndNothingOfItOnDisk) {
    ASSERT_TRUE(Keyring.Available()) << Keyring.LastError();
    PutAccount("ivanov");
    TLocalSettings s;
    Run(s, [](TLocalSettings& s, TLocalSettingsStore& store) {
        s.Password = "p&ss wörd#1";
        store.MarkEdited("Password");
    });
    EXPECT_EQ(InKeyring("ivanov"), "p&ss wörd#1");
    EXPECT_EQ(RegistryText().find("\"Password\""), std::string::npos) << RegistryText();
    EXPECT_FALSE(std::filesystem::exists(KeyFile())) << "no file key is made while the keyring answers";

    Run(s);
    EXPECT_EQ(s.Password, "p&ss wörd#1");
    EXPECT_EQ(LastForm, TPasswordForm::Keyring);
    EXPECT_EQ(LastPlace, "в связке ключей");
    EXPECT_EQ(Log.find("WARNING"), std::string::npos) << Log;
    EXPECT_EQ(RegistryText().find("\"Password\""), std::string::npos) << "a run that only read writes nothing back";
}

// Both forms an earlier version left in the file move at the first load, and leave the file only once the keyring
// holds the password.
TEST_F(KeyringTest, APasswordStoredInTheFileMovesIntoTheKeyringAtTheLoad) {
    struct {
        const char* Form;
        std::function<void(TRegistry&, TDataProtection&)> Write;
    } const cases[] = {
        {"file key",
         [](TRegistry& r, TDataProtection& p) {
             std::string blob;
             ASSERT_TRUE(p.Protect("old secret", blob));
             r.WriteBinaryData("Password", blob);
         }},
        {"older scrambled form",
         [](TRegistry& r, TDataProtection&) {
             std::string scrambled = "old secret";
             scrambled.resize(100, ' ');
             TOlderFormStream stream("petrov");
             for (char& c : scrambled)
                 c = static_cast<char>(static_cast<unsigned char>(c) ^ stream.Next());
             r.WriteString("Password", scrambled);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Form);
        WebRoot += "x"; // an item of its own
        PutAccount("petrov");
        TDataProtection protection(KeyFile(), Box.File("machine-id"));
        Put([&](TRegistry& r) { c.Write(r, protection); });
        ASSERT_NE(RegistryText().find("\"Password\""), std::string::npos);

        TRegistry registry(RegistryFile());
        TAutorun autorun(Box.File("config/autostart/Zentik.desktop"));
        TLocalSettingsStore store(registry, protection, autorun, [this](const std::string& l) { Log += l + "\n"; });
        store.UseKeyring(&Keyring);
        TLocalSettings s;
        ASSERT_TRUE(store.LoadFromIniLocal(s));
        EXPECT_EQ(s.Password, "old secret");
        EXPECT_EQ(store.PasswordForm(), TPasswordForm::Keyring);
        EXPECT_EQ(InKeyring("petrov"), "old secret");
        EXPECT_EQ(RegistryText().find("\"Password\""), std::string::npos) << RegistryText();
        EXPECT_NE(Log.find("moved from"), std::string::npos) << Log;
    }
}

// `zentik-cli settings set Password` and the password change write one edited value with nothing else read; a run
// that only read the password never writes it over what another program stored meanwhile.
TEST_F(KeyringTest, AChangedPasswordIsWrittenWhereItRestsAndAnotherProgramsChangeStays) {
    PutAccount("sidorov");
    TLocalSettings s;
    Run(
        s,
        [](TLocalSettings& s, TLocalSettingsStore& store) {
            s.Password = "first";
            s.SavePassword = true;
            store.MarkEdited("Password");
        },
        false);
    ASSERT_EQ(InKeyring("sidorov"), "first");

    TRegistry trayRegistry(RegistryFile());
    TDataProtection protection(KeyFile(), Box.File("machine-id"));
    TAutorun autorun(Box.File("config/autostart/Zentik.desktop"));
    TLocalSettingsStore tray(trayRegistry, protection, autorun);
    tray.UseKeyring(&Keyring);
    TLocalSettings trays;
    ASSERT_TRUE(tray.LoadFromIniLocal(trays));
    ASSERT_EQ(trays.Password, "first");

    Run(
        s,
        [](TLocalSettings& s, TLocalSettingsStore& store) {
            s.Password = "second";
            store.MarkEdited("Password");
        },
        false);
    EXPECT_EQ(InKeyring("sidorov"), "second");

    tray.SaveToIniLocal(trays, "/opt/zentik/zentik"); // the tray's exit
    EXPECT_EQ(InKeyring("sidorov"), "second");
    EXPECT_EQ(RegistryText().find("\"Password\""), std::string::npos) << RegistryText();
}

TEST_F(KeyringTest, ANewLoginTakesThePasswordAlongAndUntickingSaveRemovesIt) {
    PutAccount("kuznetsov");
    TLocalSettings s;
    Run(s, [](TLocalSettings& s, TLocalSettingsStore& store) {
        s.Password = "pw";
        store.MarkEdited("Password");
    });
    // As `zentik-cli settings set Login`: only the login is known to the store.
    Run(
        s,
        [](TLocalSettings& s, TLocalSettingsStore& store) {
            s.Login = "kuznetsova";
            store.MarkEdited("Login");
        },
        false);
    EXPECT_EQ(InKeyring("kuznetsova"), "pw");
    EXPECT_EQ(InKeyring("kuznetsov"), std::nullopt) << "no password is left under the old name";
    // As the settings page: the login and the password edited together.
    Run(s, [](TLocalSettings& s, TLocalSettingsStore& store) {
        s.Login = "kuz";
        store.MarkEdited("Login");
    });
    EXPECT_EQ(InKeyring("kuz"), "pw");
    EXPECT_EQ(InKeyring("kuznetsova"), std::nullopt);

    Run(s, [](TLocalSettings& s, TLocalSettingsStore& store) {
        s.SavePassword = false;
        store.MarkEdited("SavePassword");
    });
    EXPECT_EQ(InKeyring("kuz"), std::nullopt);
    Run(s);
    EXPECT_EQ(s.Password, "");
    EXPECT_EQ(LastForm, TPasswordForm::None);
}

// zentik-cli stores the password where the tray program reads it, and logs in with it from there.
TEST_F(KeyringTest, TheCommandLineProgramKeepsThePasswordInTheKeyring) {
    TChildProcess provider({ZENTIK_DEMO_PROVIDER_PATH, "--port", "0"});
    const std::string line = provider.ReadLine();
    ASSERT_EQ(line.rfind("LISTENING ", 0), 0u) << line;
    WebRoot = "http://127.0.0.1:" + line.substr(10) + "/zentik/";
    auto cli = [&](const std::string& env, const std::string& args) {
        return RunCommand("XDG_CONFIG_HOME=" + Box.File("config") + " XDG_DATA_HOME=" + Box.File("data") + " " + env +
                              " " + ZENTIK_CLI_PATH + " " + args + " </dev/null",
                          Box.File("stderr.txt"));
    };
    ASSERT_EQ(cli("", "settings set WEBRoot " + WebRoot).Status, 0);
    ASSERT_EQ(cli("", "settings set Login demo").Status, 0);
    TCommandRun run = cli("ZENTIK_PASSWORD=demo", "settings set Password");
    ASSERT_EQ(run.Status, 0) << ReadFile(Box.File("stderr.txt"));
    EXPECT_EQ(InKeyring("demo"), "demo");
    EXPECT_EQ(RegistryText().find("\"Password\""), std::string::npos) << RegistryText();

    run = cli("", "settings");
    EXPECT_NE(run.Out.find("Password                set\nпароль хранится: в связке ключей\n"), std::string::npos)
        << run.Out;
    run = cli("", "--locale ru_RU summary");
    ASSERT_EQ(run.Status, 0) << ReadFile(Box.File("stderr.txt"));
    EXPECT_NE(run.Out.find("Иванов Иван Петрович"), std::string::npos) << run.Out;
}

// The item is the desktop's as earlier builds stored it, with the schema's name among its attributes: other programs
// find it, and an item another program stored so is found here; one without that name is not ours.
TEST_F(KeyringTest, AnItemIsSharedWithTheDesktopsOtherProgramsAsEarlierBuildsStoredIt) {
    ASSERT_TRUE(Keyring.Store(WebRoot, "petrova", "first")) << Keyring.LastError();
    ASSERT_TRUE(Keyring.Store(WebRoot, "petrova", "p&ss wörd#2")) << Keyring.LastError();
    EXPECT_EQ(InKeyring("petrova"), "p&ss wörd#2");
    const TCommandRun search =
        RunCommand("secret-tool search --all webroot " + Quoted(WebRoot), Box.File("search-stderr.txt"));
    ASSERT_EQ(search.Status, 0) << ReadFile(Box.File("search-stderr.txt"));
    EXPECT_NE(search.Out.find("label = Zentik: petrova @ " + WebRoot + "\n"), std::string::npos) << search.Out;
    EXPECT_NE(search.Out.find("schema = org.zentik.CabinetPassword\n"), std::string::npos) << search.Out;
    EXPECT_NE(ReadFile(Box.File("search-stderr.txt")).find("attribute.login = petrova\n"), std::string::npos);
    std::size_t items = 0;
    for (std::size_t at = search.Out.find("label = "); at != std::string::npos;
         at = search.Out.find("label = ", at + 1))
        ++items;
    EXPECT_EQ(items, 1u) << "stored again is replaced: " << search.Out;

    auto theirs = [&](const std::string& attributes, const std::string& secret) {
        const TCommandRun store = RunCommand("printf %s " + Quoted(secret) + " | secret-tool store --label=Theirs " +
                                                 attributes + " webroot " + Quoted(WebRoot),
                                             Box.File("stderr.txt"));
        ASSERT_EQ(store.Status, 0) << ReadFile(Box.File("stderr.txt"));
    };
    theirs("xdg:schema org.zentik.CabinetPassword login sidorova", "their pw");
    theirs("login other", "not ours");
    std::string password;
    EXPECT_EQ(Keyring.Lookup(WebRoot, "sidorova", false, password), TKeyring::TLookup::Found) << Keyring.LastError();
    EXPECT_EQ(password, "their pw");
    EXPECT_EQ(Keyring.Lookup(WebRoot, "other", false, password), TKeyring::TLookup::Absent);
    EXPECT_EQ(password, "");

    // Passwords around the cipher's block length, both ways.
    for (const std::size_t length : {1, 15, 16, 17, 48}) {
        const std::string secret(length, '7');
        ASSERT_TRUE(Keyring.Store(WebRoot, "length", secret)) << Keyring.LastError();
        EXPECT_EQ(InKeyring("length"), secret);
        EXPECT_EQ(Keyring.Lookup(WebRoot, "length", true, password), TKeyring::TLookup::Found);
        EXPECT_EQ(password, secret);
    }

    EXPECT_TRUE(Keyring.Clear(WebRoot, "petrova")) << Keyring.LastError();
    EXPECT_EQ(InKeyring("petrova"), std::nullopt);
    EXPECT_TRUE(Keyring.Clear(WebRoot, "petrova")) << "none was there";
    EXPECT_EQ(Keyring.Lookup(WebRoot, "petrova", true, password), TKeyring::TLookup::Absent);
    EXPECT_EQ(InKeyring("sidorova"), "their pw") << "another login's item stays";
}

// Run in a bus of its own (the keyring stays locked for the rest of the program): a refused unlock is no stored
// password, never a crash, a wipe or a copy in the file.
TEST_F(KeyringTest, LockedKeyringGivesNoPasswordAndLosesNothing) {
    PutAccount("locked");
    TLocalSettings s;
    Run(s, [](TLocalSettings& s, TLocalSettingsStore& store) {
        s.Password = "kept";
        store.MarkEdited("Password");
    });
    ASSERT_EQ(InKeyring("locked"), "kept");
    // No desktop prompter answers here: the unlock the load asks for is refused.
    const TCommandRun lock =
        RunCommand("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                   "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login",
                   Box.File("stderr.txt"));
    ASSERT_EQ(lock.Status, 0) << ReadFile(Box.File("stderr.txt"));

    const std::string before = RegistryText();
    Run(s);
    EXPECT_EQ(s.Password, "");
    EXPECT_EQ(LastForm, TPasswordForm::Locked);
    EXPECT_NE(Log.find("WARNING the keyring stays locked"), std::string::npos) << Log;
    EXPECT_EQ(RegistryText(), before) << "nothing is wiped or copied";

    // A password typed while the keyring stays locked is kept under the file key, not lost; it moves into the
    // keyring at the first load that finds it open.
    Run(s, [](TLocalSettings& s, TLocalSettingsStore& store) {
        s.Password = "typed";
        store.MarkEdited("Password");
    });
    EXPECT_NE(RegistryText().find("\"Password\"=hex:5a,44,50,31,"), std::string::npos) << RegistryText();
    EXPECT_EQ(RegistryText().find("typed"), std::string::npos);
    Run(s);
    EXPECT_EQ(s.Password, "typed");
    EXPECT_EQ(LastPlace, "в файле: связка ключей его не приняла");
}

} // namespace
} // namespace zentik
