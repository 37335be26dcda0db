// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/ReportStore.h"

#include <cmath>
#include <unordered_set>

namespace zentik {

namespace {

TDateTime DayAfter(TDateTime day) {
    return TDateTime{std::floor(day.Value) + 1};
}

} // namespace

int LoadPayments(TZentik& zentik, TDataTable& payments, TDateTime firstDay, TDateTime lastDay) {
    const int count = zentik.GetPayments(firstDay, DayAfter(lastDay));
    int added = 0;
    // A payment is known by its date: looked up in a set of the table's dates, not by a scan of the table per row.
    std::unordered_set<double> known;
    if (count > 0)
        known = payments.NumberSet("PaymentDate");
    const TControlsDisabled batch(payments); // the views take the new rows in one go
    // Each column looked up once, not for each cell.
    TField date = payments.FieldByName("PaymentDate"), entered = payments.FieldByName("PaymentDateEnter"),
           sum = payments.FieldByName("Sum"), sumCurrency = payments.FieldByName("Sum_Currency"),
           currency = payments.FieldByName("TypeCurrency"), type = payments.FieldByName("PaymentType"),
           comments = payments.FieldByName("Comments");
    for (int i = 1; i <= count; ++i) {
        TPayments payment;
        if (!zentik.GetPaymentRow(i, payment) || !known.insert(payment.PaymentDate.Value).second)
            continue; // a row that did not read is no payment
        payments.Append();
        date.SetAsDateTime(payment.PaymentDate);
        entered.SetAsDateTime(payment.PaymentDateEnter);
        sum.SetAsCurrency(payment.Sum);
        sumCurrency.SetAsCurrency(payment.SumCurrency);
        currency.SetAsString(payment.TypeCurrency);
        type.SetAsString(payment.PaymentType);
        comments.SetAsString(payment.Comments);
        payments.Post();
        ++added;
    }
    return added;
}

int LoadTrafficReport(TZentik& zentik, TDataTable& traffic, TDateTime firstDay, TDateTime lastDay,
                      const std::string& period) {
    traffic.First();
    while (!traffic.IsEmpty())
        traffic.Delete();
    const int count = zentik.GetTrafficReport(firstDay, DayAfter(lastDay));
    for (int i = 1; i <= count; ++i) {
        TTrafficReport row;
        zentik.GetTrafficRow(i, row);
        traffic.Append();
        traffic.FieldByName("Period").SetAsString(period);
        traffic.FieldByName("TraficClass").SetAsString(row.TrafficClass);
        traffic.FieldByName("Count").SetAsFloat(row.Count);
        traffic.FieldByName("Cost").SetAsCurrency(row.Cost);
        traffic.FieldByName("Sum").SetAsCurrency(row.Sum);
        traffic.Post();
    }
    return count < 0 ? 0 : count;
}

bool TrafficPeriodAllowed(TDateTime first, TDateTime last) {
    return std::fabs(std::floor(last.Value) - std::floor(first.Value)) <= 31;
}

} // namespace zentik
