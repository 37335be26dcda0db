// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "TestSandbox.h"
#include "TestUnprivileged.h"
#include "core/config/TLocalSettings.h"
#include "core/config/TLocalSettingsFile.h"
#include "core/config/UnitFunctions.h"
#include "core/platform/TAutorun.h"
#include "core/platform/TDataProtection.h"
#include "core/platform/TKeyring.h"
#include "core/platform/TRegistry.h"

namespace zentik {
namespace {

using namespace zentik::test;

// The form earlier versions stored passwords in; only tests ever write it.
std::string EncodeOlderForm(std::string_view login, std::string password) {
    // Shorter passwords are padded with blanks to 100 bytes and longer ones keep their length, so
    // the reader has to drop the padding: "p@ss word" is stored as 100 bytes and must come back as
    // 9.
    if (password.size() < 100)
        password.resize(100, ' ');
    // XOR undoes itself, so the reader gets the password back by running the same stream from its
    // start. Both sides must therefore begin with the same login and take one stream value per
    // byte, in order.
    TOlderFormStream stream(login);
    // The inner cast keeps bytes above 0x7F from being sign-extended before the XOR.
    for (char& c : password)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ stream.Next());
    return password;
}

// Registry, key file, machine id and autostart folder, all in a sandbox.
class LocalSettingsTest : public ::testing::Test {
protected:
    // The file has to exist before a test stores a password, because Protection() is given its
    // path. Rewriting it later is how a test plays another machine.
    LocalSettingsTest() { std::ofstream(Box.File("machine-id")) << "0123456789abcdef0123456789abcdef\n"; }

    std::string RegistryFile() const { return Box.File("config/zentik/registry.reg"); }
    // Returns a new object on each call, so whatever one run needs to read a password protected by
    // an earlier run has to come from these two files, not from memory.
    TDataProtection Protection() const {
        return TDataProtection(Box.File("data/zentik/protect.key"), Box.File("machine-id"));
    }
    TAutorun Autorun() const { return TAutorun(Box.File("config/autostart/Zentik.desktop")); }

    // One run of the program: load, let `edit` change what the user changes, save.
    bool Run(TLocalSettings& s, const std::function<void(TLocalSettings&, TLocalSettingsStore&)>& edit = {}) {
        // All of these are built anew in each run, so what a later run reads has come through the
        // files. Flush is not called here; tests read the registry file after this returns, by
        // which time the registry object is gone.
        TRegistry registry(RegistryFile());
        TDataProtection protection = Protection();
        TAutorun autorun = Autorun();
        TLocalSettingsStore store(registry, protection, autorun);
        // Tests reuse one variable for several runs; without the reset, values left from the last
        // run could pass for loaded ones.
        s = TLocalSettings{};
        const bool loaded = store.LoadFromIniLocal(s);
        // Taken before the save, which may store the password in another form: a run that finds
        // the older form reports Older here although it leaves Protected behind.
        LastForm = store.PasswordForm();
        if (edit)
            edit(s, store);
        // Saves even when the load returned false. The tests of a missing web root depend on this
        // to show that such a save loses nothing.
        store.SaveToIniLocal(s, "/opt/zentik/zentik");
        return loaded;
    }
    // Writes raw values without going through the store, for states a save would not produce: a
    // value of the wrong type, the older password form, half of a group.
    void Put(const char* key, const std::function<void(TRegistry&)>& write) {
        TRegistry registry(RegistryFile());
        ASSERT_TRUE(registry.OpenKey(key, true));
        write(registry);
    }
    void StoreFullSettings() {
        TLocalSettings s;
        // StartupWindowsMinimize is stored as false, although a value missing beside a valid web
        // root reads as true, so a later check can tell a stored value from a default.
        Run(s, [](TLocalSettings& s, TLocalSettingsStore& store) {
            s.WEBRoot = "http://127.0.0.1/zentik/";
            s.Login = "ivanov";
            s.Password = "secret pass";
            s.OffInternetOnClose = false;
            s.OnInternetOnOpen = true;
            s.StartupWindowsMinimize = false;
            s.AutoRun = true;
            s.MainFormPositionX = 40;
            s.MainFormPositionY = 50;
            // On an empty registry the load stops at the web root, so the other values have not
            // been read. The save leaves out unread values unless they are marked as edited.
            for (const auto& v : SettingValues())
                store.MarkEdited(v.Name);
            store.MarkEdited("AutoRun");
        });
    }

