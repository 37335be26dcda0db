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
    messages.DisableControls();
    const std::string order = messages.Sort();
    const bool hadCurrent = !messages.IsEmpty();
    const TDateTime current = hadCurrent ? messages.FieldByName("SendDate").AsDateTime() : TDateTime{};
    int added = 0;
    try {
        messages.SetSort("SendDate DESC");
        messages.First();
        const TDateTime newest = messages.IsEmpty() ? TDateTime{} : messages.FieldByName("SendDate").AsDateTime();
        added = AddCabinetMessages(zentik, messages, zentik.GetMessages(newest, now));
    } catch (...) {
        messages.EnableControls();
        throw;
    }
    messages.SetSort(order);
    if (hadCurrent)
        (void)messages.Locate("SendDate", current);
    messages.EnableControls();
    return added;
}

} // namespace zentik
