// The window's own user messages. Texts are UTF-8.
#pragma once

// Each text is shown as a message box body; an embedded \n splits the longer texts onto a second
// line.
inline constexpr const char* kMsgLoadFailed = "ファイルの読み込みに失敗しました";
inline constexpr const char* kMsgClipboardFormat =
    "クリップボードから取り出す形式は、\n「Windows "
    "ビットマップグラフィック」でなければなりません。";
inline constexpr const char* kMsgNoPicture = "このファイルには画像が含まれていません";
inline constexpr const char* kMsgSaved = "保存しました";
inline constexpr const char* kMsgCopied = "コピーしました";
inline constexpr const char* kMsgNoSource =
    "画像が読み込まれていません。\n先に「読み込み」か「貼り付け」で画像を読み込んでください。";
// The text tells the user that both sides must be at least 1 pixel and no larger than the source
// picture.
inline constexpr const char* kMsgBadTarget =
    "縮小後のサイズが正しくありません。\n縦・横とも 1 ピクセル以上、元画像以下にしてください。";
inline constexpr const char* kMsgNoResult =
    "まだ処理結果がありません。\n先に「処理開始」で縮小画像を作ってください。";
inline constexpr const char* kMsgUnknownError = "予期しないエラーが発生しました";
