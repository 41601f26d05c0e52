/*
 * Counts how the addresses now on a list stand against the ledger's history of one subject, and
 * words the questions asked before sending again. PlanResume walks the list once and fills a
 * ResumePlan; the two question methods only read it, so the plan has to be made first. Both
 * questions end with the same helper paragraphs, which are left out when their count is zero or
 * the text is unchanged.
 */
#include "broadcast/resumeplan.h"

#include <QLocale>

namespace hurlix::broadcast {

namespace {
constexpr int kUncertainNamed = 10; // named in the box; the record has the rest

QString number(qint64 n) {
    return QLocale(QLocale::English).toString(n);
}

QString onDate(const QDateTime& t) {
    return QLocale(QLocale::English)
        .toString(t.toLocalTime(), QStringLiteral("d MMM yyyy 'at' HH:mm"));
}

// Names the first few values and counts the rest: with 12 uncertain and 10 named, the names end in
// "and 2 more".
QString uncertainText(const ResumePlan& p) {
    if (p.uncertain == 0)
        return {};
    QString names = p.uncertainNamed.join(QStringLiteral(", "));
    if (p.uncertain > p.uncertainNamed.size())
        names += QStringLiteral(" and %1 more").arg(number(p.uncertain - p.uncertainNamed.size()));
    return QStringLiteral("\r\n\r\nIt is uncertain whether %1 got it (the program or the "
                          "connection ended before the server confirmed it), so it is not sent "
                          "to %2 again: %3.")
        .arg(p.uncertain == 1 ? QStringLiteral("1 of them")
                              : QStringLiteral("%1 of them").arg(number(p.uncertain)),
             p.uncertain == 1 ? QStringLiteral("that one") : QStringLiteral("them"), names);
}

// Each paragraph brings its own leading blank line, so any of them can be missing without leaving
// a gap.
QString othersText(const ResumePlan& p) {
    QString text;
    if (p.queued > 0) {
        const QString be = p.queued == 1 ? u"is"_qs : u"are"_qs;
        text += QStringLiteral("\r\n\r\n%1 of them %2 still waiting in the queue of the relay "
                               "on this computer and %2 not sent again.")
                    .arg(number(p.queued), be);
    }
    if (p.refused > 0)
        text += QStringLiteral("\r\n\r\n%1 on the list had it refused for good by the server and "
                               "%2 left out as well.")
                    .arg(number(p.refused), p.refused == 1 ? u"is"_qs : u"are"_qs);
    if (p.duplicates > 0)
        text += QStringLiteral("\r\n\r\n%1 of the list's lines %2 an address that comes earlier "
                               "in it; each address gets one copy.")
                    .arg(number(p.duplicates), p.duplicates == 1 ? u"repeats"_qs : u"repeat"_qs);
    if (p.bodyChanged)
        text += QStringLiteral("\r\n\r\nThe message is not the same as the one they got: its text "
                               "has changed since.");
    return text;
}
} // namespace

// Each distinct key adds one to recipients and at most one to a single outcome counter, which
// left() relies on: 10 recipients with 4 sent, 1 uncertain, 1 queued and 1 refused give had() 6
// and left() 3.
ResumePlan PlanResume(const QHash<QString, Had>& history, const QString& bodyDigest,
                      const ListWalk& walkList) {
    ResumePlan plan;
    QSet<QString> seen;
    walkList([&](const QString& value, qint64) {
        const QString key = matchKey(value);
        // Repeats are found by match key, not by the text of the value, and must be dropped before
        // any counter moves.
        if (seen.contains(key)) {
            ++plan.duplicates;
            return;
        }
        seen.insert(key);
        ++plan.recipients;
        const auto found = history.constFind(key);
        if (found == history.cend())
            return;
        switch (found->outcome) {
        case Outcome::Sent:
            ++plan.sent;
            break;
        case Outcome::Queued:
            ++plan.queued;
            break;
        case Outcome::Uncertain:
            ++plan.uncertain;
            if (plan.uncertainNamed.size() < kUncertainNamed)
                plan.uncertainNamed << value;
            break;
        // A refused address is done but has not had the message, so it returns before the body and
        // date checks below, which concern those counted in had().
        case Outcome::Refused:
            ++plan.refused;
            plan.done.insert(key);
            return;
        // Other outcomes, such as deferred or not tried, stay out of done and so remain in left().
        default:
            return;
        }
        plan.done.insert(key);
        if (found->bodyDigest != bodyDigest)
            plan.bodyChanged = true;
        if (found->when > plan.when)
            plan.when = found->when;
    });
    return plan;
}

// The list, subject, date and counts go in with a single arg call, so a "%4" inside a list name or
// subject stays plain text.
QString ResumePlan::resumeQuestion(const QString& list, const QString& subject) const {
    return QStringLiteral("'%1' got '%2' on %3: %4 of the %5 now on the list. Send only to the %6 "
                          "who %7 not had it?")
               .arg(list, subject, onDate(when), number(had()), number(recipients), number(left()),
                    left() == 1 ? u"has"_qs : u"have"_qs) +
           uncertainText(*this) + othersText(*this) +
           QStringLiteral("\r\n\r\nYes sends only to %1, No sends to everyone on the list "
                          "again, Cancel sends nothing.")
               .arg(left() == 1 ? QStringLiteral("that one")
                                : QStringLiteral("those ") + number(left()));
}

// Placeholders go by argument number, not by place in the text: the date is %3 though it is shown
// after both counts.
QString ResumePlan::sendAgainQuestion(const QString& list, const QString& subject) const {
    return QStringLiteral("Nobody now on '%1' is left to send '%2' to: %4 of the %5 have had it "
                          "(last on %3). Send it to everyone on the list again?")
               .arg(list, subject, onDate(when), number(had()), number(recipients)) +
           uncertainText(*this) + othersText(*this) +
           QStringLiteral("\r\n\r\nOK sends everyone a second copy, Cancel sends nothing.");
}

} // namespace hurlix::broadcast
