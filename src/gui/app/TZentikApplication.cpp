// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/TZentikApplication.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QLocale>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "core/base/UserFolders.h"
#include "gui/widgets/QtText.h"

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
    // A session without a language of its own gets the Russian of every label in the date pickers too.
    if (IsPlainLocale(QLocale::system()))
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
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

TInstanceClaim::~TInstanceClaim() {
    Server.reset(); // the socket goes while the lock is still held
    if (LockFile >= 0)
        ::close(LockFile);
}

namespace {

// A folder of this user's alone: a directory (not a link) owned by the user that no one else may enter. `make`
// creates it and takes away what others may do.
bool PrivateFolder(const std::string& path, bool make) {
    if (make) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        (void)::mkdir(path.c_str(), 0700);
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 077) == 0 || (make && ::chmod(path.c_str(), 0700) == 0);
}

} // namespace

std::string InstanceFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && PrivateFolder(runtime, false))
        return runtime;
    const std::string data = DataHome();
    if (data.empty())
        return {};
    const std::string own = data + "/zentik/run";
    return PrivateFolder(own, true) ? own : std::string();
}

void TZentikApplication::CloseModalBoxes() {
    while (QWidget* modal = QApplication::activeModalWidget())
        if (!modal->close())
            break;
}

namespace {

// Asks the program listening on `socket` to show its window; false when none answered within `waitMs`.
bool AskToRaise(const QString& socket, QLocalSocket::SocketOptions options, int waitMs) {
    QLocalSocket probe;
    probe.setSocketOptions(options);
    probe.connectToServer(socket);
    if (!probe.waitForConnected(waitMs))
        return false;
    probe.write("raise\n");
    probe.waitForBytesWritten(500);
    probe.disconnectFromServer();
    return true;
}

// Listens on `socket` for later starts, each of which raises this window; false when the socket cannot be had.
bool ListenForLaterStarts(TInstanceClaim& claim, const QString& socket, QLocalServer::SocketOptions options,
                          const std::function<void()>& raise) {
    claim.Server = std::make_unique<QLocalServer>();
    claim.Server->setSocketOptions(options);
    if (!claim.Server->listen(socket))
        return false;
    QObject::connect(claim.Server.get(), &QLocalServer::newConnection, claim.Server.get(),
                     [s = claim.Server.get(), raise] {
                         while (QLocalSocket* c = s->nextPendingConnection()) {
                             QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
                             raise();
                         }
                     });
    return true;
}

// Where no private folder takes the lock (a read-only home without a runtime folder), the socket alone keeps a second
// start out: one in the abstract namespace, named after the user, which needs no folder. Two starts at the very same
// moment could both get through; a later one finds the first listening.
bool ClaimBySocketAlone(const QString& name, const std::function<void()>& raise, TInstanceClaim& claim) {
    const QString socket = name + QStringLiteral("-") + QString::number(::geteuid());
    if (AskToRaise(socket, QLocalSocket::AbstractNamespaceOption, 200))
        return false;
    (void)ListenForLaterStarts(claim, socket, QLocalServer::AbstractNamespaceOption, raise);
    return true;
}

} // namespace

bool CheckSingleInstance(const QString& name, std::function<void()> raise, TInstanceClaim& claim,
                         const std::string& folder) {
    if (folder.empty())
        return ClaimBySocketAlone(name, raise, claim);
    const std::string socket = folder + "/" + name.toStdString();
    const int lock = ::open((socket + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return ClaimBySocketAlone(name, raise, claim);
    int locked;
    do
        locked = ::flock(lock, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(lock);
        if (!held)
            return true;
        // Another program holds it: it runs, or is on its way to listening.
        for (int attempt = 0; attempt < 20 && !AskToRaise(QString::fromStdString(socket), {}, 100); ++attempt)
            QThread::msleep(100);
        return false;
    }
    claim.LockFile = lock;
    // Only the holder of the lock removes a socket, one left behind by a program that did not end cleanly.
    QLocalServer::removeServer(QString::fromStdString(socket));
    // A socket that cannot be had leaves the lock keeping a second start out; it only cannot show this window.
    (void)ListenForLaterStarts(claim, QString::fromStdString(socket), QLocalServer::UserAccessOption, raise);
    return true;
}

} // namespace zentik
