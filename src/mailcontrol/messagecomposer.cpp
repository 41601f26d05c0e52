#include "mailcontrol/messagecomposer.h"

#include "mailcontrol/gmimesupport.h"
#include "mailcontrol/subjectheader.h"

#include <QRandomGenerator>
#include <algorithm>
#include <tuple>

namespace hurlix::mailcontrol {

namespace {

constexpr qsizetype MaxLineOctets = 998;

enum class Shape { SevenBit, QuotedPrintable, Base64 };

Shape bodyShape(const QByteArray& utf8) {
    bool ascii = true;
    qsizetype lineStart = 0;
    qsizetype longest = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\0')
            return Shape::Base64;
        if (c == '\r') {
            if (i + 1 >= utf8.size() || utf8[i + 1] != '\n')
                return Shape::Base64;
            longest = qMax(longest, i - lineStart);
            lineStart = i + 2;
            ++i;
        } else if (c == '\n') {
            return Shape::Base64;
        } else if (static_cast<unsigned char>(c) > 127) {
            ascii = false;
        }
    }
    longest = qMax(longest, utf8.size() - lineStart);
    // GMime ends a quoted-printable body with a line break of its own.
    if (!utf8.isEmpty() && !utf8.endsWith("\r\n"))
        return Shape::Base64;
    return ascii && longest <= MaxLineOctets ? Shape::SevenBit : Shape::QuotedPrintable;
}

bool hasEightBit(const QByteArray& bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 127)
            return true;
    return false;
}

QString oneLine(QString text) {
    // A header value holds no line break of the caller's; folding is the writer's.
    for (QChar& c : text)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    return text;
}

} // namespace

QByteArray newMessageId(const QString& domain) {
    const quint64 a = QRandomGenerator::system()->generate64();
    const quint64 b = QRandomGenerator::system()->generate64();
    QByteArray right = domain.toUtf8();
    if (right.isEmpty())
        right = "hurlix.invalid";
    return QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + '.' +
           QByteArray::number(a, 36) + QByteArray::number(b, 36) + '@' + right;
}

QString wholeCharacters(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

ComposedMessage composeMessage(const MessageFields& fields) {
    initGMime();
    Ref<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject* object = GMIME_OBJECT(message.get());

    const QDateTime date = fields.date.isValid() ? fields.date : QDateTime::currentDateTime();
    const QByteArray dateText = date.toString(Qt::RFC2822Date).toLatin1();
    g_mime_object_set_header(object, "Date", dateText.constData(), nullptr);
    // Spelled as RFC 5322 spells it; g_mime_message_set_message_id() would write "Message-Id".
    const QByteArray id =
        '<' + (fields.id.isEmpty() ? newMessageId(oneLine(fields.idDomain)) : fields.id) + '>';
    g_mime_object_set_header(object, "Message-ID", id.constData(), nullptr);
    for (const auto& [type, address, name] :
         {std::tuple(GMIME_ADDRESS_TYPE_FROM, fields.from, fields.fromName),
          std::tuple(GMIME_ADDRESS_TYPE_TO, fields.to, fields.toName)}) {
        // GMime quotes or encodes the display name as the header needs.
        const QByteArray nameUtf8 = oneLine(name).toUtf8();
        g_mime_message_add_mailbox(message.get(), type,
                                   name.isEmpty() ? nullptr : nameUtf8.constData(),
                                   oneLine(address).toUtf8().constData());
    }
    if (!fields.mailer.isEmpty())
        g_mime_object_set_header(object, "X-Mailer", oneLine(fields.mailer).toUtf8().constData(),
                                 nullptr);

    // The body as UTF-8, labelled UTF-8: set as content, never through set_text, which would
    // pick a narrower charset of its own.
    const QByteArray utf8 = wholeCharacters(fields.body).toUtf8();
    const Shape shape = bodyShape(utf8);
    // GMime's line end inside a part is LF; the writer turns each into CR LF. Base64 carries the
    // caller's octets exactly, line ends included.
    QByteArray content = utf8;
    if (shape != Shape::Base64)
        content.replace("\r\n", "\n");
    Ref<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "UTF-8");
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(content.constData(), content.size()));
    Ref<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(part.get()), wrapper.get());
    g_mime_part_set_content_encoding(GMIME_PART(part.get()),
                                     shape == Shape::SevenBit ? GMIME_CONTENT_ENCODING_7BIT
                                     : shape == Shape::QuotedPrintable
                                         ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
                                         : GMIME_CONTENT_ENCODING_BASE64);
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));

    GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    Ref<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, options, out.get());
    g_mime_format_options_free(options);

    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    ComposedMessage composed;
    composed.bytes = QByteArray(reinterpret_cast<const char*>(bytes->data), bytes->len);
    // The subject is encoded and folded here, not by GMime, which writes a word that looks like
    // an encoded word as it stands and folds inside encoded words; it goes last in the header.
    const qsizetype headerEnd = composed.bytes.indexOf("\r\n\r\n");
    composed.bytes.insert(headerEnd < 0 ? 0 : headerEnd + 2,
                          subjectHeader(wholeCharacters(oneLine(fields.subject))));
    composed.data = smtpDataBytes(composed.bytes);
    composed.eightBit = hasEightBit(composed.bytes);
    return composed;
}

