// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TWebBrowser.h"

#include <QScrollBar>

#include <stdexcept>

#include "core/base/Win1251.h"
#include "core/cabinet/THttpClient.h"

namespace zentik {

// Shows HTML in a text widget and fetches pages and images on worker threads, one per request.
// Navigate starts the page's fetch; the answer returns as a queued call on the widget's thread,
// where it is decoded and laid out. The layout asks loadResource for images, which queues those
// not yet held, and their arrival starts a timer for another layout. Workers leave the widget's
// fields alone and share only the atomic flags of their job. Each cancel raises a generation
// number, by which answers for an earlier page are dropped.
struct TWebBrowser::TJob {
    std::thread Thread;
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Done{false};
};

namespace {

// The white space of HTML and HTTP headers: ASCII only, as a no-break space is part of a word there.
bool IsAsciiSpace(QChar c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first "charset = name" in `text` (any case, spaces around "=", the name maybe quoted), its name in lower case.
QString Charset(const QString& text) {
    const auto isNameChar = [](QChar c) {
        return (c.unicode() < 128 && c.isLetterOrNumber()) || c == '_' || c == '.' || c == ':' || c == '-';
    };
    for (qsizetype at = text.indexOf(QLatin1String("charset"), 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(QLatin1String("charset"), at + 1, Qt::CaseInsensitive)) {
        qsizetype i = at + 7;
        while (i < text.size() && IsAsciiSpace(text[i]))
            ++i;
        // The bare word without "=" may stand in ordinary text, so the search goes on to the next
        // one.
        if (i == text.size() || text[i] != '=')
            continue;
        for (++i; i < text.size() && IsAsciiSpace(text[i]);)
            ++i;
        // The closing quote needs no step of its own, as it is not a name character and ends the
        // name.
        if (i < text.size() && (text[i] == '"' || text[i] == '\''))
            ++i;
        const qsizetype name = i;
        while (i < text.size() && isNameChar(text[i]))
            ++i;
        if (i > name)
            return text.mid(name, i - name).toLower();
    }
    return {};
}

// Where the tag `<name` (any case) that the next character ends starts in `html` from `from`, -1 when none does;
// `ends` says which characters may follow the name.
template <typename TEnds> qsizetype FindTag(const QString& html, QLatin1String name, qsizetype from, TEnds ends) {
    for (qsizetype at = html.indexOf(name, from, Qt::CaseInsensitive); at >= 0;
         at = html.indexOf(name, at + 1, Qt::CaseInsensitive)) {
        // A match at the very end of the text has no next character, so `ends` gets a null one and
        // a flag. With "<tr", the text "<track>" is passed over because "k" follows.
        const qsizetype next = at + name.size();
        if (ends(next == html.size() ? QChar() : html[next], next == html.size()))
            return at;
    }
    return -1;
}

bool IsWebLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto";
}

} // namespace

QString RowlessTablesAsBlocks(const QString& html) {
    const auto space = [](QChar c, bool end) { return !end && (IsAsciiSpace(c) || c == '>'); };
    // One row or cell anywhere leaves the whole page as it is, other rowless tables included.
    if (FindTag(html, QLatin1String("<tr"), 0, space) >= 0 || FindTag(html, QLatin1String("<td"), 0, space) >= 0)
        return html;
    // Every "<table ...>" and "</table >" becomes a block of its own.
    QString blocks;
    blocks.reserve(html.size());
    const auto wordEnd = [](QChar c, bool end) {
        return end || !((c.unicode() < 128 && c.isLetterOrNumber()) || c == '_');
    };
    // The next opening and closing tags from a place on, each as its "<" and its ">"; -1 when none is left.
    struct TTag {
        qsizetype Start = -1;
        qsizetype End = -1;
    };
    const auto nextOpen = [&](qsizetype from) {
        const qsizetype start = FindTag(html, QLatin1String("<table"), from, wordEnd);
        // A tag that is never closed by ">" counts as none, and no later one can be closed either.
        const qsizetype end = start < 0 ? -1 : html.indexOf('>', start);
        return end < 0 ? TTag{} : TTag{start, end};
    };
    const auto nextClose = [&](qsizetype from) {
        for (qsizetype start = html.indexOf(QLatin1String("</table"), from, Qt::CaseInsensitive); start >= 0;
             start = html.indexOf(QLatin1String("</table"), start + 1, Qt::CaseInsensitive)) {
            // Steps over the 7 characters of "</table"; only white space may stand before the ">",
            // so "</tablet>" is not taken.
            qsizetype end = start + 7;
            while (end < html.size() && IsAsciiSpace(html[end]))
                ++end;
            if (end < html.size() && html[end] == '>')
                return TTag{start, end};
        }
        return TTag{};
    };
    // Each search goes on from where the last tag ended, so the page is read once whatever it holds.
    TTag open = nextOpen(0), close = nextClose(0);
    qsizetype copied = 0;
    while (open.Start >= 0 || close.Start >= 0) {
        // Takes whichever tag comes first. For "a<table>b</table>c" the opening tag at 1 to 7
        // gives "a<div>" and copied = 8, the closing one at 9 to 16 gives "b</div>" and copied =
        // 17, and the tail adds "c".
        const bool openFirst = open.Start >= 0 && (close.Start < 0 || open.Start < close.Start);
        const TTag tag = openFirst ? open : close;
        blocks += QStringView(html).mid(copied, tag.Start - copied);
        blocks += openFirst ? QLatin1String("<div>") : QLatin1String("</div>");
        copied = tag.End + 1;
        // Both tags are checked, since one can lie inside the other: in "<table </table>" the
        // opening tag runs to the last ">", and the closing tag within it must be skipped too.
        if (open.Start >= 0 && open.Start < copied)
            open = nextOpen(copied);
        if (close.Start >= 0 && close.Start < copied)
            close = nextClose(copied);
    }
    blocks += QStringView(html).mid(copied);
    return blocks;
}

QString DecodePage(const std::string& body, const std::string& contentType) {
    // The header's charset wins over the page's own. Latin-1 gives every byte a character, so the
    // search works before the encoding is known.
    QString charset = Charset(QString::fromLatin1(contentType.data(), static_cast<qsizetype>(contentType.size())));
    if (charset.isEmpty()) // the page's own meta tag, somewhere in its head
        charset =
            Charset(QString::fromLatin1(body.data(), static_cast<qsizetype>(std::min<std::size_t>(body.size(), 4096))));
    if (charset == "windows-1251" || charset == "cp1251" || charset == "x-cp1251") {
        const std::string utf8 = Win1251ToUtf8(body);
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    }
    // A page that names no charset is read as UTF-8; only a named but unhandled one falls through
    // to Latin-1.
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8")
        return QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    return QString::fromLatin1(body.data(), static_cast<qsizetype>(body.size()));
}

TWebBrowser::TWebBrowser(QWidget* parent) : QTextBrowser(parent) {
    setContextMenuPolicy(Qt::NoContextMenu);
    // The widget must not follow links by itself; a click still emits anchorClicked, which is
    // handled below.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    FLayoutTimer = new QTimer(this);
    FLayoutTimer->setSingleShot(true);
    connect(FLayoutTimer, &QTimer::timeout, this, [this] { Show(FHtml, FAddress); }); // the images in place
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QUrl url = FAddress.isValid() ? FAddress.resolved(link) : link;
        if (IsWebLink(url))
            emit LinkClicked(url);
    });
}

