#pragma once

#include <QString>

// What the tiered batch recognition answers.
struct PipelineTranscription {
    QString text;
    QString tier = QStringLiteral("primary");  // "primary", "secondary", "cloud" or "raw"
    bool serverFormatted = false;
    QString unformattedText;  // with serverFormatted: the server's recognition before it formatted it
    float confidence = 0;
    bool partial = false;  // the recogniser stopped at its deadline: the start of the recording only
};
