// SPDX-License-Identifier: GPL-3.0-or-later
// What a page works with, made by a test without the window: a cabinet client, the report store in a folder of the
// test's, a request runner, a user interface that answers every box at once, a configuration, settings kept in a
// sandbox and the account state. A page made on Context() can be tested on its own.
#pragma once

#include <QLocale>

#include <string>
#include <vector>

#include "TestCabinet.h"
#include "TestSandbox.h"
#include "core/base/TFormatSettings.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TLocalSettings.h"
#include "core/config/TLocalSettingsFile.h"
#include "core/config/TRemoteConfig.h"
#include "core/store/UnitDM.h"
#include "gui/pages/TPage.h"
#include "gui/requests/ScriptedUi.h"
#include "gui/requests/TRequestRunner.h"
#include "gui/state/TAccountState.h"
#include "gui/widgets/QtText.h"

namespace zentik::test {

class TPageParts {
public:
    // The store in `storeFolder` (its tables as the folder's files have them once Store.DataModuleCreate ran), or in
    // a sandbox of its own, loaded empty.
    explicit TPageParts(const std::string& storeFolder = {},
                        const TFormatSettings& formatSettings = FormatSettingsFromLocale(QLocale::system()))
        : FormatSettings(formatSettings), Zentik(FormatSettings),
          Store(storeFolder.empty() ? FBox.Path().string() : storeFolder), Account(Store),
          SettingsFile({FBox.File("registry.reg"), FBox.File("protect.key"), FBox.File("machine-id"),
                        FBox.File("Zentik.desktop"), false}) {
        if (storeFolder.empty())
            Store.DataModuleCreate();
        SettingsFile.Open([this](const std::string& line) { Logged.push_back(line); });
    }

    TPageContext Context() {
        return {Zentik,
                Runner,
                Ui,
                Store,
                Config,
                FormatSettings,
                Account,
                Settings,
                SettingsFile,
                [this] { return Started; },
                [this](const std::string& line) { Logged.push_back(line); }};
    }

    // Logs in to `cabinet` as its subscriber, as start-up would have.
    bool LogIn(const TTestCabinet& cabinet) {
        Zentik.HTTPNativeURL = cabinet.BaseUrl();
        Zentik.Login = Settings.Login = cabinet.Account().Login;
        Zentik.Password = Settings.Password = cabinet.Account().Password;
        return Zentik.Connect();
    }

    bool WasLogged(const std::string& part) const {
        for (const std::string& line : Logged)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    TSandbox FBox; // first made, last gone

public:
    TFormatSettings FormatSettings;
    TZentik Zentik;
    TDM Store;
    TRequestRunner Runner;
    TScriptedUi Ui;
    TRemoteConfig Config;
    TAccountState Account;
    TLocalSettings Settings;
    TLocalSettingsFile SettingsFile;
    bool Started = true; // whether the program's start-up has begun
    std::vector<std::string> Logged;
};

} // namespace zentik::test
