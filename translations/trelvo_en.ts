<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>CWaylandDesktop</name>
    <message>
        <source>On sway and other wlroots desktops the portal lets you drag out the area with slurp; check that it runs.</source>
        <translation>On sway and other wlroots desktops the portal lets you drag out the area with slurp; check that it runs.</translation>
    </message>
    <message>
        <source>On sway and other wlroots desktops the portal lets you drag out the area with slurp, which is not installed (Debian: slurp).</source>
        <translation>On sway and other wlroots desktops the portal lets you drag out the area with slurp, which is not installed (Debian: slurp).</translation>
    </message>
</context>
<context>
    <name>Dialogs</name>
    <message>
        <source>バージョン情報 Trelvo(&amp;A)...</source>
        <translation>&amp;About Trelvo...</translation>
    </message>
    <message>
        <source>操作は簡単なのでヘルプはありませんよ、姉妹品「もるだす」のページも参照してくださいね。</source>
        <translation>Trelvo is simple enough to need no help. See also the page of its sister program &quot;Morudasu&quot;.</translation>
    </message>
    <message>
        <source>お知らせ</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>MIT ライセンス</source>
        <translation>MIT License</translation>
    </message>
    <message>
        <source>ここへドラッグアンドドロップで写真縮小できます。
画面ショットはボタンをクリックします。</source>
        <translation>Drop photos here to shrink them.
For a screen shot, click a button.</translation>
    </message>
    <message>
        <source>縮小率</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>％</source>
        <translation>%</translation>
    </message>
    <message>
        <source>画質</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>同じフォルダに作成</source>
        <translation>Same folder</translation>
    </message>
    <message>
        <source>色相・彩度</source>
        <translation>Hue/Saturation</translation>
    </message>
    <message>
        <source>色の詳細設定</source>
        <translation>Colour settings</translation>
    </message>
    <message>
        <source>変換の設定</source>
        <translation>Conversion</translation>
    </message>
    <message>
        <source>出力パス設定</source>
        <translation>Output folder...</translation>
    </message>
    <message>
        <source>スタティック</source>
        <translation>Static</translation>
    </message>
    <message>
        <source>画面ショット</source>
        <translation>Screen shots</translation>
    </message>
    <message>
        <source>スクリーンショット</source>
        <translation>Screen shot</translation>
    </message>
    <message>
        <source>ウィンドウショット</source>
        <translation>Window shot</translation>
    </message>
    <message>
        <source>バージョン情報 Trelvo</source>
        <translation>About Trelvo</translation>
    </message>
    <message>
        <source>Trelvo バージョン %1</source>
        <translation>Trelvo Version %1</translation>
    </message>
    <message>
        <source>Independent JPEG Group の JPEG ライブラリを使用</source>
        <translation>Using Independent JPEG Group&apos;s JPEG Library</translation>
    </message>
    <message>
        <source>ｷｬﾝｾﾙ</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&#x3000;色相&#x3000;（色合いを示します。度数で-180～180で指定)</source>
        <translation> Hue: the tint, in degrees from -180 to 180</translation>
    </message>
    <message>
        <source>&#x3000;彩度&#x3000;(色の鮮やかさを -100%～100%で指定）</source>
        <translation> Saturation: vividness, -100% to 100%</translation>
    </message>
    <message>
        <source>&#x3000;明度&#x3000;（明るさを -100%～100%で指定）</source>
        <translation> Brightness: -100% to 100%</translation>
    </message>
    <message>
        <source>度</source>
        <translation>°</translation>
    </message>
</context>
<context>
    <name>Portal</name>
    <message>
        <source>On sway and other wlroots desktops, xdg-desktop-portal-wlr takes every picture by running grim: install grim too.</source>
        <translation>On sway and other wlroots desktops, xdg-desktop-portal-wlr takes every picture by running grim: install grim too.</translation>
    </message>
    <message>
        <source>Cannot read the desktop&apos;s screen shot %1: %2</source>
        <translation>Cannot read the desktop&apos;s screen shot %1: %2</translation>
    </message>
    <message>
        <source>it is not a regular file (a link, a folder, a device or a pipe), so it was not opened</source>
        <translation>it is not a regular file (a link, a folder, a device or a pipe), so it was not opened</translation>
    </message>
    <message>
        <source>it is empty</source>
        <translation>it is empty</translation>
    </message>
    <message>
        <source>it is larger than %1 MiB</source>
        <translation>it is larger than %1 MiB</translation>
    </message>
    <message>
        <source>it was replaced while it was opened</source>
        <translation>it was replaced while it was opened</translation>
    </message>
</context>
<context>
    <name>app</name>
    <message>
        <source>cannot open the display (DISPLAY is not set): set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s)</source>
        <translation>cannot open the display (DISPLAY is not set): set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s)</translation>
    </message>
    <message>
        <source>cannot open the display &quot;%1&quot;: set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s)</source>
        <translation>cannot open the display &quot;%1&quot;: set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s)</translation>
    </message>
    <message>
        <source>cannot open the Wayland display &quot;%1&quot;: set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s), or WAYLAND_DISPLAY to a running compositor</source>
        <translation>cannot open the Wayland display &quot;%1&quot;: set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s), or WAYLAND_DISPLAY to a running compositor</translation>
    </message>
    <message>
        <source>cannot open the display (DISPLAY is not set) nor the Wayland display &quot;%1&quot;: set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s), or WAYLAND_DISPLAY to a running compositor</source>
        <translation>cannot open the display (DISPLAY is not set) nor the Wayland display &quot;%1&quot;: set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s), or WAYLAND_DISPLAY to a running compositor</translation>
    </message>
    <message>
        <source>cannot open the display &quot;%1&quot; nor the Wayland display &quot;%2&quot;: set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s), or WAYLAND_DISPLAY to a running compositor</source>
        <translation>cannot open the display &quot;%1&quot; nor the Wayland display &quot;%2&quot;: set DISPLAY to the X server of a running desktop (under Wayland, XWayland&apos;s), or WAYLAND_DISPLAY to a running compositor</translation>
    </message>
