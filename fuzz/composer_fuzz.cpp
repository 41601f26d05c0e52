// The message composer over arbitrary subjects and bodies.
//
// Input: byte 0 picks the addresses and whether there is an X-Mailer; the rest is UTF-16 (little
// end first), the subject, then U+FFFF, then the body.
// Properties: CR and LF only as pairs; no line over 998 octets; the expected headers, each once,
// and no other; the subject and the body decode back (GMime's parser reads them) as given, half a
// surrogate pair as U+FFFD; dot-stuffing for DATA reverses to the message.

#include "fuzzcheck.h"
#include "mailcontrol/messagecomposer.h"

#include <QMap>
#include <QStringDecoder>
#include <QStringList>
#include <cstdint>
#include <gmime/gmime.h>

using namespace hurlix::mailcontrol;
using hurlix::fuzz::require;

namespace {

// Keeps a failure report readable: bytes outside ASCII and control characters come out as percent
// codes, so CR LF shows as %0D%0A. The cut at 3000 counts bytes before encoding.
QString printed(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.left(3000).toPercentEncoding(" =?:;,.@-_/()<>\"'"));
}

void lineEnds(const QByteArray& message) {
    for (qsizetype i = 0; i < message.size(); ++i) {
        if (message[i] == '\r')
            require(i + 1 < message.size() && message[i + 1] == '\n', "no bare CR",
                    printed(message));
        if (message[i] == '\n')
            require(i > 0 && message[i - 1] == '\r', "no bare LF", printed(message));
    }
    qsizetype start = 0;
    // The length leaves out the CR LF itself: a first line of 998 octets has its CR at index 998
    // and passes, one of 999 fails.
    for (qsizetype end = message.indexOf("\r\n"); end >= 0; end = message.indexOf("\r\n", start)) {
        require(end - start <= 998, "no line over 998 octets", printed(message.mid(start, 1100)));
        start = end + 2;
    }
    // What follows the last CR LF, or the whole message if it has none, is outside the loop's
    // reach.
    require(message.size() - start <= 998, "no line over 998 octets", printed(message));
}

void headers(const QByteArray& message, bool mailer) {
    const qsizetype end = message.indexOf("\r\n\r\n");
    require(end > 0, "a header, then a blank line", printed(message));
    QMap<QString, int> seen;
    // Splitting at LF leaves a CR on the line's end, which does no harm as only the part before
    // the colon is used.
    for (const QByteArray& line : message.first(end).split('\n')) {
        if (line.startsWith(' ') || line.startsWith('\t'))
            continue; // a folded header's next line
        const qsizetype colon = line.indexOf(':');
        require(colon > 0, "every header line has a name", printed(line));
        // Lower case makes names that differ only in case count as one header, so such a repeat is
        // caught.
        ++seen[QString::fromLatin1(line.first(colon)).toLower()];
    }
    QStringList expected{
        u"date"_qs,    u"message-id"_qs,   u"from"_qs,         u"to"_qs,
        u"subject"_qs, u"mime-version"_qs, u"content-type"_qs, u"content-transfer-encoding"_qs};
    if (mailer)
        expected.append(u"x-mailer"_qs);
    QString found;
    for (auto it = seen.begin(); it != seen.end(); ++it)
        found += it.key() + u' ' + QString::number(*it) + u"; ";
    // Together with the loop below this rules out extra headers: as many distinct names as
    // expected, and each expected one seen once, leaves no room for another.
    require(seen.size() == expected.size(), "exactly the expected headers", found);
    for (const QString& name : expected)
        require(seen.value(name) == 1, "each expected header once", found);
}

struct Read {
    QString subject;
    QByteArray body;
};

