#include "platform/qt/qt_text.h"

#include <QByteArray>
#include <QStringDecoder>

namespace veltrax::platform::qt {

QString shownText(std::string_view bytes, int maxCharacters) {
    // Only what can be shown is decoded; a UTF-8 character cut at the end of
    // that part is not an error.
    const auto limit = static_cast<std::size_t>(maxCharacters) * 4;
    const bool cut = bytes.size() > limit;
    const QByteArray part(bytes.data(), static_cast<qsizetype>(cut ? limit : bytes.size()));
    QStringDecoder decoder(QStringConverter::Utf8);
    QString text = decoder(part);
    if (decoder.hasError()) {
        text = QString::fromLatin1(part);
    }
    if (cut || text.size() > maxCharacters) {
        text.truncate(maxCharacters);
        text += QChar(0x2026);
    }
    return text;
}

}  // namespace veltrax::platform::qt
