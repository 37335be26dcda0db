// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/selfupdate/UDownloadThread.h"

namespace zentik {

enum TUpdaterState { Nothing, NeedDownload, Downloading, ReadyToInstall, Installing, Completed, Cancelled };

// What the wizard reaches outside itself; tests replace each.
struct TFrmMAJOptions {
    std::string TempFolder;                           // ProgramDataFolder() when empty
    std::function<bool(const QString& text)> Confirm; // a Yes/No box
    std::function<void(const std::string& program, const std::vector<std::string>& arguments)> StartProgram;
    std::string OldProgram; // started again when no new program is; ExecutableFolder() + "/zentik" when empty
    TDownloadLimits Limits; // size and stall bounds of every download
    int PauseMs = 200;      // the wizard's short pauses
    int WaitMs = 5000;      // how long the old program may take to end
};

// The update wizard: downloads the web-address sources, waits for the old program to end, checks the code
// signature and version of the program it will start, installs it from the very bytes it checked and every other
// source at its destination and, once the window closes after a complete installation, checks the installed program
// again and starts it with "/updated". An installation that does not complete starts the old program again.
class TFrmMAJ : public QWidget {
    Q_OBJECT
public:
    // `arguments` as the program got them, its own path first.
    explicit TFrmMAJ(const std::vector<std::string>& arguments, TFrmMAJOptions options = {}, QWidget* parent = nullptr);
    ~TFrmMAJ() override;

    void ShowState();
    void NextState();
    void BtnNextClick();
    void BtnCancelClick();

    std::vector<std::string> FSourceFiles;
    std::vector<std::string> FDestFiles;
    std::vector<std::string> FDownloadURLs;
    std::string FExecFile;
    std::string FVersion; // the announced version: the only one installed ("" when not given)
    std::uint32_t FWaitHandle = 0;
    TUpdaterState FState = Nothing;
    bool FDownloading = false;
    std::string FErrorMessage; // why the last download or check failed, for the curious; the window shows its own text

    QWidget *pTop, *pCenter, *pBottom;
    QLabel *LblTopInfo, *LblInfo, *LblInfo2;
    QProgressBar *PB, *PB2;
    QPushButton *BtnCancel, *BtnNext;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate(const std::vector<std::string>& arguments);
    void FormDestroy();
    void DownloadFiles();
    void DownloadFinished();
    void InstallFiles();
    void UpdateProgress(const TDownloadProgress& progress);
    void DoError(const std::string& address);
    void DoFinish();
    void Pause(int ms, QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents);
    // A pause of the installation in which the window may be closed; false once the installation is no more.
    bool InstallPause(int ms);
    void Fail(const QString& details);
    // The new program's installed bytes pass the check made when it was installed.
    bool InstalledProgramIsGood();
    void StartOldProgram();

    TFrmMAJOptions FOptions;
    std::vector<std::string> FTempFiles; // of FDownloadURLs, in order
    std::unique_ptr<TDownloadThread> FDownloadThread;
    bool FDestroyed = false;
};

} // namespace zentik
