// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/TEchoServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>

#include "core/base/StringUtils.h"
#include "core/cabinet/EventLog.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TRemoteConfig.h"
#include "core/echo/EchoResponder.h"
#include "gui/widgets/QtText.h"

namespace zentik {

// Answers UDP probes on the configured port. Start binds the socket and ties its readyRead signal
// to Read, which puts each datagram through the size check, the sender list and EchoReply; one
// that fails a step is dropped without an answer. The configuration and the cabinet client are
// held by reference and read afresh for each datagram, so both must outlive this object, and a
// changed login or password counts from the next probe.
TEchoServer::TEchoServer(const TRemoteConfig& config, const TZentik& zentik, TLog log, QObject* parent)
    : QObject(parent), FConfig(config), FZentik(zentik), FLog(std::move(log)) {}

bool TEchoServer::Start() {
    FSocket = new QUdpSocket(this);
    if (!FSocket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(FConfig.EchoPort),
                       QAbstractSocket::DontShareAddress)) {
        FLog("ERROR Echo responder not started: UDP port " + std::to_string(FConfig.EchoPort) + " cannot be opened (" +
             W(FSocket->errorString()) + ")" +
             (FSocket->error() == QAbstractSocket::SocketAccessError && FConfig.EchoPort < 1024
                  ? ", a port below 1024 needs administrator rights"
                  : ""));
        // Comes after the log line, which still takes its error text from the socket.
        delete FSocket;
        FSocket = nullptr;
        return false;
    }
    connect(FSocket, &QUdpSocket::readyRead, this, [this] { Read(); });
    return true;
}

void TEchoServer::Read() {
    // Qt does not emit readyRead for further datagrams while one is left unread, so the queue is
    // emptied here.
    while (FSocket && FSocket->hasPendingDatagrams()) {
        const qint64 size = FSocket->pendingDatagramSize();
        QHostAddress sender;
        quint16 senderPort = 0;
        QByteArray data(static_cast<qsizetype>(std::max<qint64>(size, 0)), '\0');
        const qint64 read = FSocket->readDatagram(data.data(), data.size(), &sender, &senderPort);
        // The datagram has already left the queue, so skipping it cannot make the loop spin on it.
        if (read < 0 || static_cast<std::size_t>(read) > kEchoMaxDatagram)
            continue; // dropped unanswered
        const std::string address = sender.toString().toStdString();
        if (!EchoSenderAllowed(FConfig.EchoAllowIP, address))
            continue;
        const std::string text = Trim(std::string_view(data.constData(), static_cast<std::size_t>(read)));
        FLog("UDPRead from " + address + ":" + std::to_string(FConfig.EchoPort) + " " + EscapeForLog(text));
        const auto reply = EchoReply(text, FZentik.Login, FZentik.Password);
        if (!reply)
            continue;
        // Only an answer the socket took whole is logged; a failed one is not sent again.
        if (FSocket->writeDatagram(reply->data(), static_cast<qint64>(reply->size()), sender, senderPort) ==
            static_cast<qint64>(reply->size()))
            FLog("UDPWrite to " + address + ":" + std::to_string(senderPort) + " " + *reply);
    }
}

} // namespace zentik
