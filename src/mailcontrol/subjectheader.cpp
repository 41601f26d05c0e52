#include "mailcontrol/subjectheader.h"

#include <QStringList>

namespace hurlix::mailcontrol {

namespace {

const QByteArray Name = "Subject:";
constexpr qsizetype FoldAt = 78;           // RFC 5322 2.1.1: lines SHOULD stay within 78
constexpr qsizetype LongestPlainWord = 66; // so a folded plain line keeps within FoldAt
// With the blank before it, an encoded word on a line of its own, or after "Subject:", keeps
// within the 76 octets RFC 2047 2 allows a line that holds encoded words.
constexpr qsizetype LongestEncodedWord = 66;
const QByteArray Open = "=?UTF-8?Q?";
const QByteArray Close = "?=";

// Printable ASCII throughout, no blank at either end (a reader drops it) and no two together (a
// fold there would leave a line of blanks alone), nothing a reader could take for the start of
// an encoded word ("=?" anywhere: RFC 2047 5 lets readers decode one even inside a word), and no
// word too long to fold.
bool goesPlain(const QString& subject) {
    if (subject.startsWith(u' ') || subject.endsWith(u' ') || subject.contains(u"  ") ||
        subject.contains(u"=?"))
        return false;
    qsizetype word = 0;
    for (const QChar c : subject) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
        word = c == u' ' ? 0 : word + 1;
        if (word > LongestPlainWord)
            return false;
    }
    return true;
}

// Folded before a blank where the line would grow past FoldAt.
QByteArray plain(const QString& subject) {
    QByteArray header = Name;
    qsizetype line = header.size();
    for (const QString& word : subject.split(u' ')) {
        if (line + 1 + word.size() > FoldAt) {
            header += "\r\n";
            line = 0;
        }
        header += ' ' + word.toLatin1();
        line += 1 + word.size();
    }
    return header + "\r\n";
}

// One character's octets in Q encoding (RFC 2047 4.2, and 5 (1) for what may stand as itself).
QByteArray qEncoded(const QString& character) {
    static const char Hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char octet : character.toUtf8()) {
        const auto c = static_cast<unsigned char>(octet);
        if (c == ' ') {
            encoded += '_';
        } else if (c > 0x20 && c < 0x7F && c != '=' && c != '?' && c != '_') {
            encoded += octet;
        } else {
            encoded += '=';
            encoded += Hex[c >> 4];
            encoded += Hex[c & 0x0F];
        }
    }
    return encoded;
}

// Whole characters to each word (a pair of surrogates is one), one word to a line. The blanks
// between encoded words are not part of the text (RFC 2047 6.2), so the subject's own blanks
// travel inside them.
QByteArray encoded(const QString& subject) {
    QList<QByteArray> words{QByteArray()};
    for (qsizetype i = 0; i < subject.size(); ++i) {
        const qsizetype length = subject[i].isHighSurrogate() && i + 1 < subject.size() ? 2 : 1;
        const QByteArray character = qEncoded(subject.mid(i, length));
        i += length - 1;
        if (Open.size() + words.last().size() + character.size() + Close.size() >
            LongestEncodedWord)
            words.append(QByteArray());
        words.last() += character;
    }
    QByteArray header = Name;
    for (const QByteArray& word : words)
        header += (header.size() == Name.size() ? " " : "\r\n ") + Open + word + Close;
    return header + "\r\n";
}

} // namespace

QByteArray subjectHeader(const QString& subject) {
    return goesPlain(subject) ? plain(subject) : encoded(subject);
}

} // namespace hurlix::mailcontrol
