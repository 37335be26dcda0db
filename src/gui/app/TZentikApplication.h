// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QLocalServer>

#include <functional>
#include <memory>
#include <string>

namespace zentik {

// The application object: every exception that escapes an event handler ends in OnException instead of ending the
// program; SIGTERM and SIGINT arrive as OnTerminate on the GUI thread.
class TZentikApplication : public QApplication {
public:
    TZentikApplication(int& argc, char** argv);
    ~TZentikApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;

    std::function<void(const std::string&)> OnException;
    std::function<void()> OnTerminate;

    // Closes every box still open (a start-up message, the "already running" one), so that none keeps the program
    // alive; a box that refuses to close stays.
    static void CloseModalBoxes();

private:
    void WatchSignals();
};

// This program's claim to be the one running for its user: a lock held for the life of the process, and the server
// that later starts call to have the window shown.
struct TInstanceClaim {
    TInstanceClaim() = default;
    ~TInstanceClaim();
    TInstanceClaim(const TInstanceClaim&) = delete;
    TInstanceClaim& operator=(const TInstanceClaim&) = delete;

    int LockFile = -1;
    std::unique_ptr<QLocalServer> Server;
};

// Where the lock and the socket live, out of other users' reach: $XDG_RUNTIME_DIR when it is this user's own and
// private, else ${XDG_DATA_HOME:-~/.local/share}/zentik/run, made private (mode 0700). Empty when neither can be had.
std::string InstanceFolder();

// One program per user: true when this is the first; otherwise the running one is asked to show its window and
// false comes back. Of two starts at once exactly one is the first. `raise` runs in the first program when a later
// one starts. Without a folder the program runs unguarded.
bool CheckSingleInstance(const QString& name, std::function<void()> raise, TInstanceClaim& claim,
                         const std::string& folder = InstanceFolder());

} // namespace zentik
