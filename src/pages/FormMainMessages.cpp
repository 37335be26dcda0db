// The messages of the main window: the periodic check for new ones and its balloon.
#include "pages/MessageStore.h"
#include "shell/UnitFormMain.h"

namespace zentik {

void TFormMain::ActionCheckMessageExecute() {
    if (!Zentik || !Zentik->Connected || Busy())
        return; // a check that falls due while another request waits comes again at the next interval
    if (CheckNewMessages(*Zentik, DM->ADODSMessages, Now()) > 0)
        FNewMessage = true;
    DM->ADODSMessages.SaveToFile(DM->FMessagesFileName);
    if (!FNewMessage)
        return;
    if (FConfig.ShowBalloonHint)
        FUserInterface->Balloon(QStringLiteral("Кликните сюда для прочтения"),
                                QStringLiteral("Zentik Новое сообщение!"), 30, TBalloonIcon::Information);
    else
        SetTrayImage(3);
}

void TFormMain::FWTrayIconBalloonUserClick() {
    if (!FNewMessage)
        return;
    PageControlMain->setCurrentWidget(TSMessages);
    DM->ADODSMessages.First();
    ShowAndRaise();
}

} // namespace zentik