Read readBack(const QByteArray& message) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.constData(), message.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
    require(parsed != nullptr, "the message parses", printed(message));
    Read read;
    // Keeping a U+FEFF that starts the subject, which QString::fromUtf8 would drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    read.subject = decoder.decode(QByteArrayView(g_mime_message_get_subject(parsed)));
    GMimeObject* part = g_mime_message_get_mime_part(parsed);
    require(part && GMIME_IS_PART(part), "one text part", printed(message));
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // GMime has undone the transfer encoding while writing to the stream. The array still belongs
    // to that stream, so its bytes are copied before the stream is released.
    read.body = QByteArray(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    g_object_unref(parsed);
    g_object_unref(parser);
    g_object_unref(stream);
    return read;
}

void dotStuffing(const QByteArray& message) {
    QByteArray data = smtpDataBytes(message);
    require(data.endsWith("\r\n.\r\n"), "DATA ends with CR LF . CR LF", printed(data.right(200)));
    // Takes off only the dot and its CR LF; the CR LF before them stays as the end of the last
    // line.
    data.chop(3);
    QByteArray unstuffed;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype end = data.indexOf("\r\n", start);
        // Each line keeps its CR LF, so start always moves on; a length of -1 takes the rest when
        // no CR LF follows.
        const QByteArray line = data.mid(start, end < 0 ? -1 : end + 2 - start);
        require(line != ".\r\n", "no line of a lone dot before the end", printed(data));
        // One leading dot goes, so "..x" becomes ".x".
        unstuffed += line.startsWith('.') ? line.sliced(1) : line;
        start += line.size();
    }
    // The closing dot must stand on its own line, so a message without a final CR LF gains one in
    // DATA.
    QByteArray expected = message;
    if (!expected.endsWith("\r\n"))
        expected += "\r\n";
    require(unstuffed == expected, "dot-stuffing reverses to the message", printed(unstuffed));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const QStringList senders{u"sender@example.com"_qs, u"jürgen@example.de"_qs};
    static const QStringList recipients{u"user@example.com"_qs, u"josé@exämple.es"_qs};
    MessageFields fields;
    // Bit 0 picks the sender, bit 1 the recipient, bit 2 the mailer: 5 gives the second sender,
    // the first recipient and an X-Mailer.
    fields.from = senders[data[0] & 1];
    fields.to = recipients[(data[0] >> 1) & 1];
    fields.mailer = data[0] & 4 ? u"Hurlix Broadcast E-Mailer"_qs : QString();
    fields.idDomain = u"client.example"_qs;
    fields.date = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC);
    // An odd byte at the end is dropped: 6 bytes of input make two units from bytes 1 to 4, and
    // byte 5 is ignored.
    QString text((size - 1) / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(data[1 + 2 * i] | data[2 + 2 * i] << 8));
    // Only the first U+FFFF separates; later ones belong to the body. Without one, everything is
    // subject and the body is empty.
    const qsizetype split = text.indexOf(QChar(0xFFFF));
    fields.subject = split < 0 ? text : text.first(split);
    fields.body = split < 0 ? QString() : text.sliced(split + 1);

    const ComposedMessage composed = composeMessage(fields);
    lineEnds(composed.bytes);
    headers(composed.bytes, !fields.mailer.isEmpty());
    const Read read = readBack(composed.bytes);
    // The subject may differ from the input in just these ways: half surrogate pairs are replaced,
    // and each CR, LF or NUL becomes one space, so CR LF becomes two.
    QString subject = wholeCharacters(fields.subject);
    for (QChar& c : subject)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    require(read.subject == subject, "the subject decodes back",
            subject + u"\nread back as\n" + read.subject + u"\nin\n" + printed(composed.bytes));
    // Line ends are not evened out here: a lone CR or LF in the body has to come back as it was,
    // although lineEnds allows none in the composed bytes.
    const QByteArray body = wholeCharacters(fields.body).toUtf8();
    require(read.body == body, "the body decodes back",
            printed(body) + u"\nread back as\n" + printed(read.body));
    dotStuffing(composed.bytes);
    return 0;
}
