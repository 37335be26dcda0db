// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for the tray program's start-up and memory: the least a Qt widgets program of the same shape does. A
// main window with tabs, a tree, a table and a text browser, a tray icon, a UDP socket listening, and nothing else:
// no cabinet, no store, no TLS. Like zentik it shows its window only where the desktop has no notification area, and
// it tells the service manager (NOTIFY_SOCKET) that it is ready once its first display is done.
//
// Built with BARE_QT_TRANSPORT (bench_bare_qt_transport) it also does the least of what zentik must do before its
// first display, with the same libraries: derives a key with HKDF and decrypts a stored secret with AES-256-GCM
// (OpenSSL), and fetches the address given as its argument once with libcurl. That floor holds what the transport
// costs whatever the program around it does, done as cheaply as zentik does it: GnuTLS, which Debian's libcurl
// brings in through LDAP and RTMP, is kept from setting itself up.
#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QNetworkDatagram>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include "core/platform/ServiceNotify.h"
#include "gui/widgets/FirstDisplay.h"

#ifdef BARE_QT_TRANSPORT
#include <curl/curl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

extern "C" __attribute__((visibility("default"))) int _gnutls_global_init_skip(void) {
    return 1;
}

namespace {

// A key from HKDF-SHA256, then an AES-256-GCM decryption of a small secret, as reading a stored password does; true
// when the tag checks (the secret is encrypted here first, with the same key).
bool DecryptASecret() {
    unsigned char key[32] = {};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    unsigned char secret[] = "a machine key", info[] = "password";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret, sizeof secret),
                                 OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info),
                                 OSSL_PARAM_construct_end()};
    bool ok = EVP_KDF_derive(kctx, key, sizeof key, params) == 1;
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);
    const unsigned char iv[12] = {}, plain[] = "demo";
    unsigned char sealed[sizeof plain], tag[16], opened[sizeof plain];
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ok = ok && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
         EVP_EncryptUpdate(ctx, sealed, &n, plain, sizeof plain) == 1 &&
         EVP_EncryptFinal_ex(ctx, sealed + n, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) == 1 &&
         EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
         EVP_DecryptUpdate(ctx, opened, &n, sealed, sizeof sealed) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, sizeof tag, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx, opened + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// One GET of `url`, as the login's first request; true on an answer of 200.
bool FetchOnce(const char* url) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    long status = 0;
    const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(curl);
    return ok;
}

} // namespace
#endif

int main(int argc, char** argv) {
    const zentik::TServiceNotify notify;
    QApplication app(argc, argv);
#ifdef BARE_QT_TRANSPORT
    if (argc < 2 || !DecryptASecret() || !FetchOnce(argv[1]))
        return 1;
#endif
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zentik"));
    auto* tabs = new QTabWidget(&window);
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({QStringLiteral("Услуга"), QStringLiteral("Стоимость")});
    for (int i = 0; i < 5; ++i)
        new QTreeWidgetItem(tree, {QStringLiteral("Услуга %1").arg(i), QStringLiteral("%1,00 р.").arg(100 * i)});
    auto* table = new QTableWidget(20, 6);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 6; ++c)
            table->setItem(r, c, new QTableWidgetItem(QString::number(r * 6 + c)));
    auto* browser = new QTextBrowser;
    browser->setHtml(QStringLiteral("<h3>Новости</h3><p>Текст новости.</p>"));
    tabs->addTab(tree, QStringLiteral("Информация"));
    tabs->addTab(table, QStringLiteral("Отчеты"));
    tabs->addTab(browser, QStringLiteral("Новости"));
    window.setCentralWidget(tabs);
    window.resize(640, 480);

    QUdpSocket udp;
    udp.bind(QHostAddress::AnyIPv4, 0);
    QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [&udp] {
        while (udp.hasPendingDatagrams())
            udp.receiveDatagram();
    });

    QSystemTrayIcon tray(app.style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.setToolTip(QStringLiteral("Баланс: 1 234,56 р."));
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray.show();
    else
        window.show();
    zentik::AfterFirstDisplay(window, [&notify] { notify.Send("READY=1"); });
    return app.exec();
}
