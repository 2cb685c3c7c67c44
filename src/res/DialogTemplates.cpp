/*
 * Holds the three dialog layouts as data built from the types in DialogTemplates.h. Each accessor
 * builds its DialogTemplate once, on its first call, as a function-local static and returns a
 * reference that stays valid until exit. Every text shown to the user is wrapped in
 * QT_TRANSLATE_NOOP with the context "Dialogs". The macro leaves the Japanese source string in
 * place and only marks it for extraction, so that context has to match kTextContext or the lookup
 * at display time finds no translation. The menu, help and licence texts sit beside the templates
 * as plain marked strings.
 */
#include "DialogTemplates.h"

#include "i18n/Mark.h"

namespace res {

namespace {

    using K = ControlKind;

    // The dialog fonts by name, then the Japanese fonts that Debian ships in their place.
    const std::vector<const char *> kPGothic = {
        "ＭＳ Ｐゴシック", "MS PGothic", "IPAPGothic", "Noto Sans CJK JP"};
    // Only the About box uses this list; the main and colour dialogs take kPGothic. Both lists run
    // in order of preference.
    const std::vector<const char *> kUiGothic = {"MS UI Gothic", "IPAPGothic", "Noto Sans CJK JP"};

} // namespace

const char kAboutMenuText[] = QT_TRANSLATE_NOOP("Dialogs", "バージョン情報 Trelvo(&A)...");
const char kHelpText[] = QT_TRANSLATE_NOOP("Dialogs",
    "操作は簡単なのでヘルプはありませんよ、姉妹品「もるだす」のページも参照してくださいね。");
const char kHelpCaption[] = QT_TRANSLATE_NOOP("Dialogs", "お知らせ");
const char kLicenceText[] = QT_TRANSLATE_NOOP("Dialogs", "MIT ライセンス");

// Template 102. The two combo boxes leave their text empty and carry their choices in items. The
// ratio list 1/1 to 1/8 matches the denominators that CompressDenom takes. The quality list is an
// EditCombo, so a value other than 20 to 90 in steps of ten can be typed. The OK and Cancel
// buttons are hidden, 11 by 6 units, with no kTabStop. Template order is also tab order, so
// inserting a control moves every later control in the tab sequence.
const DialogTemplate &MainDialogTemplate()
{
    static const DialogTemplate dialog{
        102,
        "Trelvo",
        kPGothic,
        9,
        163,
        149,
        {
            {IDC_HINT, K::StaticText,
                QT_TRANSLATE_NOOP("Dialogs",
                    "ここへドラッグアンドドロップで写真縮小できます。\n"
                    "画面ショットはボタンをクリックします。"),
                7, 9, 145, 18, kStyleNone},
            {IDC_RATIO, K::ListCombo, "", 34, 129, 32, 52, kTabStop, {"1/1", "1/2", "1/4", "1/8"}},
            {IDC_QUALITY, K::EditCombo, "", 95, 130, 32, 52, kTabStop,
                {"20", "30", "40", "50", "60", "70", "80", "90"}},
            {kNoId, K::StaticText, QT_TRANSLATE_NOOP("Dialogs", "縮小率"), 5, 131, 23, 11,
                kCentred | kVCentred},
            {kNoId, K::StaticText, QT_TRANSLATE_NOOP("Dialogs", "％"), 133, 133, 8, 10,
                kCentred | kVCentred},
            {IDOK, K::PushButton, "", 1, 0, 11, 6, kHidden},
            {IDCANCEL, K::PushButton, "", 15, 0, 11, 6, kHidden},
            {kNoId, K::StaticText, QT_TRANSLATE_NOOP("Dialogs", "画質"), 79, 131, 15, 11,
                kCentred | kVCentred},
            {IDC_SAME_FOLDER, K::CheckBox, QT_TRANSLATE_NOOP("Dialogs", "同じフォルダに作成"), 6,
                79, 68, 12, kTabStop},
            {IDC_COLOR, K::CheckBox, QT_TRANSLATE_NOOP("Dialogs", "色相・彩度"), 6, 115, 47, 12,
                kTabStop},
            {IDC_COLOR_DETAILS, K::PushButton, QT_TRANSLATE_NOOP("Dialogs", "色の詳細設定"), 85,
                113, 68, 13, kTabStop},
            {kNoId, K::GroupBox, "", 3, 0, 157, 31, kStyleNone},
            {kNoId, K::GroupBox, QT_TRANSLATE_NOOP("Dialogs", "変換の設定"), 1, 68, 160, 78,
                kStyleNone},
            {IDC_BROWSE, K::PushButton, QT_TRANSLATE_NOOP("Dialogs", "出力パス設定"), 85, 78, 68,
                13, kTabStop},
            {IDC_PATH, K::StaticText, QT_TRANSLATE_NOOP("Dialogs", "スタティック"), 4, 94, 151, 14,
                kVCentred | kSunken},
            {kNoId, K::GroupBox, QT_TRANSLATE_NOOP("Dialogs", "画面ショット"), 0, 33, 159, 33,
                kStyleNone},
            {IDC_SCREENSHOT, K::PushButton, QT_TRANSLATE_NOOP("Dialogs", "スクリーンショット"), 6,
                43, 68, 20, kTabStop},
            {IDC_WINDOWSHOT, K::PushButton, QT_TRANSLATE_NOOP("Dialogs", "ウィンドウショット"), 85,
                43, 68, 20, kTabStop},
        },
    };
    return dialog;
}

// Template 100. Its version line holds the placeholder %1, and kNoPrefix keeps any '&' in the
// filled-in text shown as written.
const DialogTemplate &AboutDialogTemplate()
{
    static const DialogTemplate dialog{
        100,
        QT_TRANSLATE_NOOP("Dialogs", "バージョン情報 Trelvo"),
        kUiGothic,
        9,
        235,
        67,
        {
            {kNoId, K::Icon, "", 11, 17, 18, 21, kStyleNone},
            // The version and the licence are filled in when the box is made.
            {kNoId, K::StaticText, QT_TRANSLATE_NOOP("Dialogs", "Trelvo バージョン %1"), 37, 18,
                119, 8, kNoPrefix},
            {kNoId, K::StaticText,
                QT_TRANSLATE_NOOP("Dialogs", "Independent JPEG Group の JPEG ライブラリを使用"), 37,
                34, 188, 23, kStyleNone},
            {IDOK, K::DefaultPushButton, "OK", 178, 7, 50, 16, kTabStop},
        },
    };
    return dialog;
}

// Template 136. Hue, saturation and value each get a label, a slider, an edit box and a unit
// label. Their ids, 1022 to 1027, overlap IDC_COLOR and IDC_COLOR_DETAILS of the main dialog, so
// an id names a control only together with its dialog. The ranges in the labels, -180..180 degrees
// and -100..100 percent, match what Settings.h gives for Hue, Saturation and Value.
const DialogTemplate &ColorDialogTemplate()
{
    static const DialogTemplate dialog{
        136,
        QT_TRANSLATE_NOOP("Dialogs", "色相・彩度"),
        kPGothic,
        9,
        270,
        125,
        {
            {IDOK, K::DefaultPushButton, "OK", 218, 2, 50, 14, kTabStop},
            {IDCANCEL, K::PushButton, QT_TRANSLATE_NOOP("Dialogs", "ｷｬﾝｾﾙ"), 218, 17, 50, 14,
                kTabStop},
            {kNoId, K::StaticText,
                QT_TRANSLATE_NOOP("Dialogs", "　色相　（色合いを示します。度数で-180～180で指定)"),
                2, 13, 160, 10, kVCentred | kNoPrefix},
            {kNoId, K::StaticText,
                QT_TRANSLATE_NOOP("Dialogs", "　彩度　(色の鮮やかさを -100%～100%で指定）"), 2, 52,
                162, 10, kVCentred | kNoPrefix},
            {kNoId, K::StaticText,
                QT_TRANSLATE_NOOP("Dialogs", "　明度　（明るさを -100%～100%で指定）"), 2, 87, 142,
                10, kVCentred | kNoPrefix},
            {IDC_HUE_SLIDER, K::Slider, "", 2, 25, 212, 20, kTabStop},
            {IDC_SATURATION_SLIDER, K::Slider, "", 2, 64, 212, 20, kTabStop},
            {IDC_VALUE_SLIDER, K::Slider, "", 2, 101, 212, 20, kTabStop},
            {IDC_HUE_EDIT, K::EditBox, "", 172, 12, 21, 13, kTabStop},
            {IDC_SATURATION_EDIT, K::EditBox, "", 172, 50, 22, 13, kTabStop},
            {IDC_VALUE_EDIT, K::EditBox, "", 172, 86, 22, 13, kTabStop},
            {kNoId, K::StaticText, QT_TRANSLATE_NOOP("Dialogs", "％"), 200, 52, 9, 10, kVCentred},
            {kNoId, K::StaticText, QT_TRANSLATE_NOOP("Dialogs", "％"), 200, 88, 9, 10, kVCentred},
            {kNoId, K::StaticText, QT_TRANSLATE_NOOP("Dialogs", "度"), 200, 13, 9, 10, kVCentred},
        },
    };
    return dialog;
}

} // namespace res
