#include "mailcontrol/addresslist.h"

#include <algorithm>

namespace hurlix::mailcontrol {

namespace {
bool isLineBreak(QChar c) {
    return c == u'\r' || c == u'\n' || c == QChar(0x2028) || c == QChar(0x2029);
}

// A tab from a spreadsheet and a no-break space from a web page part words as a space does; any
// other control character stays in its word, for the mailbox check to refuse.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
}

bool endsWord(QChar c) {
    return isLineBreak(c) || isBlank(c) || c == u',' || c == u';' || c == u'<';
}

// What a run of name words leaves once the separators around it are gone.
QString bareName(const QString& name) {
    qsizetype from = 0;
    qsizetype to = name.size();
    const auto separator = [](QChar c) { return isBlank(c) || c == u','; };
    while (from < to && separator(name[from]))
        ++from;
    while (to > from && separator(name[to - 1]))
        --to;
    return name.mid(from, to - from);
}

// One word with a dot between two other characters, as a domain has it: "pierre.x.test", not
// "Smith" or "Dr.".
bool looksLikeAnAddress(const QString& name) {
    if (name.isEmpty() || std::any_of(name.begin(), name.end(), isBlank))
        return false;
    const qsizetype dot = name.indexOf(u'.', 1);
    return dot > 0 && dot < name.size() - 1;
}

class Splitter {
public:
    explicit Splitter(const QString& text)
        : m_text(text) {}

    QStringList run() {
        while (m_at < m_text.size()) {
            const QChar c = m_text[m_at];
            if (isLineBreak(c) || c == u';') {
                endName();
                ++m_at;
            } else if (c == u',' && looksLikeAnAddress(bareName(m_name))) {
                // "pierre.x.test, Smith, Bob <bob@x.test>": a mistyped address, not a surname.
                endName();
                ++m_at;
            } else if (isBlank(c) || c == u',') {
                // Between two words of a name it is part of the name; anywhere else it parts.
                if (!m_name.isEmpty()) {
                    m_name += c;
                    m_nextColumn = m_nextColumn || c == u'\t';
                }
                ++m_at;
            } else if (c == u'<') {
                angleAddress();
            } else if (c == u'"' && quotedName()) {
                continue;
            } else {
                word();
            }
        }
        endName();
        return m_pieces;
    }

private:
    // Words that no address followed are a piece of their own.
    void endName() {
        if (const QString name = bareName(m_name); !name.isEmpty())
            m_pieces.append(name);
        m_name.clear();
        m_nextColumn = false;
    }

    void angleAddress() {
        const qsizetype close = m_text.indexOf(u'>', m_at);
        qsizetype lineEnd = m_at;
        while (lineEnd < m_text.size() && !isLineBreak(m_text[lineEnd]))
            ++lineEnd;
        const QString name = bareName(m_name);
        m_name.clear();
        if (close < 0 || close > lineEnd) {
            // No closing bracket on the line: the line as it stands, for the check to refuse.
            m_pieces.append((name.isEmpty() ? QString() : name + u' ') +
                            m_text.mid(m_at, lineEnd - m_at).trimmed());
            m_at = lineEnd;
            return;
        }
        const QString address = m_text.mid(m_at + 1, close - m_at - 1).trimmed();
        m_pieces.append(name.isEmpty() ? address : name + u" <" + address + u'>');
        m_at = close + 1;
    }

    // A quoted display name goes into the name without its quotes. One glued to what follows
    // ("a b"@x.test, a quoted local part) is no name: false, and it is read as a word.
    bool quotedName() {
        QString content;
        qsizetype i = m_at + 1;
        for (; i < m_text.size() && m_text[i] != u'"' && !isLineBreak(m_text[i]); ++i) {
            if (m_text[i] == u'\\' && i + 1 < m_text.size() && !isLineBreak(m_text[i + 1]))
                ++i;
            content += m_text[i];
        }
        const bool closed = i < m_text.size() && m_text[i] == u'"';
        if (closed && i + 1 < m_text.size() && !endsWord(m_text[i + 1]) && m_text[i + 1] != u'"')
            return false;
        m_name += content;
        m_nextColumn = false;
        m_at = closed ? i + 1 : i;
        return true;
    }

    void word() {
        const qsizetype from = m_at;
        bool quoted = false;
        while (m_at < m_text.size() && (quoted || !endsWord(m_text[m_at])) &&
               !isLineBreak(m_text[m_at])) {
            if (m_text[m_at] == u'"')
                quoted = !quoted;
            ++m_at;
        }
        const QString word = m_text.mid(from, m_at - from);
        // An address standing alone is a mailbox of its own, unless an address in brackets
        // follows it, which makes it a name ("anne@home <anne@x.test>").
        if (word.contains(u'@') && !bracketFollows()) {
            // A spreadsheet's two columns, the name and then the address, are one mailbox.
            if (const QString name = bareName(m_name);
                m_nextColumn && !name.isEmpty() && !looksLikeAnAddress(name)) {
                m_pieces.append(name + u" <" + word + u'>');
                m_name.clear();
                m_nextColumn = false;
                return;
            }
            endName();
            m_pieces.append(word);
            return;
        }
        m_name += word;
        m_nextColumn = false;
    }

    bool bracketFollows() const {
        qsizetype i = m_at;
        while (i < m_text.size() && isBlank(m_text[i]))
            ++i;
        return i < m_text.size() && m_text[i] == u'<';
    }

    const QString& m_text;
    qsizetype m_at = 0;
    QString m_name;
    bool m_nextColumn = false; // a tab came after the name's last word
    QStringList m_pieces;
};
} // namespace

QStringList splitMailboxes(const QString& text) {
    return Splitter(text).run();
}

} // namespace hurlix::mailcontrol
