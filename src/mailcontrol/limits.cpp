#include "mailcontrol/limits.h"

#include "hurlix_limits_tsv.inc"

namespace hurlix::mailcontrol {

QList<LimitPattern> parseLimitPatterns(const QByteArray& text, QStringList& problems) {
    QList<LimitPattern> rows;
    int number = 0;
    for (const QByteArray& bytes : text.split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(bytes).remove(u'\r');
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList fields = line.split(u'\t');
        const QString at = QStringLiteral("line %1: ").arg(number);
        if (fields.size() != 4) {
            problems << at + QStringLiteral("not four tab-separated fields");
            continue;
        }
        LimitPattern row;
        row.kind = fields[0] == u"rate"    ? Limit::Rate
                   : fields[0] == u"quota" ? Limit::Quota
                                           : Limit::None;
        row.code = QRegularExpression(u"\\A(?:" + fields[1] + u")\\z");
        if (fields[2] != u"-")
            row.text = QRegularExpression(fields[2], QRegularExpression::CaseInsensitiveOption);
        row.example = fields[3];
        if (row.kind == Limit::None)
            problems << at + QStringLiteral("the kind is rate or quota");
        else if (!row.code.isValid() || (fields[2] != u"-" && !row.text.isValid()))
            problems << at + QStringLiteral("not a regular expression");
        else
            rows << row;
    }
    return rows;
}

const QList<LimitPattern>& LimitPatterns() {
    static const QList<LimitPattern> table = [] {
        QStringList problems;
        auto rows =
            parseLimitPatterns(QByteArray(hurlix_limits_tsv, hurlix_limits_tsv_size), problems);
        Q_ASSERT(problems.isEmpty());
        return rows;
    }();
    return table;
}

Limit limitOf(const QString& reply, const QList<LimitPattern>& patterns) {
    // "421 4.4.2 text" or "421-4.4.2 text": the code class must agree with the enhanced code's.
    static const QRegularExpression shape(
        u"\\A([245])\\d\\d[ -]([245]\\.\\d{1,3}\\.\\d{1,3})\\b"_qs);
    const auto m = shape.match(reply);
    if (!m.hasMatch() || m.capturedView(1) != m.capturedView(2).left(1))
        return Limit::None;
    const QString code = m.captured(2);
    for (const LimitPattern& p : patterns) {
        if (!p.code.match(code).hasMatch())
            continue;
        if (p.text.pattern().isEmpty() || p.text.match(reply).hasMatch())
            return p.kind;
    }
    return Limit::None;
}

std::optional<qint64> retryAfterSeconds(const QString& reply) {
    static const QRegularExpression wait(
        u"(?:try|retry|come back|resend)\\w*(?: again)?(?: "
        u"later)?\\s+(?:in|after)\\s+(\\d{1,6})\\s*"
        u"(s|sec|secs|seconds?|m|min|mins|minutes?|h|hours?)\\b"_qs,
        QRegularExpression::CaseInsensitiveOption);
    const auto m = wait.match(reply);
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 n = m.captured(1).toLongLong();
    const QChar unit = m.captured(2).at(0).toLower();
    return unit == u'h' ? n * 3600 : unit == u'm' ? n * 60 : n;
}

} // namespace hurlix::mailcontrol
