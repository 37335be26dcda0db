// SPDX-License-Identifier: GPL-3.0-or-later
#include "updater/UFrmMAJ.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/base/AppVersion.h"
#include "core/platform/ProgramFolder.h"
#include "core/selfupdate/CodeSignature.h"
#include "core/selfupdate/UpdaterCommandLine.h"
#include "core/selfupdate/UpdaterInstall.h"

namespace zentik {

namespace {

// Runs the update wizard as a state machine. The constructor builds the widgets and parses the
// arguments into FState; after that ShowState draws each state, and entering Downloading or
// Installing also starts that work from inside ShowState. Download callbacks are queued to the
// window's thread, so FState and the labels are touched there alone. Waits pump the event loop, so
// FState can change during them and is read again afterwards. Closing in an end state runs
// FormDestroy, which removes the temporary files and picks the program to start.
bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

QString S(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Options left empty get their defaults first, then the widgets are built, and FormCreate comes
// last because it ends in ShowState, which touches nearly all of them. Construction takes two
// pauses, one in FormCreate and one in ShowState: about 400 ms at the default PauseMs of 200.
TFrmMAJ::TFrmMAJ(const std::vector<std::string>& arguments, TFrmMAJOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      FOptions(std::move(options)) {
    setObjectName("FrmMAJ");
    setWindowTitle("Updater");
    setFixedSize(431, 241);
    if (FOptions.TempFolder.empty())
        FOptions.TempFolder = ProgramDataFolder(); // its own folder, or the user's data folder if not writable
    if (!FOptions.Confirm)
        FOptions.Confirm = [this](const QString& text) {
            return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) ==
                   QMessageBox::Yes;
        };
    if (FOptions.OldProgram.empty())
        FOptions.OldProgram = ExecutableFolder() + "/zentik";
    if (!FOptions.StartProgram)
        FOptions.StartProgram = [](const std::string& program, const std::vector<std::string>& arguments) {
            // The arguments go as a list, not as one command line, so spaces in a path need no
            // quoting. A detached process outlives the updater, which is about to end.
            QStringList list;
            for (const auto& a : arguments)
                list << S(a);
            (void)QProcess::startDetached(S(program), list);
        };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pTop = new QWidget(this);
    pTop->setObjectName("pTop");
    pTop->setFixedHeight(28);
    // A child widget does not paint its own background by default; without this the white palette
    // set below would not show.
    pTop->setAutoFillBackground(true);
    QPalette white = pTop->palette();
    white.setColor(QPalette::Window, Qt::white);
    pTop->setPalette(white);
    auto* top = new QVBoxLayout(pTop);
    top->setContentsMargins(0, 0, 0, 0);
    LblTopInfo = new QLabel(pTop);
    LblTopInfo->setObjectName("LblTopInfo");
    LblTopInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont bold(QStringLiteral("Tahoma"));
    bold.setStyleHint(QFont::SansSerif);
    bold.setBold(true);
    LblTopInfo->setFont(bold);
    top->addWidget(LblTopInfo);
    layout->addWidget(pTop);

    // The children have fixed places, so they must fit what the two bars leave: 241 - 28 - 31 =
    // 182 pixels of height, of which LblInfo2 reaches 111 + 59 = 170.
    pCenter = new QWidget(this);
    pCenter->setObjectName("pCenter");
    LblInfo = new QLabel(pCenter);
    LblInfo->setObjectName("LblInfo");
    LblInfo->setGeometry(7, 7, 394, 52);
    LblInfo->setWordWrap(true);
    LblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PB = new QProgressBar(pCenter);
    PB->setObjectName("PB");
    PB->setGeometry(7, 64, 416, 19);
    PB->setTextVisible(false);
    PB2 = new QProgressBar(pCenter);
    PB2->setObjectName("PB2");
    PB2->setGeometry(7, 89, 416, 18);
    PB2->setTextVisible(false);
    LblInfo2 = new QLabel(pCenter);
    LblInfo2->setObjectName("LblInfo2");
    LblInfo2->setGeometry(7, 111, 416, 59);
    LblInfo2->setWordWrap(true);
    LblInfo2->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    layout->addWidget(pCenter, 1);

    pBottom = new QWidget(this);
    pBottom->setObjectName("pBottom");
    pBottom->setFixedHeight(31);
    BtnCancel = new QPushButton(QStringLiteral("Выход"), pBottom);
    BtnCancel->setObjectName("BtnCancel");
    BtnCancel->setGeometry(169, 5, 79, 22);
    BtnNext = new QPushButton(QStringLiteral("Далее >"), pBottom);
    BtnNext->setObjectName("BtnNext");
    BtnNext->setGeometry(254, 5, 78, 22);
    layout->addWidget(pBottom);
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
    connect(BtnNext, &QPushButton::clicked, this, [this] { BtnNextClick(); });

    // Subtracting the window's own centre from the screen's gives the top left corner: on a free
    // area of 1920 x 1080, (959, 539) - (215, 120) = (744, 419).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Addresses, paths and reasons come from outside: never read as markup.
    for (QLabel* label : {LblTopInfo, LblInfo, LblInfo2})
        label->setTextFormat(Qt::PlainText);
    FormCreate(arguments);
}

TFrmMAJ::~TFrmMAJ() {
    FormDestroy();
}

// Keeps the window painting and queued calls running while it waits. By default user input is held
// back, so no click can start another state change in the middle of one. A time of 0 or less
// returns without handling any event.
void TFrmMAJ::Pause(int ms, QEventLoop::ProcessEventsFlags flags) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(flags, 10);
}

bool TFrmMAJ::InstallPause(int ms) {
    // The close button works here: closing asks, and a Yes ends the installation before its next step.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The single pass above has already handled a waiting click on the close button even when ms
    // is 0, as Pause alone would then not look at events.
    Pause(ms, QEventLoop::AllEvents);
    return FState == Installing;
}

// Turns the arguments into the starting state: no sources gives Nothing, local sources alone give
// ReadyToInstall, and a single web address among them is enough for NeedDownload.
void TFrmMAJ::FormCreate(const std::vector<std::string>& arguments) {
    Pause(FOptions.PauseMs);
    FState = Nothing;
    FWaitHandle = 0;
    FExecFile.clear();
    FDownloading = false;
    const TUpdaterArguments parsed = ParseUpdaterArguments(arguments);
    FSourceFiles = parsed.Sources;
    FDestFiles = parsed.Dests;
    FExecFile = parsed.ExecFile;
    FWaitHandle = parsed.WaitHandle;
    FVersion = parsed.Version;
    if (!FSourceFiles.empty()) {
        FState = ReadyToInstall;
        std::vector<std::size_t> downloaded;
        for (std::size_t i = 0; i < FSourceFiles.size(); ++i)
            if (StartsWithNoCase(FSourceFiles[i], "http://") || StartsWithNoCase(FSourceFiles[i], "https://")) {
                FState = NeedDownload;
                FDownloadURLs.push_back(FSourceFiles[i]);
                downloaded.push_back(i);
            }
        // The temporary names follow FDownloadURLs, not FSourceFiles, so `downloaded` maps them
        // back. With sources {local, web}, downloaded is {1} and FTempFiles[0] replaces
        // FSourceFiles[1]. From here on every source is a local path, and InstallFiles recognises
        // a download by finding its path in FTempFiles.
        FTempFiles = TempFileNames(FOptions.TempFolder, FDownloadURLs);
        for (std::size_t k = 0; k < downloaded.size(); ++k)
            FSourceFiles[downloaded[k]] = FTempFiles[k];
    }
    ShowState();
}

// Each state starts from the same blank: bars and LblInfo2 hidden, both buttons disabled. A case
// turns on only what it needs, and a caller with text for LblInfo2 must set it after this call.
void TFrmMAJ::ShowState() {
    PB->hide();
    PB2->hide();
    BtnCancel->setEnabled(false);
    BtnNext->setEnabled(false);
    BtnNext->setText(QStringLiteral("Далее >"));
    LblInfo2->hide();
    switch (FState) {
    case Nothing:
        LblTopInfo->setText(QStringLiteral("  Не знаю что делать"));
        LblInfo->setText(QStringLiteral("Нет необходимых параметров. \r\nНажмите Закрыть для завершения программы."));
        BtnNext->setEnabled(true);
        BtnNext->setText(QStringLiteral("Закрыть"));
        break;
    case NeedDownload:
        LblTopInfo->setText(QStringLiteral("  Подтверждение скачивания"));
        LblInfo->setText(QStringLiteral("Сейчас будет скачано обновление \r\nНажмите Далее для продолжения."));
        BtnCancel->setEnabled(true);
        BtnNext->setEnabled(true);
        break;
    case Downloading:
        LblTopInfo->setText(QStringLiteral("  Скачивание ..."));
        LblInfo->setText(QStringLiteral("Скачивание в процессе ..."));
        BtnCancel->setEnabled(true);
        LblInfo2->setText(QStringLiteral("Инициализация скачивания ..."));
        LblInfo2->show();
        PB->show();
        PB2->show();
        // Returns once the thread object is made; its calls arrive through the event loop,
        // possibly as early as the pause at the end of this method.
        DownloadFiles();
        break;
    case ReadyToInstall:
        LblTopInfo->setText(QStringLiteral("  Инсталяция"));
        LblInfo->setText(QStringLiteral("Все готово для инсталяции\r\nНажмите Далее для продолжения."));
        BtnCancel->setEnabled(true);
        BtnNext->setEnabled(true);
        break;
    // Both buttons stay disabled here, so the window's close button is the way to stop an
    // installation.
    case Installing:
        LblTopInfo->setText(QStringLiteral("  Инсталяция"));
        LblInfo->setText(QStringLiteral("Инсталяция в процессе..."));
        PB->show();
        InstallFiles();
        return; // the installation has shown its own outcome
    case Completed:
        LblTopInfo->setText(QStringLiteral("  Инсталяция завершена"));
        LblInfo->setText(
            QStringLiteral("Инсталяция новой версии успешно завершена. \r\nНажмите Готово для запуска программы"));
        BtnNext->setEnabled(true);
        BtnNext->setText(QStringLiteral("Готово"));
        break;
    case Cancelled:
        LblTopInfo->setText(QStringLiteral("  Ошибка"));
        LblInfo->setText(QStringLiteral("Инсталяция была прервана\r\nПрограмма будет закрыта."));
        BtnNext->setEnabled(true);
        BtnNext->setText(QStringLiteral("Закрыть"));
        break;
    }
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    Pause(FOptions.PauseMs);
}

// Relies on the order of TUpdaterState: NeedDownload, Downloading, ReadyToInstall, Installing,
// Completed. Cancelled is left alone, so a finish call still queued when the user cancelled cannot
// revive the wizard. Completed must not come here, as one step further is Cancelled; BtnNextClick
// closes the window instead.
void TFrmMAJ::NextState() {
    if (FState == Cancelled)
        return;
    FState = static_cast<TUpdaterState>(FState + 1);
    ShowState();
}

void TFrmMAJ::BtnNextClick() {
    if (FState == Nothing || FState == Completed || FState == Cancelled)
        close();
    else
        NextState();
}

// Only an end state lets the window go. In any other, closing counts as Cancel, and a Yes merely
// moves to Cancelled: the window stays to show that, and a second close ends it.
void TFrmMAJ::closeEvent(QCloseEvent* event) {
    if (FState == Nothing || FState == Completed || FState == Cancelled) {
        event->accept();
        FormDestroy();
        return;
    }
    event->ignore();
    BtnCancelClick();
}

void TFrmMAJ::BtnCancelClick() {
    if (!FOptions.Confirm(QStringLiteral("Exit from updater?")))
        return;
    // Looked at after the question, not before: the default box runs its own event loop, in which
    // a queued DownloadFinished may have dropped the thread.
    if (FDownloading && FDownloadThread)
        FDownloadThread->Stop();
    FState = Cancelled;
    ShowState();
}

// Each callback reaches the window through Post, which queues it to the window's thread; Qt drops
// calls still queued when the window is destroyed. The addresses and FTempFiles are passed as
// parallel lists.
void TFrmMAJ::DownloadFiles() {
    TDownloadThread::TEvents events;
    events.Post = [this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    };
    events.UpdateProgress = [this](const TDownloadProgress& progress) { UpdateProgress(progress); };
    events.DoError = [this](const std::string& address, const std::string& message) {
        FErrorMessage = message;
        DoError(address);
    };
    events.DoFinish = [this] { DoFinish(); };
    events.OnTerminate = [this] { DownloadFinished(); };
    FDownloading = true;
    FDownloadThread = std::make_unique<TDownloadThread>(FDownloadURLs, FTempFiles, std::move(events), FOptions.Limits);
}

void TFrmMAJ::DownloadFinished() {
    FDownloading = false;
    FDownloadThread.reset(); // the worker has posted its last call and ends
}

void TFrmMAJ::UpdateProgress(const TDownloadProgress& progress) {
    // Set again at every call because a file of unknown size leaves the range at 0 to 0, Qt's busy
    // display.
    PB->setRange(0, 1000);
    const QChar decimal = QLocale::system().decimalPoint().front();
    QString detail;
    if (progress.WorkCountMax > 0) {
        // Counted in thousandths, so that the bar and the text agree to one decimal: 1536 of 4096
        // bytes gives 375, shown as 37.5%. The division cuts off, so 100.0% appears only when all
        // bytes have come.
        const std::int64_t position = progress.WorkCount * 1000 / progress.WorkCountMax;
        PB->setValue(static_cast<int>(position));
        detail = QString::number(static_cast<double>(position) / 10.0, 'f', 1).replace('.', decimal) + "%";
    } else {
        // No size announced: the bar moves to and fro, and the text says how much has come.
        PB->setRange(0, 0);
        detail =
            QString::number(static_cast<double>(progress.WorkCount) / 1024.0, 'f', 1).replace('.', decimal) + " KB";
    }
    // FileIndex counts from 0, so this bar shows the files already done while the text names the
    // current one: index 1 of 3 fills a third and reads "2 of 3".
    PB2->setRange(0, static_cast<int>(progress.FileCount));
    PB2->setValue(static_cast<int>(progress.FileIndex));
    // The address and the detail go in by one two-string arg call, which fills both places in a
    // single pass; chained calls would take a "%1" inside the address for a place to fill.
    LblInfo2->setText(QStringLiteral("Downloading file (%1 of %2)\r\n%3 (%4)")
                          .arg(progress.FileIndex + 1)
                          .arg(progress.FileCount)
                          .arg(S(progress.Address), detail));
    LblInfo2->show();
}

void TFrmMAJ::DoError(const std::string& address) {
    FState = Cancelled;
    ShowState();
    // Set after ShowState, which hides LblInfo2. The window names the address; the reason stays in
    // FErrorMessage.
    LblInfo2->setText(QStringLiteral("Error info: impossible download a file \"") + S(address) + "\".");
    LblInfo2->show();
}

void TFrmMAJ::DoFinish() {
    PB->setRange(0, 1000);
    PB->setValue(0);
    PB2->setValue(0);
    LblInfo2->clear();
    NextState();
}

// Ends the installation in Cancelled, so closing the window leads to StartOldProgram. Empty
// details leave LblInfo2 hidden.
void TFrmMAJ::Fail(const QString& details) {
    FState = Cancelled;
    ShowState();
    if (!details.isEmpty()) {
        LblInfo2->setText(details);
        LblInfo2->show();
    }
}

// Works in three passes: wait for the old program, check every download, then write. Nothing is
// written until all checks have passed, so a bad download leaves every destination as it was.
// FDestFiles and FSourceFiles are paired by index.
void TFrmMAJ::InstallFiles() {
    if (!InstallPause(FOptions.PauseMs))
        return;
    if (FWaitHandle != 0 && WaitForProcessEnd(FWaitHandle, FOptions.WaitMs, [] {
                                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                            }) == TWaitResult::StillRunning) {
        // The wait handles window events, so the user may have cancelled meanwhile; then that
        // screen is already shown and must not be replaced by this error.
        if (FState == Installing)
            Fail(QStringLiteral("Error info: application a ermer."));
        return;
    }
    if (FState != Installing)
        return;
    // Every downloaded file (the setup program to start) is read once, checked (signature, and a version newer
    // than this one and equal to the announced one), and installed from those very bytes: a file changed after its
    // check is never what gets installed.
    std::vector<std::optional<std::string>> checked(FDestFiles.size());
    for (std::size_t i = 0; i < FDestFiles.size(); ++i) {
        // A local source is skipped here, and its entry in `checked` stays empty; that is what
        // later selects the plain file copy.
        const bool downloaded = std::find(FTempFiles.begin(), FTempFiles.end(), FSourceFiles[i]) != FTempFiles.end();
        if (!downloaded)
            continue;
        std::string bytes;
        TSignatureCheck check;
        if (FVersion.empty())
            check.Error = "no announced version to check it against";
        else if (ReadFileBounded(FSourceFiles[i], FOptions.Limits.MaxBytes, bytes, check.Error))
            check = VerifySetupProgram(bytes, GetAppVersion(), FVersion);
        if (!check.Valid) {
            FErrorMessage = check.Error;
            Fail(QStringLiteral("Error info: the code signature of \"") + S(FDestFiles[i]) + "\" is not valid (" +
                 S(check.Error) + ").");
            return;
        }
        checked[i] = std::move(bytes);
    }
    PB->setRange(0, static_cast<int>(FDestFiles.size()));
    for (std::size_t i = 0; i < FDestFiles.size(); ++i) {
        if (FState != Installing)
            return; // closed during the installation and answered Yes: no further copy
        std::string error;
        // Only the destination spelled exactly like FExecFile is made executable; the others get
        // 0644.
        const unsigned mode = FDestFiles[i] == FExecFile ? 0755 : 0644;
        const bool copied = checked[i] ? WriteFileReplacing(FDestFiles[i], *checked[i], error, mode)
                                       : CopyFileReplacing(FSourceFiles[i], FDestFiles[i], error, mode);
        if (!copied) {
            FErrorMessage = error;
            Fail(QStringLiteral("Error info: file \"") + S(FSourceFiles[i]) + "\" not exist.");
            return;
        }
        // Frees the file's bytes as soon as they are written, rather than holding all downloads
        // until the end.
        checked[i].reset();
        PB->setValue(static_cast<int>(i + 1));
        // Asked after the last file too, so Completed is reached only if the user has not
        // cancelled by then.
        if (!InstallPause(FOptions.PauseMs))
            return;
    }
    NextState();
}

// Reads the program from its installed place, not from the bytes kept during installation. One
// download among the sources is enough to require the check, even if FExecFile itself came from a
// local source.
bool TFrmMAJ::InstalledProgramIsGood() {
    if (FDownloadURLs.empty())
        return true; // nothing downloaded: a program the command line names from this machine
    std::string bytes;
    TSignatureCheck check;
    if (ReadFileBounded(FExecFile, FOptions.Limits.MaxBytes, bytes, check.Error))
        check = VerifySetupProgram(bytes, GetAppVersion(), FVersion);
    FErrorMessage = check.Error;
    return check.Valid;
}

// Starts the old program without arguments, and at once when there is no handle to wait for.
void TFrmMAJ::StartOldProgram() {
    // The old program ends when it hands over; one that is still running after the wait is left as it is.
    if (FWaitHandle != 0 && WaitForProcessEnd(FWaitHandle, FOptions.WaitMs) == TWaitResult::StillRunning)
        return;
    FOptions.StartProgram(FOptions.OldProgram, {});
}

// Called on closing and again by the destructor; FDestroyed makes the second call do nothing, so
// no program is started twice.
void TFrmMAJ::FormDestroy() {
    if (FDestroyed)
        return;
    FDestroyed = true;
    if (FDownloading && FDownloadThread)
        FDownloadThread->Stop();
    FDownloadThread.reset(); // stopped: ends at once, without waiting for this window
    // Comes after the thread is gone, since it writes to these files. A file that was never made
    // only makes std::remove fail, which is ignored.
    for (const std::string& file : FTempFiles)
        std::remove(file.c_str());
    // Completed without an FExecFile starts nothing, and neither does a window closed in Nothing.
    // Cancelled, or a failed check of the installed program, goes to StartOldProgram.
    if (!FExecFile.empty() && FState == Completed) {
        // The installed program is checked again just before it starts: one changed since is not started.
        if (InstalledProgramIsGood()) {
            Pause(FOptions.PauseMs / 2);
            FOptions.StartProgram(FExecFile, {"/updated"});
            return;
        }
        StartOldProgram();
    } else if (FState == Cancelled) {
        StartOldProgram();
    }
}

} // namespace zentik