TWebBrowser::~TWebBrowser() {
    // Cancelling comes first so that the joins need not wait for whole downloads. The joins are
    // required: a worker uses this object, and destroying a joinable std::thread ends the program.
    CancelAll();
    for (auto& job : FJobs)
        if (job->Thread.joinable())
            job->Thread.join();
}

void TWebBrowser::CancelAll() {
    // The flag stops workers that have not yet posted their answer; the new generation drops
    // answers already waiting in the event queue.
    ++FGeneration;
    for (auto& job : FJobs)
        job->Cancelled = true;
    FLoading = false;
    FImageQueue.clear();
    // Cancelled fetches never lower this count themselves, as their answers are dropped, so it
    // starts again from zero.
    FImagesRunning = 0;
    FLayoutTimer->stop();
}

void TWebBrowser::Reap() {
    for (auto it = FJobs.begin(); it != FJobs.end();) {
        // Done is set as the worker's last step, so this join hardly waits.
        if ((*it)->Done) {
            (*it)->Thread.join();
            it = FJobs.erase(it);
        } else {
            ++it;
        }
    }
}

void TWebBrowser::Show(const QString& html, const QUrl& base) {
    // The layout timer passes FHtml itself, so this can be a self-assignment, which QString
    // allows.
    FHtml = html;
    document()->setBaseUrl(base);
    // Kept over setHtml, so that a new layout for late images leaves the reader in place.
    const int scrolled = verticalScrollBar()->value();
    setHtml(html);
    ++FLayouts;
    verticalScrollBar()->setValue(scrolled);
    FHasDocument = true;
}

void TWebBrowser::WriteDocument(const std::string& win1251Html, const QUrl& base) {
    CancelAll();
    // The address and the emptied image tables must be in place before Show, whose layout calls
    // loadResource.
    FAddress = base;
    FImages.clear();
    FImagesAsked.clear();
    const std::string utf8 = Win1251ToUtf8(win1251Html);
    Show(RowlessTablesAsBlocks(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))), base);
}