QByteArray smtpDataBytes(const QByteArray& message) {
    initGMime();
    Ref<GMimeStream> out(g_mime_stream_mem_new());
    {
        Ref<GMimeStream> filtered(g_mime_stream_filter_new(out.get()));
        Ref<GMimeFilter> stuffing(g_mime_filter_smtp_data_new());
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), stuffing.get());
        g_mime_stream_write(filtered.get(), message.constData(), message.size());
        g_mime_stream_flush(filtered.get());
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    QByteArray data(reinterpret_cast<const char*>(bytes->data), bytes->len);
    if (!data.isEmpty() && !data.endsWith("\r\n"))
        data += "\r\n";
    data += ".\r\n";
    return data;
}

namespace {

// Stand-ins that the shared composition carries where each copy has its own values; none of them
// can come out of a real message's fields.
const QString kToStandIn = QStringLiteral("to.stand-in@hurlix.invalid");
const QByteArray kIdStandIn = "id.stand-in@hurlix.invalid";
const QDateTime kDateStandIn = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);

// GMime folds a header line longer than this; a line within it is written as it is given.
constexpr qsizetype kUnfoldedLine = 76;

QByteArray dateText(const QDateTime& date) {
    return (date.isValid() ? date : QDateTime::currentDateTime())
        .toString(Qt::RFC2822Date)
        .toLatin1();
}

// An address GMime writes in the To header exactly as it is: a dot-atom on both sides of the @
// (RFC 5322 3.2.3), in ASCII, with no display name.
bool plainAddress(const QString& to) {
    const qsizetype at = to.indexOf(u'@');
    if (at <= 0 || at != to.lastIndexOf(u'@') || at == to.size() - 1)
        return false;
    static const QByteArray atext = "!#$%&'*+-/=?^_`{|}~";
    QChar previous = u'.';
    for (qsizetype i = 0; i < to.size(); ++i) {
        const QChar c = to.at(i);
        const bool separator = c == u'.' || i == at;
        if (separator) {
            if (previous == u'.' || previous == u'@')
                return false; // an empty atom
        } else if (c.unicode() > 127 ||
                   !(c.isLetterOrNumber() || atext.contains(char(c.unicode())))) {
            return false;
        }
        previous = i == at ? u'@' : c;
    }
    return previous != u'.';
}

} // namespace

