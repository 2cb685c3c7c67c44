#pragma once

#include <QString>

namespace testing_support {

// True when `text` holds a character of Japanese writing: kana, CJK ideographs, radicals and
// punctuation, or full- and half-width forms (the ideographic space and "％" among them).
inline bool HasJapanese(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if ((c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3000 && c <= 0x31FF)
            || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)
            || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x20000) {
            return true;
        }
    }
    return false;
}

} // namespace testing_support
