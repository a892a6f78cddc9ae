// The message texts the platform layer's sources raise in more than one place, each defined
// once. Internal to the platform layer.
#pragma once

inline constexpr const char* SScanLineOutOfRange = "Scan line index out of range";
inline constexpr const char* SInvalidBitmapImage = "Bitmap image is not valid";
inline constexpr const char* SUnsupportedClipboardFormat = "Unsupported clipboard format";
// "Cannot open file \"NAME\". REASON"
inline constexpr const char* SCannotOpenFile = "Cannot open file \"";
