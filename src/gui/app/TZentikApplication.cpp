#include "gui/app/TZentikApplication.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QSocketNotifier>

#include <csignal>
#include <exception>

namespace zentik {

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    (void)!::write(gSignalPipe[1], &byte, 1);
}

} // namespace

TZentikApplication::TZentikApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Zentik");
    setQuitOnLastWindowClosed(false);
    WatchSignals();
}

TZentikApplication::~TZentikApplication() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

void TZentikApplication::WatchSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        (void)!::read(gSignalPipe[0], &byte, 1);
        if (OnTerminate)
            OnTerminate();
        else
            quit();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool TZentikApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (OnException)
            OnException(e.what());
    } catch (...) {
        if (OnException)
            OnException("unknown error");
    }
    return false;
}

bool CheckSingleInstance(const QString& name, std::function<void()> raise, std::unique_ptr<QLocalServer>& server) {
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500)) {
        probe.write("raise\n");
        probe.waitForBytesWritten(500);
        probe.disconnectFromServer();
        return false;
    }
    QLocalServer::removeServer(name); // left behind by a program that did not end cleanly
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name))
        return true; // no server: the program still runs, only a second start cannot find it
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [s = server.get(), raise] {
        while (QLocalSocket* c = s->nextPendingConnection()) {
            QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
            raise();
        }
    });
    return true;
}

} // namespace zentik