MessageTemplate::MessageTemplate(MessageFields shared)
    : m_shared(std::move(shared))
    , m_utcOffset(QDateTime::currentDateTime().offsetFromUtc()) {
    MessageFields fields = m_shared;
    fields.to = kToStandIn;
    fields.toName.clear();
    fields.date = kDateStandIn;
    fields.id = kIdStandIn;
    const ComposedMessage composed = composeMessage(fields);
    const qsizetype headerEnd = composed.bytes.indexOf("\r\n\r\n");
    const struct {
        Part part;
        QByteArray value;
    } parts[] = {{Part::Date, dateText(kDateStandIn)},
                 {Part::Id, kIdStandIn},
                 {Part::To, kToStandIn.toLatin1()}};
    for (const auto& p : parts) {
        // The value on a line of its own in the header, just once, not folded.
        const qsizetype at = composed.bytes.indexOf(p.value);
        if (at < 0 || at > headerEnd || composed.bytes.indexOf(p.value, at + 1) >= 0)
            return;
        const qsizetype crlf = composed.bytes.lastIndexOf("\r\n", at);
        const qsizetype lineStart = crlf < 0 ? 0 : crlf + 2;
        const qsizetype lineEnd = composed.bytes.indexOf("\r\n", at) + 2;
        const QByteArray prefix = composed.bytes.mid(lineStart, at - lineStart);
        const QByteArray suffix =
            composed.bytes.mid(at + p.value.size(), lineEnd - at - p.value.size());
        if (prefix.isEmpty() || prefix.startsWith(' ') || suffix.size() > 3)
            return;
        m_slots.append({p.part, lineStart, lineEnd - lineStart, prefix, suffix});
    }
    std::sort(m_slots.begin(), m_slots.end(),
              [](const Slot& a, const Slot& b) { return a.at < b.at; });
    qsizetype from = 0;
    for (const Slot& slot : std::as_const(m_slots)) {
        m_before.append(composed.bytes.mid(from, slot.at - from));
        from = slot.at + slot.size;
    }
    // Dot-stuffing leaves the header alone: none of its lines begins with a dot.
    m_restBytes = composed.bytes.mid(from);
    if (!composed.data.startsWith(composed.bytes.left(from)))
        return;
    m_restData = composed.data.mid(from);
    m_eightBit = composed.eightBit;
    m_shares = true;
}

bool MessageTemplate::sharesFor(const QString& to, const QString& toName) const {
    if (!m_shares || !toName.isEmpty() || !plainAddress(to))
        return false;
    const Slot& slot = *std::find_if(m_slots.begin(), m_slots.end(),
                                     [](const Slot& s) { return s.part == Part::To; });
    return slot.prefix.size() + to.size() + slot.suffix.size() - 2 <= kUnfoldedLine;
}

ComposedMessage MessageTemplate::forRecipient(const QString& to, const QString& toName,
                                              const QDateTime& date, const QByteArray& id) const {
    const QByteArray messageId = id.isEmpty() ? newMessageId(oneLine(m_shared.idDomain)) : id;
    // Now, in the local offset the template was made with: the same instant as a local-time
    // conversion gives, without reading the time zone (a stat of /etc/localtime) per copy.
    const QDateTime when =
        date.isValid() ? date : QDateTime::currentDateTimeUtc().toOffsetFromUtc(m_utcOffset);
    const QByteArray values[] = {dateText(when), messageId, to.toLatin1()};
    bool fits = sharesFor(to, toName);
    for (qsizetype i = 0; fits && i < m_slots.size(); ++i) {
        const Slot& slot = m_slots[i];
        fits = slot.prefix.size() + values[int(slot.part)].size() + slot.suffix.size() - 2 <=
               kUnfoldedLine;
    }
    if (!fits) {
        MessageFields fields = m_shared;
        fields.to = to;
        fields.toName = toName;
        fields.date = when;
        fields.id = messageId;
        return composeMessage(fields);
    }
    QByteArray head;
    for (qsizetype i = 0; i < m_slots.size(); ++i) {
        const Slot& slot = m_slots[i];
        head += m_before[i] + slot.prefix + values[int(slot.part)] + slot.suffix;
    }
    return {head + m_restBytes, head + m_restData, m_eightBit};
}

} // namespace hurlix::mailcontrol
