// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/MessageStore.h"

#include <cmath>
#include <unordered_set>

namespace zentik {

int AddCabinetMessages(TZentik& zentik, TDataTable& messages, int count) {
    int added = 0;
    // A message is known by its date: looked up in a set of the table's dates, not by a scan of the table per row.
    std::unordered_set<double> known;
    if (count > 0)
        known = messages.NumberSet("SendDate");
    const TControlsDisabled batch(messages); // the views take the new rows in one go
    for (int i = 1; i <= count; ++i) {
        TMessage message;
        if (!zentik.GetMessageRow(i, message) || !known.insert(message.SendDate.Value).second)
            continue; // a row that did not read is no message
        messages.Append();
        messages.FieldByName("SendDate").SetAsDateTime(message.SendDate);
        messages.FieldByName("ReadDate").SetAsDateTime(message.ReadDate);
        messages.FieldByName("Subject").SetAsString(message.Subject);
        messages.FieldByName("Message").SetAsString(message.Body);
        messages.FieldByName("State").SetAsInteger(1);
        messages.Post();
        ++added;
    }
    return added;
}

int LoadMessages(TZentik& zentik, TDataTable& messages, TDateTime firstDay, TDateTime lastDay) {
    const int count = zentik.GetMessages(firstDay, TDateTime{std::floor(lastDay.Value) + 1});
    return AddCabinetMessages(zentik, messages, count);
}

int CheckNewMessages(TZentik& zentik, TDataTable& messages, TDateTime now) {
    if (!zentik.Connected)
        return 0;
    // Asked for from the newest stored message on: found by a look at the dates, not by sorting the table.
    const std::size_t column = static_cast<std::size_t>(messages.FieldIndex("SendDate"));
    TDateTime newest;
    bool any = false;
    for (std::size_t row = 0; row < static_cast<std::size_t>(messages.RecordCount()); ++row)
        if (!messages.IsNull(row, column) && (!any || messages.NumberAt(row, column) > newest.Value)) {
            newest = TDateTime{messages.NumberAt(row, column)};
            any = true;
        }
    const TControlsDisabled batch(messages);
    const bool hadCurrent = !messages.IsEmpty();
    const TDateTime current = hadCurrent ? messages.FieldByName("SendDate").AsDateTime() : TDateTime{};
    const int added = AddCabinetMessages(zentik, messages, zentik.GetMessages(newest, now));
    if (added > 0) {
        // The new messages take their places in the order shown, and the message that was current stays current.
        messages.SetSort(messages.Sort());
        if (hadCurrent)
            (void)messages.Locate("SendDate", current);
    }
    return added;
}

} // namespace zentik
