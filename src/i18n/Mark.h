#pragma once

// Marks a text of a layer without Qt for the catalogue: lupdate reads the mark, and whoever shows
// the text translates it (QCoreApplication::translate, i18n::Translate) with the same context.
// The same definition as Qt's, so that either may come first.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif
