// The reply parser over arbitrary bytes, as they accumulate read by read.
//
// Properties: no prefix of the input is judged (complete or faulty) unless the whole input is
// judged the same; once judged, no later byte changes the verdict; a complete reply ends at an LF
// and holds only what the limits allow, its text for a notification is capped and holds no control
// character, and written out again it reads back the same.

#include "fuzzcheck.h"
#include "mailcontrol/reply.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>

using namespace hurlix::mailcontrol;
using hurlix::fuzz::require;

namespace {

QString shown(const ParsedReply& parsed) {
    QString text = QString::number(int(parsed.status)) + u" consumed " +
                   QString::number(parsed.consumed) + u" code " +
                   QString::number(parsed.reply.code);
    for (const QByteArray& line : parsed.reply.lines)
        text += u" [" + QString::fromLatin1(line.toPercentEncoding()) + u']';
    return text;
}

bool same(const ParsedReply& a, const ParsedReply& b) {
    return a.status == b.status && a.consumed == b.consumed && a.reply.code == b.reply.code &&
           a.reply.lines == b.reply.lines;
}

void wellFormed(const ParsedReply& parsed, QByteArrayView bytes, const ReplyLimits& limits) {
    require(parsed.consumed > 0 && parsed.consumed <= bytes.size() &&
                bytes[parsed.consumed - 1] == '\n',
            "a complete reply ends at an LF", shown(parsed));
    require(parsed.reply.code >= 200 && parsed.reply.code <= 599,
            "a complete reply has a code from 200 to 599", shown(parsed));
    require(!parsed.reply.lines.isEmpty() && parsed.reply.lines.size() <= limits.maxLines,
            "a complete reply has from one line to the limit", shown(parsed));
    const QString text = parsed.reply.text();
    require(text.size() <= 403 &&
                std::none_of(text.begin(), text.end(),
                             [](QChar c) { return c.category() == QChar::Other_Control; }),
            "a reply's text for a notification is capped and holds no control character", text);
    QByteArray again;
    for (qsizetype i = 0; i < parsed.reply.lines.size(); ++i) {
        const bool last = i + 1 == parsed.reply.lines.size();
        again += QByteArray::number(parsed.reply.code) + (last ? ' ' : '-') +
                 parsed.reply.lines[i] + "\r\n";
    }
    const ParsedReply reread = parseReply(again, ReplyLimits{limits.maxLineOctets + 1, 1000});
    require(reread.status == ReplyStatus::Complete && reread.reply.code == parsed.reply.code &&
                reread.reply.lines == parsed.reply.lines,
            "a complete reply written out again reads back the same",
            shown(parsed) + u"\nread again as\n" + shown(reread));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Small limits too, so that the fuzzer reaches them.
    for (const ReplyLimits limits : {ReplyLimits{}, ReplyLimits{16, 3}}) {
        qsizetype judged = 0;
        while (judged <= bytes.size() &&
               parseReply(bytes.first(judged), limits).status == ReplyStatus::Incomplete)
            ++judged;
        if (judged > bytes.size())
            continue;
        const ParsedReply verdict = parseReply(bytes.first(judged), limits);
        if (verdict.status == ReplyStatus::Complete)
            wellFormed(verdict, bytes, limits);
        for (qsizetype more = judged + 1; more <= bytes.size(); ++more) {
            const ParsedReply later = parseReply(bytes.first(more), limits);
            require(same(later, verdict), "a verdict is never contradicted by later bytes",
                    u"after " + QString::number(judged) + u" octets: " + shown(verdict) +
                        u"\nafter " + QString::number(more) + u": " + shown(later));
        }
    }
    return 0;
}