void TWebBrowser::Navigate(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (address.trimmed() == QStringLiteral("about:blank")) {
        CancelAll();
        FAddress = QUrl();
        Show(QString(), QUrl());
        // Emitted before Navigate returns, unlike the signal for a fetched page.
        emit LoadFinished(true);
        return;
    }
    const QString scheme = url.scheme().toLower();
    // The refusal comes before CancelAll, so a bad address leaves the shown page and any running
    // load untouched.
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        throw std::invalid_argument("Not a web address: " + address.toStdString());
    CancelAll();
    FAddress = url;
    FImages.clear();
    FImagesAsked.clear();
    FLoading = true;
    Start(url, false);
}

void TWebBrowser::Start(const QUrl& url, bool image) {
    Reap();
    auto job = std::make_shared<TJob>();
    // The generation, address and time-out are copied here, on the widget's thread, so the worker
    // need not read fields that may change meanwhile.
    const unsigned generation = FGeneration;
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    const int timeout = TimeoutMs;
    job->Thread = std::thread([this, job, generation, address, url, image, timeout] {
        THttpOptions options;
        options.ConnectTimeoutMs = timeout;
        options.ReadTimeoutMs = timeout;
        options.MaxBodyBytes = image ? kImageBodyLimit : kPageBodyLimit;
        options.Cancelled = [job] { return job->Cancelled.load(); };
        const THttpResponse answer = THttpClient(options).Get(address);
        if (!job->Cancelled) {
            // The window's thread takes the result; this thread waits for nothing.
            QMetaObject::invokeMethod(
                this,
                [this, generation, url, image, answer] {
                    if (generation != FGeneration)
                        return; // another page was asked for meanwhile
                    // An answer such as 404 counts as a failure even when it has a body.
                    const bool ok = answer.Ok && answer.Status >= 200 && answer.Status <= 299;
                    if (image) {
                        // Lowered for a failed image too, or its place would stay taken and the
                        // queue would stall.
                        --FImagesRunning;
                        if (ok)
                            ImageArrived(url, answer.Body);
                        StartQueuedImages();
                    } else {
                        PageArrived(url, ok, QString::fromStdString(answer.Ok ? answer.StatusLine : answer.Error),
                                    answer.Body, answer.ContentType);
                    }
                    // This call's own worker may not have set Done yet; it is then collected at a
                    // later Start or answer.
                    Reap();
                },
                Qt::QueuedConnection);
        }
        job->Done = true;
    });
    FJobs.push_back(std::move(job));
}

void TWebBrowser::PageArrived(const QUrl& url, bool ok, const QString& error, const std::string& body,
                              const std::string& contentType) {
    // Cleared before LoadFinished is emitted, so a handler sees the load as over and may navigate
    // again.
    FLoading = false;
    if (ok) {
        Show(DecodePage(body, contentType), url);
    } else {
        // Both texts are escaped because they go into HTML. Passing them in one arg call keeps a
        // "%2F" in the address from being taken for the second placeholder.
        Show(QStringLiteral("<html><body><h3>Не удалось открыть страницу</h3><p>%1</p><p>%2</p></body></html>")
                 .arg(url.toString().toHtmlEscaped(), error.toHtmlEscaped()),
             QUrl());
    }
    emit LoadFinished(ok);
}

void TWebBrowser::ImageArrived(const QUrl& url, const std::string& body) {
    QImage image;
    // Unreadable data is dropped, and the address stays in FImagesAsked, so it is not fetched
    // again for this page.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(body.data()), static_cast<int>(body.size())))
        return;
    FImages.insert(url, image);
    // A running timer is not restarted, so steady arrivals cannot put the layout off: with a delay
    // of 200 ms, images at 0, 50 and 150 ms share the layout at 200.
    if (!FLayoutTimer->isActive())
        FLayoutTimer->start(LayoutDelayMs); // with whatever else arrives meanwhile
}

void TWebBrowser::StartQueuedImages() {
    while (FImagesRunning < ImageFetchers && !FImageQueue.empty()) {
        const QUrl url = FImageQueue.front();
        FImageQueue.pop_front();
        // Raised before the fetch starts, as the loop's limit depends on it. With 4 fetchers and
        // 10 images, 4 start and 6 wait, and each answer lets the next one go.
        ++FImagesRunning;
        Start(url, true);
    }
}

QVariant TWebBrowser::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource)
        return {}; // style sheets and anything else are not fetched
    const QUrl url = FAddress.isValid() ? FAddress.resolved(name) : name;
    // Images are stored under the resolved address, so the layout after an arrival finds here what
    // the first one had to leave empty.
    if (const auto it = FImages.constFind(url); it != FImages.constEnd())
        return *it;
    const QString scheme = url.scheme().toLower();
    // Failed and waiting images count as asked too, so a repeated layout neither fetches them
    // twice nor gets past the page's limit.
    if ((scheme == "http" || scheme == "https") && !FImagesAsked.contains(url) &&
        FImagesAsked.size() < MaxImagesPerPage) {
        FImagesAsked.insert(url, true);
        FImageQueue.push_back(url);
        StartQueuedImages();
    }
    return {};
}

} // namespace zentik
