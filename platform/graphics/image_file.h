#pragma once
// Writing a bitmap to an image file of the format its name asks for, through Qt's writers
// (PNG, JPEG, WebP, TIFF, BMP, ...): colour goes out straight, with the picture's alpha where
// the format keeps one.
//
// The file is written whole or not at all: the picture goes to a temporary file beside it that
// replaces `fileName` only once it is complete.
//
// Failures: rtl::EInvalidGraphic "Unknown picture file extension (.xyz)" for a name whose
// ending no writer takes, "Bitmap image is empty" for an empty bitmap; rtl::EFCreateError
// "Cannot create file "%s". %s" when the file cannot be written.
//
// Threading: any thread; no application object is needed.

#include <string>

#include "platform/graphics/bitmap.h"

namespace graphics {

void SaveToImageFile(const TBitmap& bitmap, const std::string& fileName);

}  // namespace graphics
