#pragma once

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
    int PauseMs = 200; // the wizard's short pauses
    int WaitMs = 5000; // how long the old program may take to end
};

// The update wizard: downloads the web-address sources, waits for the old program to end, checks the code
// signature of the program it will start, installs every source at its destination and, once the window closes
// after a complete installation, starts the new program with "/updated".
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
    std::uint32_t FWaitHandle = 0;
    TUpdaterState FState = Nothing;
    bool FDownloading = false;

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
    void Pause(int ms);
    void Fail(const QString& details);

    TFrmMAJOptions FOptions;
    std::vector<std::string> FTempFiles; // of FDownloadURLs, in order
    std::unique_ptr<TDownloadThread> FDownloadThread;
    bool FDestroyed = false;
};

} // namespace zentik