</context>
<context>
    <name>capture</name>
    <message>
        <source>ウィンドウをもう一度指定してください。</source>
        <translation>Please choose the window again.</translation>
    </message>
</context>
<context>
    <name>shrink</name>
    <message>
        <source>フォルダにJPGファイルが無いか、写真ファイル以外を指定されました。</source>
        <translation>The folder has no JPG files, or what was dropped is not a photo file.</translation>
    </message>
</context>
<context>
    <name>ui::CAreaWindow</name>
    <message>
        <source>ドラッグして範囲を指定してください。Esc キーか右クリックで中止します。</source>
        <translation>Drag to choose the area. Esc or a right click cancels.</translation>
    </message>
</context>
<context>
    <name>ui::CColorAdjustDlg</name>
    <message>
        <source>Please enter an integer.</source>
        <translation>Please enter an integer.</translation>
    </message>
</context>
<context>
    <name>ui::CMainDlg</name>
    <message>
        <source>&#x3000;+%1</source>
        <translation> +%1</translation>
    </message>
    <message>
        <source>中止しています…</source>
        <translation>Stopping…</translation>
    </message>
    <message>
        <source>中止しました。%1 枚の写真を書き出しました。</source>
        <translation>Cancelled. Photos written: %1.</translation>
    </message>
    <message>
        <source>写真を縮小できませんでした。
%1</source>
        <translation>The photos could not be shrunk.
%1</translation>
    </message>
    <message>
        <source>フォルダを読めませんでした。
%1
%2</source>
        <translation>The folder could not be read.
%1
%2</translation>
    </message>
    <message>
        <source>キャプチャを保存できませんでした。</source>
        <translation>The capture could not be saved.</translation>
    </message>
    <message>
        <source>このデスクトップは前面のウィンドウをアプリに知らせません。クリックすると、デスクトップの画面で撮るウィンドウを選べます。</source>
        <translation>This desktop does not tell programs which window is in front. Click to pick the window to shoot on the desktop&apos;s own screen.</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>保存パス選択</source>
        <translation>Choose the output folder</translation>
    </message>
    <message>
        <source>閉じる(&amp;C)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>Shift+クリックで範囲を指定して撮影</source>
        <translation>Shift+click to take a shot of an area</translation>
    </message>
    <message>
        <source>範囲を指定して撮影</source>
        <translation>Take a shot of an area</translation>
    </message>
    <message>
        <source>クリップボードにもコピー</source>
        <translation>Copy to the clipboard too</translation>
    </message>
    <message>
        <source>クリップボードにコピーできませんでした。</source>
        <translation>The shot could not be copied to the clipboard.</translation>
    </message>
</context>
<context>
    <name>ui::Summary</name>
    <message>
        <source>読み込めません（%1）</source>
        <translation>cannot be read (%1)</translation>
    </message>
    <message>
        <source>保存できません（%1）</source>
        <translation>cannot be saved (%1)</translation>
    </message>
    <message>
        <source>同じドロップの写真 %1 を上書きしてしまうため書き出しません</source>
        <translation>not written: it would replace %1, a photo of the same drop</translation>
    </message>
    <message>
        <source>色プロファイルを使えないため書き出しません（%1）</source>
        <translation>not written: its colour profile cannot be used (%1)</translation>
    </message>
    <message>
        <source>データが壊れているため書き出しません（%1）</source>
        <translation>not written: its data is damaged (%1)</translation>
    </message>
    <message>
        <source>処理できません（%1）</source>
        <translation>cannot be processed (%1)</translation>
    </message>
    <message>
        <source>壊れたデータから書き出しました（%1）</source>
        <translation>written from damaged data (%1)</translation>
    </message>
    <message>
        <source>色を変換せずに書き出しました（%1）</source>
        <translation>written without converting its colours (%1)</translation>
    </message>
    <message>
        <source>、</source>
        <translation>; </translation>
    </message>
    <message>
        <source>・%1: %2</source>
        <translation>• %1: %2</translation>
    </message>
    <message>
        <source>処理に使うスレッドの一部を起動できませんでした（%1）。</source>
        <translation>Some of the threads for the work could not be started (%1).</translation>
    </message>
    <message>
        <source>%1 枚中 %2 枚の写真を書き出せませんでした。</source>
        <translation>%2 of %1 photos could not be written.</translation>
    </message>
    <message>
        <source>%1 枚中 %2 枚の写真は壊れたデータから書き出しました。</source>
        <translation>%2 of %1 photos were written from damaged data.</translation>
    </message>
    <message>
        <source>%1 枚中 %2 枚の写真は色プロファイルを使えないため、色を変換せずに書き出しました。</source>
        <translation>%2 of %1 photos were written without converting their colours, as their colour profiles cannot be used.</translation>
    </message>
    <message>
        <source>ほか %1 枚</source>
        <translation>and %1 more</translation>
    </message>
</context>
</TS>
