// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>
#include <string>

class QUdpSocket;

namespace zentik {

struct TRemoteConfig;
class TZentik;

// The echo responder on its UDP port: answers the provider's probes from the allowed senders ("ping", and "secure"
// with the digest of the login and password), logging each datagram and each answer.
class TEchoServer : public QObject {
    Q_OBJECT
public:
    using TLog = std::function<void(const std::string&)>;
    TEchoServer(const TRemoteConfig& config, const TZentik& zentik, TLog log, QObject* parent = nullptr);

    // Opens the configured port. Not shared: a port another program holds is an error, as the provider must reach
    // this program. A port this user may not open (below 1024, the default 7 among them) or one in use costs the
    // responder only: false, and the log says why.
    bool Start();

private:
    void Read();

    const TRemoteConfig& FConfig;
    const TZentik& FZentik;
    TLog FLog;
    QUdpSocket* FSocket = nullptr;
};

} // namespace zentik
