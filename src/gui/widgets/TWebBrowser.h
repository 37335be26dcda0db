// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QImage>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zentik {

// The news page's browser: shows an HTML text given directly, or the page at an address, loaded with its images
// on worker threads so the window never waits. It runs no scripts and has no context menu; a click on a web or
// mail link is handed on (the user's own browser opens it), and a page that fails to load shows an error page.
class TWebBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget* parent = nullptr);
    ~TWebBrowser() override;

    // Whether a page has been shown yet (written, navigated to, or an error page).
    bool HasDocument() const { return FHasDocument; }
    // Replaces what is shown by an HTML text in Windows-1251, relative addresses taken against `base`.
    void WriteDocument(const std::string& win1251Html, const QUrl& base = {});
    // Starts loading an http or https address ("about:blank" shows an empty page at once); the call returns at
    // once. Throws std::invalid_argument for an address that is not one of these.
    void Navigate(const QString& address);
    bool Loading() const { return FLoading; }
    QUrl Address() const { return FAddress; }
    // Time-out for a page or an image: the connection and each silence of the server.
    int TimeoutMs = 15000;
    // Images of one page: at most this many are fetched, at most this many at a time, and the page is laid out
    // again once per batch of arrivals (every LayoutDelayMs at most), not once per image.
    int MaxImagesPerPage = 200;
    int ImageFetchers = 4;
    int LayoutDelayMs = 200;
    // How many times the current or an earlier page was laid out (for the tests).
    int LayoutCount() const { return FLayouts; }

signals:
    void LinkClicked(const QUrl& url);
    void LoadFinished(bool ok);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    struct TJob;
    void Start(const QUrl& url, bool image);
    void StartQueuedImages();
    void PageArrived(const QUrl& url, bool ok, const QString& error, const std::string& body,
                     const std::string& contentType);
    void ImageArrived(const QUrl& url, const std::string& body);
    void Show(const QString& html, const QUrl& base);
    void CancelAll();
    void Reap();

    bool FHasDocument = false;
    bool FLoading = false;
    QUrl FAddress;
    QString FHtml;
    unsigned FGeneration = 0;
    QHash<QUrl, QImage> FImages;
    QHash<QUrl, bool> FImagesAsked;
    std::deque<QUrl> FImageQueue; // asked for, waiting for a free fetcher
    int FImagesRunning = 0;
    int FLayouts = 0;
    QTimer* FLayoutTimer = nullptr;
    std::vector<std::shared_ptr<TJob>> FJobs;
};

// Browsers set a table without rows apart from the text around it, while the widget would run its text on with
// the rest; a page without any table row has its tables shown as blocks instead.
QString RowlessTablesAsBlocks(const QString& html);

// The text of a page's bytes: the charset of its Content-Type or of its own meta tag (Windows-1251, UTF-8, or
// Latin-1 for anything else).
QString DecodePage(const std::string& body, const std::string& contentType);

} // namespace zentik
