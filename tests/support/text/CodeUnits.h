#pragma once

#include <QChar>
#include <QString>

#include <initializer_list>

// A string of exactly these UTF-16 code units, stray surrogate halves included (a literal cannot
// hold those).
inline QString units(std::initializer_list<char16_t> codeUnits) {
    QString text;
    for (char16_t u : codeUnits) text += QChar(u);
    return text;
}
