// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QColor>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "core/base/TFormatSettings.h"
#include "gui/pages/TPage.h"

namespace zentik {

class TDBGrid;
class TDBNavigator;
class TDBRichEdit;
class TDM;
class TRemoteConfig;
class TRequestRunner;
class TUserInterface;
class TZentik;
class TAccountState;

// The messages page: the messages of a period loaded from the cabinet into the store, the list with its colours and
// order, the viewer, sending, and the periodic check for new messages.
class TMessagesPage : public TPage {
    Q_OBJECT
public:
    explicit TMessagesPage(const TPageContext& context, QWidget* parent = nullptr);
    ~TMessagesPage() override;

    // The store has loaded the messages: they take the list's order, and the list, its navigator and the viewer show
    // them from the page's first display on.
    void BindStore();

    void TSMessagesShow();
    void Shown() override { TSMessagesShow(); }
    void ActionLoadMessagesExecute();
    // The background of a list cell; an invalid colour draws the cell the default way.
    QColor DBGridEhMessagesDrawColumnCell(int row, bool currentRow, bool focusedCell) const;
    // The title click: the next order of the column's cycle, and its marker.
    void DBGridEhMessagesTitleBtnClick(TDBGrid* grid, int column);
    void DBGridEhMessagesCellClick();
    void ActionSendMessageExecute();
    // The periodic check, from the message timer: skipped while another request waits.
    void ActionCheckMessageExecute();
    void DBRichEditMessagesURLClick(const QString& url, Qt::MouseButton button);

    QDateEdit *DTPStartMessages = nullptr, *DTPStopMessages = nullptr;
    QPushButton *ButtonGetMessages = nullptr, *Button1 = nullptr;
    QAction *ActionLoadMessages = nullptr, *ActionSendMessage = nullptr, *ActionCheckMessage = nullptr;
    TDBGrid* DBGridEhMessages = nullptr; // with the navigator and the viewer: once the store is open and the page shown
    TDBNavigator* DBNavigator1 = nullptr;
    TDBRichEdit* DBRichEditMessages = nullptr;
    QLineEdit* LEditSubjMessage = nullptr;
    QPlainTextEdit* MemoBodyMessage = nullptr;

signals:
    // The tray's balloon now tells of a new message: a click on it opens the messages.
    void NewMessageBalloon();

private:
    void BuildViews() override;
    void LoadPeriod();
    void Send();

    TZentik& FZentik;
    TRequestRunner& FRunner;
    TDM& FDM;
    TUserInterface& FUi;
    const TRemoteConfig& FConfig;
    const TFormatSettings& FFormatSettings;
    TAccountState& FAccount;
    QWidget *FMessagesGridHolder = nullptr, *FMessagesViewerHolder = nullptr;
};

} // namespace zentik
