#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace hurlix::store {

// A field read as a general value: empty, a number (kept as its exact shortest decimal text) or
// text.
class GeneralValue {
public:
    enum class Kind { Empty, Number, Text };

    GeneralValue() = default;
    static GeneralValue text(QString text) { return GeneralValue(Kind::Text, std::move(text)); }
    // Takes the digits as read; keeps them exactly, in their shortest form ("007" -> "7").
    static std::optional<GeneralValue> number(QStringView digits);

    Kind kind() const { return m_kind; }
    bool isEmpty() const { return m_kind == Kind::Empty; }
    bool isNumber() const { return m_kind == Kind::Number; }
    bool isText() const { return m_kind == Kind::Text; }
    // The value as it is shown or listed: a number in its shortest decimal form, empty as "".
    const QString& toText() const { return m_text; }

    friend bool operator==(const GeneralValue&, const GeneralValue&) = default;

private:
    GeneralValue(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text)) {}
    Kind m_kind = Kind::Empty;
    QString m_text;
};

// The shortest decimal form of an optional sign, digits and an optional point with digits
// ("+007.50" -> "7.5", "-0" -> "0"); nothing when the text is not such a number.
std::optional<QString> shortestDecimal(QStringView text);

} // namespace hurlix::store