    TSandbox Box;
    // The password form found by the load of the latest Run, before its save.
    TPasswordForm LastForm = TPasswordForm::None;
};

TEST_F(LocalSettingsTest, AFirstStartFindsNothingAndStopsAtTheWebRoot) {
    TLocalSettings s;
    EXPECT_FALSE(Run(s));
    EXPECT_EQ(s.WEBRoot, "");
    EXPECT_EQ(s.Login, "");
    EXPECT_TRUE(s.SavePassword);
    // These are the values of settings that were not reached. A value missing beside a valid web
    // root can read otherwise: NumbersFallBackToTheirDefaults gets true for StartupWindowsMinimize
    // and ShowMonitorOnRun.
    EXPECT_FALSE(s.OffInternetOnClose || s.OnInternetOnOpen || s.StartupWindowsMinimize || s.AutoRun ||
                 s.ShowMonitorOnRun);
    // The save still creates the parameters key, though it has no login to put there.
    const std::string text = ReadFile(RegistryFile());
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tarvek\\Zentik\\Parameters]\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Login"), std::string::npos) << "nothing that was not read is written";
    EXPECT_FALSE(Autorun().Exists());
}

TEST_F(LocalSettingsTest, EverythingComesBackAndThePasswordIsNotReadableInTheFile) {
    StoreFullSettings();
    TLocalSettings s;
    // This run also saves, without any edit, so the file text checked below is that of the second
    // save.
    ASSERT_TRUE(Run(s));
    EXPECT_EQ(s.WEBRoot, "http://127.0.0.1/zentik/");
    EXPECT_EQ(s.Login, "ivanov");
    EXPECT_EQ(s.Password, "secret pass");
    EXPECT_EQ(LastForm, TPasswordForm::Protected);
    EXPECT_TRUE(s.SavePassword);
    EXPECT_FALSE(s.OffInternetOnClose);
    EXPECT_TRUE(s.OnInternetOnOpen);
    EXPECT_FALSE(s.StartupWindowsMinimize);
    EXPECT_TRUE(s.AutoRun);
    EXPECT_EQ(s.MainFormPositionX, 40);
    EXPECT_EQ(s.MainFormPositionY, 50);
    EXPECT_EQ(Autorun().ExecutablePath(), "/opt/zentik/zentik");
    const std::string text = ReadFile(RegistryFile());
    EXPECT_NE(text.find("\"Password\"=hex:5a,44,50,31,"), std::string::npos) << text; // "ZDP1"
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("MonitorBlend"), std::string::npos) << "the monitor's values are never written";
}

