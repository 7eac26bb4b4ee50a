#pragma once

#include <QString>

#include <optional>

// How the pipeline's log lines write what they report: whole milliseconds, seconds to a tenth,
// and the dictated text kept on its one line of main.log.
namespace LogFormat {

inline QString ms0(double value) { return QString::number(value, 'f', 0); }
inline QString seconds1(double value) { return QString::number(value, 'f', 1); }
inline QString optMs0(const std::optional<double>& value) { return ms0(value.value_or(0)); }

// Dictated text as it goes into a log line: its line breaks written "\n" (and "\r").
inline QString oneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

}  // namespace LogFormat
