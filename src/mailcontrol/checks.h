#pragma once

#include "store/generalvalue.h"

#include <QString>
#include <optional>

namespace hurlix::mailcontrol {

// Why a property's value may not go into a command line or a header.
enum class Unsafe { None, LineBreak, Nul, AngleBracket };

// CR, LF and NUL never go on the wire; an address holds no "<" or ">" either, which would end
// the bracket it is sent in.
Unsafe unsafe(const QString& value, bool address);
bool isAscii(const QString& text);
// The port as set: a whole number from 1 to 65535, blanks around it allowed.
std::optional<quint16> portNumber(const store::GeneralValue& value);
// A value as a notification line may show it: every control character made a blank.
QString printable(QString text);

} // namespace hurlix::mailcontrol