TEST_F(LocalSettingsTest, AMissingWebRootNeverCostsTheOtherValues) {
    StoreFullSettings();
    // A web root of nothing but blanks counts as missing, and the load returns false.
    Put(kParametersKey, [](TRegistry& r) { r.WriteString("WEBRoot", "  "); });
    // Taken before a run whose settings are all empty or default; writing those out would wipe the
    // login and the password.
    const std::string before = ReadFile(RegistryFile());
    TLocalSettings s;
    EXPECT_FALSE(Run(s));
    EXPECT_EQ(s.Login, "") << "nothing after the web root is read";
    EXPECT_FALSE(s.AutoRun);
    const std::string after = ReadFile(RegistryFile());
    // The numbers are in hex: dword:00000028 is the stored left edge, 40.
    for (const char* kept : {"\"Login\"=\"ivanov\"", "\"Password\"=hex:", "\"OnInternetOnOpen\"=dword:00000001",
                             "\"MainFormPositionX\"=dword:00000028"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    EXPECT_TRUE(Autorun().Exists()) << "an autorun entry that was never read stays";

    // What the user enters in such a run is saved, and only that.
    Run(s, [](TLocalSettings& s, TLocalSettingsStore& store) {
        // The rest of `s` is still empty from the failed load. Marking WEBRoot alone lets that one
        // value through, so the next run finds the old login and password behind the new address.
        s.WEBRoot = "http://new/";
        store.MarkEdited("WEBRoot");
    });
    ASSERT_TRUE(Run(s));
    EXPECT_EQ(s.WEBRoot, "http://new/");
    EXPECT_EQ(s.Login, "ivanov");
    EXPECT_EQ(s.Password, "secret pass");
}

TEST_F(LocalSettingsTest, WithoutSavePasswordTheStoredPasswordIsEmptied) {
    StoreFullSettings();
    TLocalSettings s;
    Run(s, [](TLocalSettings& s, TLocalSettingsStore& store) {
        s.SavePassword = false;
        store.MarkEdited("SavePassword");
    });
    // The protected blob is replaced by an empty text value rather than left in place, so the next
    // load has no old password to bring back.
    EXPECT_NE(ReadFile(RegistryFile()).find("\"Password\"=\"\"\n"), std::string::npos);
    ASSERT_TRUE(Run(s));
    EXPECT_EQ(s.Password, "");
    EXPECT_FALSE(s.SavePassword);
}

TEST_F(LocalSettingsTest, TheOlderPasswordFormIsReadAndReplacedAtTheNextSave) {
    // Longer than the 100 bytes of padding, so this password is stored without any, while the
    // short one is filled up.
    const std::string longPassword(150, 'x');
    for (const std::string& password : {std::string("p@ss word"), longPassword}) {
        // The second pass overwrites the protected blob left by the first, so each password starts
        // out in the older form.
        Put(kParametersKey, [&](TRegistry& r) {
            r.WriteString("WEBRoot", "http://a/");
            r.WriteString("Login", "ivanov");
            r.WriteString("Password", EncodeOlderForm("ivanov", password));
        });
        TLocalSettings s;
        // No edit is made: loading and saving is enough to convert the password, and the next run
        // proves it by finding the Protected form.
        ASSERT_TRUE(Run(s));
        EXPECT_EQ(s.Password, password);
        EXPECT_EQ(LastForm, TPasswordForm::Older);
        ASSERT_TRUE(Run(s));
        EXPECT_EQ(LastForm, TPasswordForm::Protected);
        EXPECT_EQ(s.Password, password);
    }
    // The stream depends on the login.
    EXPECT_NE(DecodePassword("petrov", EncodeOlderForm("ivanov", "p@ss")), "p@ss");
}

// The tray program keeps its store open for the whole run; zentik-cli stores values meanwhile. What the tray only
// read must not go back over them at its saves (a settings page apply, the exit), while what it edited does.
TEST_F(LocalSettingsTest, AValueOnlyReadIsNeverWrittenOverAnotherProgramsChange) {
    StoreFullSettings();
    std::vector<std::string> log;
    // Opened before the other program's changes and kept to the end of the test, so its view of
    // the file goes stale in between. The log callback lets the test see that a write was held
    // back.
    TRegistry trayRegistry(RegistryFile(), [&log](const std::string& line) { log.push_back(line); });
    TDataProtection trayProtection = Protection();
    TAutorun trayAutorun = Autorun();
    TLocalSettingsStore tray(trayRegistry, trayProtection, trayAutorun);
    TLocalSettings traySettings;
    ASSERT_TRUE(tray.LoadFromIniLocal(traySettings));
    ASSERT_EQ(traySettings.Password, "secret pass");

    // Another program changes the password, the login and a flag, each alone, as "settings set" does.
    auto storeOne = [&](const char* name, const std::function<void(TLocalSettings&)>& edit) {
        // Does not load first: `s` holds defaults apart from the one edited field, and only the
        // marked name may reach the file. Otherwise storing the login would reset the password
        // just changed.
        TRegistry registry(RegistryFile());
        TDataProtection protection = Protection();
        TAutorun autorun = Autorun();
        TLocalSettingsStore other(registry, protection, autorun);
        TLocalSettings s;
        edit(s);
        other.MarkEdited(name);
        other.SaveToIniLocal(s, "/opt/zentik/zentik");
        // Puts the change in the file before the tray saves.
        ASSERT_TRUE(registry.Flush());
    };
    storeOne("Password", [](TLocalSettings& s) { s.Password = "new pass"; });
    storeOne("Login", [](TLocalSettings& s) { s.Login = "petrov"; });
    storeOne("OnInternetOnOpen", [](TLocalSettings& s) { s.OnInternetOnOpen = false; });

    // The tray applies its settings page (one edit) and later exits: two saves of the old values it read.
    traySettings.StartupWindowsMinimize = true;
    // The one value marked here. The password, login and flag in traySettings are still the old
    // ones and must be held back.
    tray.MarkEdited("StartupWindowsMinimize");
    tray.SaveToIniLocal(traySettings, "/opt/zentik/zentik");
    // The second save matters by itself: having skipped a changed value once must not make the
    // next save take it for the tray's own.
    tray.SaveToIniLocal(traySettings, "/opt/zentik/zentik");
    // The tray's registry now writes out its own edit, and the other program's three changes have
    // to survive this too.
    ASSERT_TRUE(trayRegistry.Flush());

    TLocalSettings s;
    ASSERT_TRUE(Run(s));
    EXPECT_EQ(s.Password, "new pass");
    EXPECT_EQ(s.Login, "petrov");
    EXPECT_FALSE(s.OnInternetOnOpen);
    EXPECT_TRUE(s.StartupWindowsMinimize);                                   // the tray's own edit
    EXPECT_TRUE(s.OffInternetOnClose == false && s.MainFormPositionX == 40); // untouched values stay
    // Holding back the password is not silent; the log names the value that was changed by someone
    // else.
    EXPECT_NE(std::find_if(
                  log.begin(), log.end(),
                  [](const std::string& line) { return line.find("\"Password\" was changed") != std::string::npos; }),
              log.end());
}

// An edit is the run's own until it is saved; after that it is guarded as a value read: the tray that changed the
// password on its settings page does not write it again at exit over the one zentik-cli stored meanwhile.
TEST_F(LocalSettingsTest, AnEditOnceSavedIsGuardedLikeAValueRead) {
    StoreFullSettings();
    TRegistry trayRegistry(RegistryFile());
    TDataProtection trayProtection = Protection();
    TAutorun trayAutorun = Autorun();
    TLocalSettingsStore tray(trayRegistry, trayProtection, trayAutorun);
    TLocalSettings traySettings;
    ASSERT_TRUE(tray.LoadFromIniLocal(traySettings));
    traySettings.Password = "tray's own";
    tray.MarkEdited("Password");
    traySettings.SavePassword = true;
    tray.MarkEdited("SavePassword");
    // This save ends the edit. From here on the stored password is compared with what the tray
    // last wrote, and a difference means that somebody else changed it.
    tray.SaveToIniLocal(traySettings, "/opt/zentik/zentik");
    {
        // The block ends the other program's registry and store before the tray saves for the last
        // time.
        TRegistry registry(RegistryFile());
        TDataProtection protection = Protection();
        TAutorun autorun = Autorun();
        TLocalSettingsStore other(registry, protection, autorun);
        TLocalSettings s;
        s.Password = "from the command line";
        other.MarkEdited("Password");
        other.SaveToIniLocal(s, "/opt/zentik/zentik");
    }
    tray.SaveToIniLocal(traySettings, "/opt/zentik/zentik"); // the exit
    ASSERT_TRUE(trayRegistry.Flush());
    TLocalSettings s;
    ASSERT_TRUE(Run(s));
    EXPECT_EQ(s.Password, "from the command line");
}

// Values the run only read are still written while they stand as read: the older password form is replaced, and
// a run that saves twice writes its own password again.
TEST_F(LocalSettingsTest, AValueOnlyReadIsWrittenWhileItStandsAsRead) {
    Put(kParametersKey, [&](TRegistry& r) {
        r.WriteString("WEBRoot", "http://a/");
        r.WriteString("Login", "ivanov");
        r.WriteString("Password", EncodeOlderForm("ivanov", "old form"));
    });
    TRegistry registry(RegistryFile());
    TDataProtection protection = Protection();
    TAutorun autorun = Autorun();
    TLocalSettingsStore store(registry, protection, autorun);
    TLocalSettings s;
    ASSERT_TRUE(store.LoadFromIniLocal(s));
    // Nothing is marked as edited. The password is written because the registry still holds what
    // was loaded, and this turns the text value into a protected blob.
    store.SaveToIniLocal(s, "/opt/zentik/zentik");
    // The store saves through this same registry object, so the key opened here for a look is
    // closed again before the next save.
    ASSERT_TRUE(registry.OpenKey(kParametersKey, false));
    EXPECT_EQ(registry.GetDataType("Password"), TRegDataType::Binary);
    const std::string firstBlob = registry.ReadBinaryData("Password");
    registry.CloseKey();
    store.SaveToIniLocal(s, "/opt/zentik/zentik"); // a new blob over this run's own
    ASSERT_TRUE(registry.OpenKey(kParametersKey, false));
    // The password is the same but the blob differs, which proves that the second save wrote again
    // and did not take the run's own first blob for a foreign change.
    EXPECT_NE(registry.ReadBinaryData("Password"), firstBlob);
    registry.CloseKey();
    TLocalSettings again;
    ASSERT_TRUE(Run(again));
    EXPECT_EQ(again.Password, "old form");
    EXPECT_EQ(LastForm, TPasswordForm::Protected);
}

TEST_F(LocalSettingsTest, NumbersFallBackToTheirDefaults) {
    Put(kParametersKey, [](TRegistry& r) {
        r.WriteString("WEBRoot", "http://a/");
        r.WriteString("OnInternetOnOpen", "0"); // a number of another type
        r.WriteInteger("OffInternetOnClose", 0);
    });
    // The monitor values count together: without MonitorBlend the stored 0, 5 and 6 are ignored,
    // giving true, -100, -100 and a blend of 200.
    Put(kWindowKey, [](TRegistry& r) {
        r.WriteInteger("ShowMonitorOnRun", 0);
        r.WriteInteger("MonitorPositionX", 5);
        r.WriteInteger("MonitorPositionY", 6); // MonitorBlend missing: the group falls back whole
        r.WriteInteger("MainFormPositionY", 77);
    });
    TLocalSettings s;
    ASSERT_TRUE(Run(s));
    // The text "0" is not converted to a number, so the fallback of true applies. The integer 0
    // beside it is honoured, as these flags do not fall back as a group.
    EXPECT_TRUE(s.OnInternetOnOpen);
    EXPECT_FALSE(s.OffInternetOnClose);
    EXPECT_TRUE(s.SavePassword);
    EXPECT_TRUE(s.StartupWindowsMinimize);
    EXPECT_TRUE(s.ShowMonitorOnRun);
    EXPECT_EQ(s.MonitorPositionX, -100);
    EXPECT_EQ(s.MonitorPositionY, -100);
    EXPECT_EQ(s.MonitorBlend, 200);
    EXPECT_FALSE(s.MainFormPositionX);
    EXPECT_FALSE(s.MainFormPositionY) << "without a left edge the top edge is not applied either";

    Put(kWindowKey, [](TRegistry& r) {
        r.WriteInteger("ShowMonitorOnRun", 0); // the last run wrote its default back
        // Completes the monitor group, so the stored ShowMonitorOnRun of 0 now takes effect.
        r.WriteInteger("MonitorBlend", 90);
        r.WriteInteger("MainFormPositionX", 12);
        r.DeleteValue("MainFormPositionY");
    });
    ASSERT_TRUE(Run(s));
    EXPECT_FALSE(s.ShowMonitorOnRun);
    EXPECT_EQ(s.MonitorBlend, 90);
    // The left edge is applied without a top edge, though the reverse is not: above, a top edge of
    // 77 alone was dropped.
    EXPECT_EQ(s.MainFormPositionX, 12);
    EXPECT_FALSE(s.MainFormPositionY);
}

TEST_F(LocalSettingsTest, AutorunFollowsTheCheckBox) {
    StoreFullSettings();
    // Puts a path in the entry that differs from the one Run passes to the save, so a rewrite
    // would show.
    ASSERT_TRUE(Autorun().Write("/elsewhere/zentik"));
    TLocalSettings s;
    ASSERT_TRUE(Run(s));
    EXPECT_EQ(Autorun().ExecutablePath(), "/elsewhere/zentik") << "an existing entry stays as it is";
    // No MarkEdited is needed: the load has read AutoRun, so the save acts on its present value,
    // and false removes the entry.
    Run(s, [](TLocalSettings& s, TLocalSettingsStore&) { s.AutoRun = false; });
    EXPECT_FALSE(Autorun().Exists());
    Run(s, [](TLocalSettings& s, TLocalSettingsStore&) { s.AutoRun = true; });
    // With the entry gone there is no path to keep, so the new one gets the path given to the
    // save.
    EXPECT_EQ(Autorun().ExecutablePath(), "/opt/zentik/zentik");
}

TEST_F(LocalSettingsTest, UnreadableValuesAreReportedNotGuessed) {
    StoreFullSettings();
    // A password protected on another machine reads as empty.
    std::ofstream(Box.File("machine-id")) << "another machine\n";
    TLocalSettings s;
    // A password that cannot be unprotected does not fail the load; it comes back empty and the
    // form says why.
    ASSERT_TRUE(Run(s, [](TLocalSettings&, TLocalSettingsStore&) {}));
    EXPECT_EQ(s.Password, "");
    EXPECT_EQ(LastForm, TPasswordForm::Unreadable);

    // A web root of the wrong type is not treated as a missing one: the load throws instead of
    // returning false.
    Put(kParametersKey, [](TRegistry& r) { r.WriteInteger("WEBRoot", 1); });
    TRegistry registry(RegistryFile());
    TDataProtection protection = Protection();
    TAutorun autorun = Autorun();
    // Built by hand so that the load can be checked alone, with no save after it.
    TLocalSettingsStore store(registry, protection, autorun);
    EXPECT_THROW(store.LoadFromIniLocal(s), ERegistryException);
}

// The user may have set everything in a file this run cannot read: the run goes on with defaults, says why, and
// nothing it saves (an apply, the exit) replaces the file.
TEST_F(LocalSettingsTest, ASettingsFileThatCannotBeReadIsNeverWrittenOver) {
    StoreFullSettings();
    const std::string stored = ReadFile(RegistryFile());
    const std::filesystem::path file = RegistryFile();
    // One way to make the file unreadable: how to bring it about, the errno whose text the log
    // must carry, and how to check that the saves left the file as it was.
    struct TCase {
        const char* Name;
        std::function<void()> Make;
        int Error;
        std::function<void()> CheckKept;
    };
    // The order matters: the first case's check gives the file its permissions back and leaves it
    // in place, ready for the second to replace it with a folder.
    const TCase cases[] = {
        {"no read permission", [&] { ASSERT_EQ(::chmod(file.c_str(), 0), 0); }, EACCES,
         [&] {
             ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
             EXPECT_EQ(ReadFile(file), stored);
         }},
        {"a folder in its place",
         [&] {
             // The inner folder is the mark to look for afterwards: if a save had put a file in
             // this place, "inside" would be gone.
             std::filesystem::remove(file);
             std::filesystem::create_directories(file / "inside");
         },
         EISDIR, [&] { EXPECT_TRUE(std::filesystem::is_directory(file / "inside")); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A failed ASSERT inside a lambda leaves just that lambda, so this wrapper is what stops
        // the test when the setup did not work.
        ASSERT_NO_FATAL_FAILURE(c.Make());
        // Root can read a file even with mode 0, so the permission case means something only when
        // run without root's rights.
        ASSERT_NO_FATAL_FAILURE(RunUnprivileged(Box.Path(), [&] {
            std::vector<std::string> log;
            {
                // The inner block destroys the settings file before the log is checked, so lines
                // written while it closes are counted too.
                TLocalSettingsFile settingsFile({RegistryFile(), Box.File("data/zentik/protect.key"),
                                                 Box.File("machine-id"), Box.File("config/autostart/Zentik.desktop")});
                settingsFile.Open([&](const std::string& line) { log.push_back(line); });
                TLocalSettings s;
                // An unreadable file gives the same result as a first start, false and defaults,
                // rather than an exception.
                EXPECT_FALSE(settingsFile.Load(s)) << "no web root: the settings page opens";
                EXPECT_EQ(s.WEBRoot, "");
                EXPECT_EQ(s.Login, "");
                EXPECT_EQ(s.Password, "");
                EXPECT_TRUE(s.SavePassword);
                EXPECT_FALSE(s.OnInternetOnOpen);
                // The user enters a web root and applies; at exit the window's place is stored.
                s.WEBRoot = "http://elsewhere/";
                settingsFile.MarkEdited("WEBRoot");
                // Marked edits would normally be written. Here both saves have to hold back, since
                // the file may contain settings this run has not seen.
                settingsFile.Save(s, "/opt/zentik/zentik");
                s.MainFormPositionX = 5;
                settingsFile.MarkEdited("MainFormPositionX");
                settingsFile.Save(s, "/opt/zentik/zentik");
            }
            std::string all;
            for (const auto& line : log)
                all += line + "\n";
            EXPECT_NE(all.find(RegistryFile() + " cannot be read: " + std::strerror(c.Error)), std::string::npos)
                << all;
            EXPECT_NE(all.find(RegistryFile() + " not saved"), std::string::npos) << all;
        }));
        // Runs after the unprivileged part has ended, as it changes permissions and reads the real
        // file.
        c.CheckKept();
    }
}

// Where no keyring answers (no session bus, as on a terminal over ssh and in every test here), the password stays
// under the file key, and that is said once in the log.
TEST_F(LocalSettingsTest, WithoutAKeyringThePasswordStaysInTheFileAndThatIsSaidOnce) {
    Put(kParametersKey, [](TRegistry& r) {
        r.WriteString("WEBRoot", "http://127.0.0.1/zentik/");
        r.WriteString("Login", "ivanov");
    });
    TKeyring keyring;
    ASSERT_FALSE(keyring.Available()) << "the tests run without a session bus";
    std::string log;
    // Each pass is one run with its own registry and store, while the log is shared by both.
    for (const char* password : {"first", "second"}) {
        TRegistry registry(RegistryFile());
        TDataProtection protection = Protection();
        TAutorun autorun = Autorun();
        TLocalSettingsStore store(registry, protection, autorun, [&log](const std::string& l) { log += l + "\n"; });
        // Given to the store before the load, so load and save both run with a keyring that does
        // not answer.
        store.UseKeyring(&keyring);
        TLocalSettings s;
        ASSERT_TRUE(store.LoadFromIniLocal(s));
        s.Password = password;
        store.MarkEdited("Password");
        store.SaveToIniLocal(s, "/opt/zentik/zentik");
        ASSERT_TRUE(registry.Flush());
        EXPECT_FALSE(store.KeyringAnswers());
        // The text shown to the user says that the password is in the file because the keyring is
        // unavailable.
        EXPECT_EQ(PasswordPlaceText(store.PasswordForm(), store.KeyringAnswers()), "в файле: связка ключей недоступна");
    }
    // Two runs give two lines in all: one warning per run, although each both loads and saves, and
    // nothing else is logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "once a run: " << log;
    EXPECT_NE(log.find("WARNING no keyring answers"), std::string::npos) << log;
    TLocalSettings s;
    // Run builds its store without any keyring and still reads the password, so the file key alone
    // is enough to get it back.
    ASSERT_TRUE(Run(s));
    EXPECT_EQ(s.Password, "second");
    EXPECT_EQ(LastForm, TPasswordForm::Protected);
}

} // namespace
} // namespace zentik
