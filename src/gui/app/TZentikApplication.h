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

private:
    void WatchSignals();
};

// One program per user: true when this is the first; otherwise the running one is asked to show its window and
// false comes back. `raise` runs in the first program when a later one starts.
bool CheckSingleInstance(const QString& name, std::function<void()> raise, std::unique_ptr<QLocalServer>& server);

} // namespace zentik
