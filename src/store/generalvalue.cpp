/*
 * Shortens decimal numbers by working on their characters alone, so a number of any length loses
 * no digit to rounding. GeneralValue::number wraps the shortened text, or returns nothing when it
 * is no plain number, and FieldReader::readGeneral then keeps the field as text.
 */
#include "store/generalvalue.h"

namespace hurlix::store {

std::optional<QString> shortestDecimal(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    const qsizetype intStart = i;
    // isDigit() also accepts the digits of other scripts; the limit of 128 leaves 0 to 9.
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128)
        ++i;
    QStringView intPart = text.sliced(intStart, i - intStart);
    QStringView fracPart;
    if (i < text.size() && text[i] == u'.') {
        const qsizetype fracStart = ++i;
        while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128)
            ++i;
        fracPart = text.sliced(fracStart, i - fracStart);
    }
    // "1e5" and "1.2.3" stop before the end, and "-" or "." has no digit; "5." and ".5" pass.
    if (i != text.size() || (intPart.isEmpty() && fracPart.isEmpty()))
        return std::nullopt;

    while (intPart.size() > 1 && intPart.front() == u'0')
        intPart = intPart.sliced(1);
    while (!fracPart.isEmpty() && fracPart.back() == u'0')
        fracPart.chop(1);

    QString result;
    result.reserve(text.size() + 1);
    if (intPart.isEmpty())
        result += u'0';
    else
        result += intPart;
    if (!fracPart.isEmpty())
        result += u'.' + fracPart.toString();
    // "-0.00" is "0" by now and takes no sign, so it compares equal to a plain zero.
    if (negative && result != u"0")
        result.prepend(u'-');
    return result;
}

std::optional<GeneralValue> GeneralValue::number(QStringView digits) {
    auto shortest = shortestDecimal(digits);
    if (!shortest)
        return std::nullopt;
    return GeneralValue(Kind::Number, std::move(*shortest));
}

} // namespace hurlix::store
