// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QShowEvent>
#include <QTabWidget>
#include <QWidget>

#include <functional>
#include <string>

namespace zentik {

class TAccountState;
class TDM;
class TLocalSettingsFile;
class TRemoteConfig;
class TRequestRunner;
class TUserInterface;
class TZentik;
struct TFormatSettings;
struct TLocalSettings;

// What a page works with, handed to it whole when it is made: the window gives its own, a test one of its making.
struct TPageContext {
    TZentik& Zentik;                       // the cabinet client
    TRequestRunner& Runner;                // one request at a time, the controls that ask for one held meanwhile
    TUserInterface& Ui;                    // boxes, balloons and links
    TDM& Store;                            // the report store
    const TRemoteConfig& Config;           // the provider's configuration
    const TFormatSettings& FormatSettings; // the user's locale
    TAccountState& Account;                // what the run knows of the account
    TLocalSettings& Settings;              // the run's settings
    TLocalSettingsFile& SettingsFile;      // where they are kept
    // Whether the program's start-up has begun: until then a page that comes up reads nothing from the cabinet.
    std::function<bool()> Started = [] { return true; };
    // A line for the program's event log (dropped while the log is not open).
    std::function<void(const std::string&)> Log = [](const std::string&) {};
};

// A tab page of the window. A page tab widget tells it when it comes up; what it needs comes in the context.
class TPage : public QWidget {
    Q_OBJECT
public:
    explicit TPage(const TPageContext& context, QWidget* parent = nullptr) : QWidget(parent), FContext(context) {}

    // The page came up: the subscriber chose its tab, or (for a page that follows the window) the window showed it
    // with its tab chosen.
    virtual void Shown() {}
    // Whether the window's showing the page counts as its coming up, and a tab chosen while the window is hidden
    // does not.
    virtual bool FollowsWindow() const { return false; }

protected:
    // BuildViews runs once, as the page is next shown, or at once when it shows already: the views it builds are
    // paid for only by a run that shows the page.
    void BuildViewsAtFirstShow();
    virtual void BuildViews() {}
    void showEvent(QShowEvent* event) override;

    const TPageContext FContext;

private:
    bool FViewsPending = false;
};

// The tabs of the window and of its information page: each page is told when it comes up.
class TPageTabs : public QTabWidget {
    Q_OBJECT
public:
    explicit TPageTabs(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace zentik
